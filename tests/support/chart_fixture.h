// Test fixture: a chart on a capturing port, a recording error handler, and
// views of the band bitmap that print as pictures when a test fails.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chart_internal.h"
#include "printer_port.h"

namespace sctest {

struct Mode {
    char pins;
    char highRes;
    const char *name;
};

constexpr Mode k9Low = {9, 0, "9 pins low"};
constexpr Mode k9High = {9, 1, "9 pins high"};
constexpr Mode k24Low = {24, 0, "24 pins low"};
constexpr Mode k24High = {24, 1, "24 pins high"};
constexpr Mode kAllModes[] = {k9Low, k9High, k24Low, k24High};

// Messages the error handler received.
std::vector<std::string> &reportedErrors();
int16_t recordError(const char *message);

// Closes any open chart and puts the library's state back as at program start
// (the error handler aside).
void resetLibrary();

using Dot = std::pair<int, int>;  // (row, column)

// A text queued into a text window, at its chart row (from row 0 of the first band).
struct Queued {
    long row;
    std::string text;
    bool operator==(const Queued &) const = default;
};
inline std::ostream &operator<<(std::ostream &out, const Queued &q) {
    return out << q.row << ":\"" << q.text << '"';
}

// Every set dot of the band in memory, in row then column order.
std::vector<Dot> bandDots();
// Set dots within rows [r0, r1] and columns [c0, c1].
std::vector<Dot> bandDots(int r0, int r1, int c0, int c1);
bool bandDot(int row, int col);
// The band's rows [0, bandRows) and columns [c0, c1] as text, '#' for a dot.
std::string bandPicture(int c0, int c1);
std::string dotsText(const std::vector<Dot> &dots);

class ChartTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a chart on port 0 and expects success.
    void open(const Mode &mode, double width, double inchesPerUnit = 1.0, double speed = 1.0);
    // Opens a chart of exactly `columns` columns in `mode`.
    void openColumns(const Mode &mode, int columns);
    // Moves the time base on by `rows` (no floating-point error from seconds) and updates.
    void moveRows(double rows);

    sc::PortCapture capture;
    long liveAtStart = 0;
    int16_t status = -1;
};

// A small linear congruential generator: the same cases on every run.
struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1103515245u + 12345u; }
    // A number in [lo, hi].
    int between(int lo, int hi) { return lo + static_cast<int>((next() >> 8) % static_cast<uint32_t>(hi - lo + 1)); }
};

}  // namespace sctest
