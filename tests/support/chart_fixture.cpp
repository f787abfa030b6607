/*
 * Puts the charting library into a known state around each test and gives tests readable views of
 * its band bitmap. SetUp resets the library before it attaches the capture and the error recorder,
 * and TearDown closes the chart before it compares the count of live blocks. bandDots and
 * bandPicture both read through bandDot, which looks at the library's global sc::chart.
 */
#include "chart_fixture.h"

#include <cstring>

namespace sctest {

std::vector<std::string> &reportedErrors() {
    static std::vector<std::string> errors;
    return errors;
}

int16_t recordError(const char *message) {
    reportedErrors().emplace_back(message);
    return 0;
}

void resetLibrary() {
    if (sc::chartOpen()) SC_Close();
    sc::failAllocationAfter(0);
    // The wipe below would clear the handler too, so it is carried across.
    const ErrorHandler handler = sc::chart.errorHandler;
    sc::chart = {};
    sc::chart.errorHandler = handler;
    SC_NextOffset = 0.0;
}

std::vector<Dot> bandDots(int r0, int r1, int c0, int c1) {
    std::vector<Dot> dots;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (bandDot(r, c)) dots.emplace_back(r, c);
    return dots;
}

std::vector<Dot> bandDots() {
    return bandDots(0, sc::chart.bandRows - 1, 0, sc::chart.bandColumns - 1);
}

bool bandDot(int row, int col) {
    if (!sc::chart.band || row < 0 || row >= sc::chart.bandRows || col < 0 || col >= sc::chart.bandColumns)
        return false;
    // Eight rows share a byte: with 100 columns, row 10 of column 3 is bit 2 of byte 103.
    return sc::chart.band[(row / 8) * sc::chart.bandColumns + col] & (1 << (row % 8));
}

std::string bandPicture(int c0, int c1) {
    std::string s;
    for (int r = 0; r < sc::chart.bandRows; ++r) {
        s += std::to_string(r) + (r < 10 ? "  " : " ");
        for (int c = c0; c <= c1; ++c) s += bandDot(r, c) ? '#' : '.';
        s += '\n';
    }
    return s;
}

std::string dotsText(const std::vector<Dot> &dots) {
    std::string s;
    for (const Dot &d : dots) {
        if (!s.empty()) s += ' ';
        s += std::to_string(d.first) + "," + std::to_string(d.second);
    }
    return s;
}

void ChartTest::SetUp() {
    resetLibrary();
    sc::portCapture(0, &capture);
    reportedErrors().clear();
    SC_SetErrorHandler(recordError);
    // Counted after the reset, so a chart left open by an earlier test does not shift the
    // baseline.
    liveAtStart = sc::liveBlocks();
}

void ChartTest::TearDown() {
    if (sc::chartOpen()) SC_Close();
    sc::failAllocationAfter(0);
    sc::portCapture(0, nullptr);
    SC_SetErrorHandler(nullptr);
    EXPECT_EQ(sc::liveBlocks(), liveAtStart) << "blocks left allocated after SC_Close";
}

void ChartTest::open(const Mode &mode, double width, double inchesPerUnit, double speed) {
    int16_t s = -1;
    SC_Init(0, mode.pins, mode.highRes, inchesPerUnit, width, speed, &s);
    ASSERT_EQ(s, SC_OK) << mode.name;
    reportedErrors().clear();
}

void ChartTest::openColumns(const Mode &mode, int columns) {
    const double perInch = mode.pins == 24 ? (mode.highRes ? 360 : 180) : (mode.highRes ? 120 : 60);
    // The half column keeps the width off a column boundary, where rounding could change the
    // count: 100 columns at 60 per inch give 1.675 inches.
    open(mode, (columns + 0.5) / perInch);
    ASSERT_EQ(sc::chart.bandColumns, columns);
}

void ChartTest::moveRows(double rows) {
    // The position keeps its fraction, so two moves of 0.5 add up to one row.
    sc::chart.rowPosition += rows;
    sc::chart.currentRow = sc::roundToRow(sc::chart.rowPosition);
    SC_Update();
}

}  // namespace sctest
