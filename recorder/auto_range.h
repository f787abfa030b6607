// A trace range that follows the signal in 1-2-5 steps and settles. The first
// range holds the values of a short warm-up; it changes when a value leaves
// it, to a range with room ahead in the direction the signal travels, and
// zooms in once the signal has kept to a quarter of it for an inch of paper
// since the last change (so a slow swing, which crosses the range between
// two changes, never makes it zoom in and out); a zoom that the signal
// leaves again gives way to the range before it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace recorder {

// The warm-up of automatic ranges: the samples of the first second, and of
// as many more as make ten of them, but of five seconds and a hundred samples
// at most, and the first two whatever their times. Whether a sample `seconds`
// after the first joins it, with `samples` in it before: it depends on the
// samples' times alone, so that a live recording and its replay agree.
constexpr bool warmUpTakes(double seconds, size_t samples) {
    return samples < 2 || ((seconds < 1.0 || samples < 10) && seconds < 5.0 && samples < 100);
}
// No sample from `seconds` on can join a warm-up of `samples`: it is over.
constexpr bool warmUpDone(double seconds, size_t samples) { return !warmUpTakes(seconds, samples); }

// The smallest range [lo, hi] of `divisions` steps of 1, 2 or 5 times a power
// of ten, on a multiple of the step, that holds [low, high]; a range beyond
// what a double holds comes back as [low, high] itself.
std::pair<double, double> niceRange(double low, double high, int divisions);

class AutoRange {
public:
    // `inchSeconds`: the time an inch of paper takes. The window of recent
    // values a new range is made to hold, and the time a zoom waits for, is
    // an inch or twenty samples, whichever takes longer.
    AutoRange(int divisions, double inchSeconds);

    // A value of the warm-up, before the first range.
    void learn(double t, double value);
    // The first range, from the values learned: a tenth of their spread to
    // spare at each end (a hundredth of the value, or 1, when they are all
    // one value), from zero up when none was negative. Without values there
    // is none yet (begun() is false) and the first value added makes it.
    void begin();
    // Takes the next value at time t (seconds, not decreasing); true when the
    // range changed. Values that are not finite are ignored.
    bool add(double t, double value) {
        if (!std::isfinite(value)) return false;
        if (!begun_) return first(t, value);
        const bool opened = t >= bucketEnd_;
        if (opened || pending_ == kPending) {
            flush();
            if (opened) open(t);
        }
        pendingT_[pending_] = t;
        pendingV_[pending_++] = value;
        if (value < min_ || value > max_) return leave(t, value);
        return opened && zoom(t);
    }

    bool begun() const { return begun_; }
    double min() const { return min_; }
    double max() const { return max_; }

private:
    static constexpr int kBuckets = 16;  // the window in sixteenths of an inch
    static constexpr int kPending = 32;
    static constexpr double kWindowSamples = 20;
    static constexpr size_t kMostLearned = 4096;
    // Extremes and least-squares sums of the values of one sixteenth: times
    // u counted from the bucket's start, values w from its first value, so
    // that the sums keep their precision far from zero.
    struct Bucket {
        double start = 0, v0 = 0;
        double low = 0, high = 0;
        double n = 0, su = 0, sw = 0, suu = 0, suw = 0, sww = 0;
    };

    // Puts the values taken since the last flush into the current bucket, in
    // one pass: per value, add() only stores it.
    void flush();
    // Makes the bucket t lies in the current one, emptying those passed.
    void open(double t);
    bool first(double t, double value);
    bool leave(double t, double value);
    bool zoom(double t);
    // The window's extremes, how far the signal travels in an inch at its
    // trend (signed; 0 for a signal without one), and the spread of the
    // values about the trend (a standard deviation).
    void window(double *low, double *high, double *travel, double *noise);
    // The range for [low, high] with margins for its spread and noise, and
    // `ahead` more above (positive) or below (negative); false when no valid
    // range holds it.
    bool fit(double low, double high, double noise, double ahead, std::pair<double, double> *range) const;
    void set(const std::pair<double, double> &range, double t);

    int divisions_;
    double inch_;
    double window_;  // seconds of recent values that ranges are made to hold
    double bucketSeconds_;
    std::vector<std::pair<double, double>> learned_;  // (time, value) of the warm-up
    Bucket buckets_[kBuckets + 1];
    double pendingT_[kPending], pendingV_[kPending];  // values of the current bucket not yet in it
    int pending_ = 0;
    int current_ = 0;
    int used_ = 0;         // buckets of the window, the current one among them
    int64_t index_ = 0;    // of the current bucket, counted from `origin_`
    double origin_ = 0;    // time of the first value
    double bucketEnd_ = -1e300;
    bool begun_ = false;
    double changedAt_ = 0;  // time of the last change
    double sinceLow_ = HUGE_VAL, sinceHigh_ = -HUGE_VAL;  // extremes of the values since
    bool negative_ = false;
    double min_ = -1, max_ = 1;
    bool zoomed_ = false;               // the range is a zoom, from `before_`
    std::pair<double, double> before_;
};

}  // namespace recorder
