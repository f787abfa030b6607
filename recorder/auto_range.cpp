// Automatic trace ranges in 1-2-5 steps that settle.
#include "auto_range.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace recorder {

namespace {

// Half the span of a range at the least: far above the subnormals, so that a
// strip's value per column and its inverse stay finite and exact enough.
constexpr double kLeastHalf = 1e-280;

// The 1-2-5 value at or above x > 0.
double nice125(double x) {
    const double decade = std::pow(10.0, std::floor(std::log10(x)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= x * (1 - 1e-12)) return m * decade;
    return 10 * decade;
}

double next125(double step) {
    const double decade = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / decade;
    return (m < 1.5 ? 2.0 : m < 3.5 ? 5.0 : 10.0) * decade;
}

bool valid(double lo, double hi) {
    return std::isfinite(lo) && std::isfinite(hi) && lo < hi && std::isfinite(hi - lo) && hi - lo >= kLeastHalf;
}

}  // namespace

std::pair<double, double> niceRange(double low, double high, int divisions) {
    double step = nice125((high - low) / divisions);
    for (int tries = 0; tries < 8 && std::isfinite(step) && step > 0; ++tries, step = next125(step)) {
        const double lo = std::floor(low / step) * step;
        const double hi = lo + divisions * step;
        if (hi >= high && lo <= low && valid(lo, hi)) return {lo, hi};
    }
    return {low, high};
}

AutoRange::AutoRange(int divisions, double inchSeconds)
    : divisions_(std::max(divisions, 1)),
      inch_(inchSeconds > 0 && std::isfinite(inchSeconds) ? inchSeconds : 60),
      window_(inch_),
      bucketSeconds_(window_ / kBuckets) {}

void AutoRange::open(double t) {
    const double k = used_ ? std::floor((t - origin_) / bucketSeconds_) : 0;
    const auto empty = [this](int at) {
        buckets_[at] = Bucket{};
        buckets_[at].low = HUGE_VAL;
        buckets_[at].high = -HUGE_VAL;
    };
    if (!used_ || !(k - static_cast<double>(index_) < kBuckets + 1)) {
        // The first value, or a silence longer than the window: it begins again at t.
        origin_ = t;
        index_ = 0;
        current_ = 0;
        used_ = 1;
        empty(0);
    } else {
        const int64_t steps = std::max<int64_t>(static_cast<int64_t>(k) - index_, 1);
        for (int64_t i = 0; i < steps; ++i) {
            current_ = (current_ + 1) % (kBuckets + 1);
            empty(current_);
        }
        used_ = static_cast<int>(std::min<int64_t>(used_ + steps, kBuckets + 1));
        index_ += steps;
    }
    Bucket &b = buckets_[current_];
    b.start = origin_ + static_cast<double>(index_) * bucketSeconds_;
    bucketEnd_ = b.start + bucketSeconds_;
    // Where a bucket no longer moves the time on (times near 2^53 buckets), count from here.
    if (!(bucketEnd_ > t)) {
        origin_ = b.start = t;
        index_ = 0;
        bucketEnd_ = t + std::max(bucketSeconds_, std::fabs(t) * 1e-15);
    }
}

void AutoRange::flush() {
    Bucket &b = buckets_[current_];
    if (pending_ == 0) return;
    if (b.n == 0) b.v0 = pendingV_[0];
    double low = HUGE_VAL, high = -HUGE_VAL, su = 0, sw = 0, suu = 0, suw = 0, sww = 0;
    for (int i = 0; i < pending_; ++i) {
        const double v = pendingV_[i], u = pendingT_[i] - b.start, w = v - b.v0;
        low = std::min(low, v);
        high = std::max(high, v);
        su += u;
        sw += w;
        suu += u * u;
        suw += u * w;
        sww += w * w;
    }
    b.low = std::min(b.low, low);
    b.high = std::max(b.high, high);
    b.n += pending_;
    b.su += su;
    b.sw += sw;
    b.suu += suu;
    b.suw += suw;
    b.sww += sww;
    // A change flushes first: every value pending came after it.
    sinceLow_ = std::min(sinceLow_, low);
    sinceHigh_ = std::max(sinceHigh_, high);
    negative_ = negative_ || low < 0;
    pending_ = 0;
}

void AutoRange::learn(double t, double value) {
    if (std::isfinite(value) && learned_.size() < kMostLearned) learned_.emplace_back(t, value);
}

void AutoRange::begin() {
    if (learned_.empty()) return;
    // The window: an inch of paper, or twenty samples of a slow source at
    // the pace of the warm-up, so that it always holds enough to go by.
    const size_t n = learned_.size();
    const double interval = n > 1 ? (learned_.back().first - learned_.front().first) / static_cast<double>(n - 1) : 0;
    window_ = std::max(inch_, kWindowSamples * interval);
    if (!std::isfinite(window_)) window_ = inch_;
    bucketSeconds_ = window_ / kBuckets;
    for (const auto &[t, v] : learned_) {
        if (t >= bucketEnd_ || pending_ == kPending) {
            flush();
            if (t >= bucketEnd_) open(t);
        }
        pendingT_[pending_] = t;
        pendingV_[pending_++] = v;
    }
    double low = 0, high = 0, travel = 0, noise = 0;
    window(&low, &high, &travel, &noise);
    // Every value of the warm-up, also those older than the window.
    std::pair<double, double> range;
    if (!fit(sinceLow_, sinceHigh_, noise, 0, &range)) return;
    set(range, learned_.back().first);
    begun_ = true;
    learned_.clear();
    learned_.shrink_to_fit();
}

bool AutoRange::first(double t, double value) {
    learn(t, value);
    begin();
    return begun_;
}

void AutoRange::window(double *low, double *high, double *travel, double *noise) {
    flush();
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    // Sums over the window with times from the current bucket's start and
    // values from its first value.
    const Bucket &now = buckets_[current_];
    double n = 0, su = 0, sw = 0, suu = 0, suw = 0, sww = 0;
    for (int i = 0, at = current_; i < used_; ++i, at = (at + kBuckets) % (kBuckets + 1)) {
        const Bucket &b = buckets_[at];
        if (b.n == 0) continue;
        lo = std::min(lo, b.low);
        hi = std::max(hi, b.high);
        const double d = b.start - now.start, e = b.v0 - now.v0;
        n += b.n;
        su += b.su + b.n * d;
        sw += b.sw + b.n * e;
        suu += b.suu + 2 * d * b.su + b.n * d * d;
        suw += b.suw + d * b.sw + e * b.su + b.n * d * e;
        sww += b.sww + 2 * e * b.sw + b.n * e * e;
    }
    *low = lo;
    *high = hi;
    *travel = 0;
    *noise = 0;
    if (n < 3) return;
    const double mu = su / n, mw = sw / n;
    const double varU = suu / n - mu * mu, varW = sww / n - mw * mw, cov = suw / n - mu * mw;
    if (!(varU > 0) || !(varW > 0)) return;
    // The slope weighed by how well a line fits: a ramp's own, noise's next
    // to nothing; and what the line leaves unexplained.
    const double fit = std::clamp(cov * cov / (varU * varW), 0.0, 1.0);
    const double t = cov / varU * fit * window_;
    const double e = std::sqrt(varW * (1 - fit));
    if (std::isfinite(t)) *travel = t;
    if (std::isfinite(e)) *noise = e;
}

bool AutoRange::fit(double low, double high, double noise, double ahead,
                    std::pair<double, double> *range) const {
    const double mid = low / 2 + high / 2, spread = high - low;
    double margin;
    if (!(spread > std::fabs(mid) * 1e-9)) {
        margin = mid != 0 ? std::fabs(mid) * 0.01 : 1.0;  // one value
    } else {
        // A tenth of the spread; for a noisy signal, room for the peaks a few
        // values have not shown yet; and a thousandth of the level.
        margin = std::max({spread * 0.1, std::min(2.5 * noise, spread / 2), std::fabs(mid) * 1e-3});
    }
    margin = std::max(margin, kLeastHalf);
    double lo = low - margin + std::min(ahead, 0.0), hi = high + margin + std::max(ahead, 0.0);
    // Data that has never been negative keeps zero as its floor.
    if (!negative_ && low >= 0 && lo < 0) lo = 0;
    // Near the ends of the doubles: a range that is a double, and whose span is one.
    lo = std::clamp(lo, -DBL_MAX, DBL_MAX);
    hi = std::clamp(hi, -DBL_MAX, DBL_MAX);
    if (!(lo < hi)) {
        if (hi > 0)
            lo = DBL_MAX / 2;
        else
            hi = -DBL_MAX / 2;
    }
    if (!std::isfinite(hi - lo)) {
        lo = std::max(lo, -DBL_MAX / 2);
        hi = std::min(hi, DBL_MAX / 2);
    }
    *range = niceRange(lo, hi, divisions_);
    return valid(range->first, range->second);
}

void AutoRange::set(const std::pair<double, double> &range, double t) {
    min_ = range.first;
    max_ = range.second;
    changedAt_ = t;
    zoomed_ = false;
    sinceLow_ = HUGE_VAL;
    sinceHigh_ = -HUGE_VAL;
}

bool AutoRange::leave(double t, double value) {
    double low = 0, high = 0, travel = 0, noise = 0;
    window(&low, &high, &travel, &noise);
    // A zoom the signal does not keep to is undone, where the range before
    // it holds the signal: a plateau it rested on was no settling.
    if (zoomed_ && before_.first <= low && high <= before_.second) {
        set(before_, t);
        return true;
    }
    // Room ahead in the direction of travel: an inch at the signal's trend,
    // at least a quarter of its recent spread and at most twice it (a
    // trend seen for a moment may be half a swing).
    const bool up = value > max_;
    const double spread = high - low;
    const double ahead = up ? std::clamp(travel, spread / 4, 2 * spread) : std::clamp(travel, -2 * spread, -spread / 4);
    std::pair<double, double> range;
    if (!fit(low, high, noise, ahead, &range) || (range.first == min_ && range.second == max_)) return false;
    set(range, t);
    return true;
}

bool AutoRange::zoom(double t) {
    flush();
    const double span = max_ - min_, spread = sinceHigh_ - sinceLow_;
    if (t - changedAt_ < window_ || !(spread <= span / 4)) return false;
    // Only a signal that has settled: one still on its way, its trend taking
    // it over half its spread in the next inch, would soon leave the zoom.
    double low = 0, high = 0, travel = 0, noise = 0;
    window(&low, &high, &travel, &noise);
    if (!(std::fabs(travel) <= spread / 2)) return false;
    std::pair<double, double> range;
    if (!fit(sinceLow_, sinceHigh_, noise, travel, &range) || !(range.second - range.first <= span / 2)) return false;
    const std::pair<double, double> before{min_, max_};
    set(range, t);
    zoomed_ = true;
    before_ = before;
    return true;
}

}  // namespace recorder
