// A trace range that follows the signal in 1-2-5 steps. It grows when a value
// leaves it, to a range that holds the recent values with room to spare (more
// on the side the signal left by), and shrinks only after a whole window of
// values has used a quarter of it or less; so a signal near an edge cannot
// make it flip back and forth.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace recorder {

// The smallest range [lo, hi] of `divisions` steps of 1, 2 or 5 times a power
// of ten, on a multiple of the step, that holds [low, high] with a tenth of the
// span to spare at each end, and `extra` spans more on the side it gives
// (+1 high, -1 low). A single value gets a hundredth of itself (or 1) each side.
std::pair<double, double> niceRange(double low, double high, int divisions, int side = 0, double extra = 0);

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
    size_t sinceChange_ = 0;
    // Monotonic queues of (index, value) over the window: its minimum and maximum first.
    std::deque<std::pair<size_t, double>> lows_, highs_;
};

}  // namespace recorder
