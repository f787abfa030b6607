// A trace range that follows the signal in 1-2-5 steps: it changes only when a
// value leaves it, and then to a range that holds the recent values with room
// to spare, so a signal near an edge cannot make it flip back and forth.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace recorder {

// The smallest range [lo, hi] of `divisions` steps of 1, 2 or 5 times a power
// of ten, on a multiple of the step, that holds [low, high] with a tenth of the
// span to spare at each end. A single value gets a tenth of itself (or 1).
std::pair<double, double> niceRange(double low, double high, int divisions);

class AutoRange {
public:
    explicit AutoRange(int divisions, size_t window = 256) : divisions_(divisions), window_(window) {}

    // The range for the first value.
    void start(double value);
    // Takes the next value; true when the range changed.
    bool add(double value);

    double min() const { return min_; }
    double max() const { return max_; }

private:
    int divisions_;
    size_t window_;  // recent values the new range is made to hold
    double min_ = -1, max_ = 1;
    size_t count_ = 0;
    // Monotonic queues of (index, value) over the window: its minimum and maximum first.
    std::deque<std::pair<size_t, double>> lows_, highs_;
};

}  // namespace recorder
