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

std::pair<double, double> niceRange(double low, double high, int divisions) {
    if (low == high) {
        const double half = low != 0 ? std::fabs(low) * 0.1 : 1.0;
        low -= half;
        high += half;
    }
    const double spare = (high - low) * 0.1;
    low -= spare;
    high += spare;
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
    lows_.clear();
    highs_.clear();
    const auto [lo, hi] = niceRange(value, value, divisions_);
    min_ = lo;
    max_ = hi;
    add(value);
}

bool AutoRange::add(double value) {
    const size_t i = count_++;
    while (!lows_.empty() && lows_.back().second >= value) lows_.pop_back();
    lows_.emplace_back(i, value);
    while (!highs_.empty() && highs_.back().second <= value) highs_.pop_back();
    highs_.emplace_back(i, value);
    while (lows_.front().first + window_ <= i) lows_.pop_front();
    while (highs_.front().first + window_ <= i) highs_.pop_front();
    if (value >= min_ && value <= max_) return false;
    const auto [lo, hi] = niceRange(lows_.front().second, highs_.front().second, divisions_);
    // Spans beyond what a double can hold keep the old range: the trace is clipped.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo >= hi) return false;
    min_ = lo;
    max_ = hi;
    return true;
}

}  // namespace recorder
