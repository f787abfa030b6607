// Automatic trace ranges in 1-2-5 steps with hysteresis.
#include "auto_range.h"

#include <cmath>

namespace recorder {

namespace {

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

}  // namespace

std::pair<double, double> niceRange(double low, double high, int divisions, int side, double extra) {
    if (low == high) {
        const double half = low != 0 ? std::fabs(low) * 0.01 : 1.0;
        low -= half;
        high += half;
    }
    const double span = high - low;
    low -= span * (0.1 + (side < 0 ? extra : 0));
    high += span * (0.1 + (side > 0 ? extra : 0));
    double step = nice125((high - low) / divisions);
    for (int tries = 0; tries < 8; ++tries, step = next125(step)) {
        const double lo = std::floor(low / step) * step;
        const double hi = lo + divisions * step;
        if (hi >= high) return {lo, hi};
    }
    return {low, high};
}

void AutoRange::start(double value) {
    count_ = 0;
    sinceChange_ = 0;
    lows_.clear();
    highs_.clear();
    const auto [lo, hi] = niceRange(value, value, divisions_);
    min_ = lo;
    max_ = hi;
    add(value);
}

bool AutoRange::add(double value) {
    const size_t i = count_++;
    ++sinceChange_;
    while (!lows_.empty() && lows_.back().second >= value) lows_.pop_back();
    lows_.emplace_back(i, value);
    while (!highs_.empty() && highs_.back().second <= value) highs_.pop_back();
    highs_.emplace_back(i, value);
    while (lows_.front().first + window_ <= i) lows_.pop_front();
    while (highs_.front().first + window_ <= i) highs_.pop_front();
    const double low = lows_.front().second, high = highs_.front().second;
    std::pair<double, double> next;
    if (value < min_ || value > max_) {
        // A quarter of the span more on the side the signal is heading, so a ramp takes few steps.
        next = niceRange(low, high, divisions_, value > max_ ? 1 : -1, 0.25);
    } else if (sinceChange_ >= window_) {
        next = niceRange(low, high, divisions_);
        if (next.second - next.first > (max_ - min_) / 4) return false;
    } else {
        return false;
    }
    // Spans beyond what a double can hold keep the old range: the trace is clipped.
    if (!std::isfinite(next.first) || !std::isfinite(next.second) || next.first >= next.second) return false;
    min_ = next.first;
    max_ = next.second;
    sinceChange_ = 0;
    return true;
}

}  // namespace recorder
