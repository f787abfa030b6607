// SC_Init: mode look-up, geometry, defaults and its failures; the three setters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chart_fixture.h"

using namespace sctest;

namespace {

// Calls SC_Init and the setters, then compares the global sc::chart, the status, the error texts
// and the captured bytes with literal values. The Init tests choose their own arguments; the
// Settings tests start from a chart opened in SetUp and count on its defaults. Output and reports
// accumulate, so loops that compare them whole clear them before each case. An allocation failure
// is armed just before the call it is meant for.
const std::vector<uint8_t> kReset = {0x1B, 0x40, 0x1B, 0x55, 0x01, 0x1B, 0x39, 0x1B, 0x4F};

class Init : public ChartTest {};

TEST_F(Init, NinePinLowResolutionDefaults) {
    SC_Init(0, 9, 0, 1.0, 8.0, 1.0, &status);
    ASSERT_EQ(status, SC_OK);
    const sc::ChartState &c = sc::chart;
    EXPECT_EQ(c.graphicsMode, 0);
    EXPECT_EQ(c.columnsPerUnit, 60.0);
    EXPECT_EQ(c.rowsPerUnit, 72.0);
    EXPECT_EQ(c.bandRows, 8);
    // 8.0 units of 60 columns give 480, and 8 rows are one byte per column, so the band takes 480
    // bytes as well.
    EXPECT_EQ(c.bandColumns, 480);
    EXPECT_EQ(c.bandBytes, 480u);
    EXPECT_EQ(c.rowsPerSecond, 72.0);
    EXPECT_EQ(c.dotStepDivisor, 2);
    EXPECT_DOUBLE_EQ(c.timeGridRows, 72.0);
    EXPECT_EQ(c.horizontalDivisions, 2);
    EXPECT_STREQ(c.labelFormat, "%+0.2f");
    EXPECT_EQ(c.labelHeight, 0.1388888888888889);
    EXPECT_EQ(c.labelInterval, 11.0);
    EXPECT_EQ(c.bandPhase, sc::kPhaseFirst);
    EXPECT_EQ(c.clipEnabled, 0);
    EXPECT_EQ(c.emitter, &sc::emitBandSinglePass);
    EXPECT_EQ(SC_NextOffset, 0.0);
    EXPECT_TRUE(reportedErrors().empty());
    for (uint32_t i = 0; i < c.bandBytes; ++i) ASSERT_EQ(c.band[i], 0) << "byte " << i;
    // The chart is still open, so pending output has to be pushed out before the capture is
    // compared.
    sc::portFlush();
    EXPECT_EQ(capture.bytes, kReset);
}

TEST_F(Init, GeometryOfEachMode) {
    const struct {
        Mode mode;
        double inchesPerUnit, width;
        uint8_t graphicsMode;
        int16_t rows, columns, divisor;
        // Columns times rows / 8: 598 columns of 16 rows take 1196 bytes. The widest case needs
        // 32767 * 3 = 98301, which no longer fits 16 bits.
        uint32_t bytes;
        double rowsPerSecond;
        sc::BandEmitter emitter;
    } cases[] = {
        {k9Low, 1.0, 8.0, 0, 8, 480, 2, 480, 72.0, sc::emitBandSinglePass},
        {k9High, 1.0, 4.99, 1, 16, 598, 1, 1196, 144.0, sc::emitBandInterleavedRows},  // 598.8 truncated
        {k24Low, 1.0, 8.0, 39, 24, 1440, 1, 4320, 180.0, sc::emitBandSinglePass},
        {k24High, 1.0, 8.5, 40, 24, 3060, 1, 9180, 180.0, sc::emitBandAlternateColumns},
        {k9Low, 1.0 / 2.54, 20.0, 0, 8, 472, 2, 472, 72.0 / 2.54, sc::emitBandSinglePass},  // centimetres
        {k24High, 1.0, 32767.0 / 360, 40, 24, 32767, 1, 98301, 180.0, sc::emitBandAlternateColumns},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode.name) + " width " + std::to_string(c.width));
        // A fraction of a column is dropped: 20 cm at 60 columns per inch is 472.4 columns, so
        // 472.
        open(c.mode, c.width, c.inchesPerUnit);
        EXPECT_EQ(sc::chart.graphicsMode, c.graphicsMode);
        EXPECT_EQ(sc::chart.bandRows, c.rows);
        EXPECT_EQ(sc::chart.bandColumns, c.columns);
        EXPECT_EQ(sc::chart.bandBytes, c.bytes);
        EXPECT_EQ(sc::chart.dotStepDivisor, c.divisor);
        EXPECT_DOUBLE_EQ(sc::chart.rowsPerSecond, c.rowsPerSecond);
        EXPECT_EQ(sc::chart.emitter, c.emitter);
        sc::chart.band[sc::chart.bandBytes - 1] = 0xFF;  // the whole band is addressable
        SC_Close();
    }
}

TEST_F(Init, UnknownModeIsReportedAfterTheReset) {
    SC_Init(0, 9, 2, 1.0, 8.0, 1.0, &status);
    EXPECT_EQ(status, SC_ERR_PRINTER);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Init(): Invalid printer type/resolution."});
    EXPECT_EQ(sc::chart.graphicsMode, 255);
    EXPECT_FALSE(sc::chartOpen());
    EXPECT_EQ(capture.bytes, kReset);  // the job ended after the reset
    EXPECT_EQ(capture.jobs, 1);
    SC_Init(0, 24, 0, 1.0, 8.0, 1.0, &status);  // a failed SC_Init may be retried
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(sc::chart.graphicsMode, 39);
}

TEST_F(Init, OnlyTheLowEightBitsOfTheModeCount) {
    // 280 becomes 24 as a char (280 - 256), so this asks for the same mode as 24 does.
    SC_Init(0, static_cast<char>(24 + 256), 0, 1.0, 8.0, 1.0, &status);
    EXPECT_EQ(status, SC_OK);
}

TEST_F(Init, BadPaperIsRejectedAfterTheReset) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN makes every ordered comparison false, so a check written as width <= 0 alone would let
    // it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double inchesPerUnit, width, speed;
    } cases[] = {
        {0.0, 8.0, 1.0}, {-1.0, 8.0, 1.0}, {nan, 8.0, 1.0}, {inf, 8.0, 1.0},
        {1.0, 0.0, 1.0}, {1.0, -8.0, 1.0}, {1.0, nan, 1.0}, {1.0, inf, 1.0},
        {1.0, 8.0, 0.0}, {1.0, 8.0, -1.0}, {1.0, 8.0, nan}, {1.0, 8.0, inf},
        {1.0, 0.9 / 360, 1.0},    // less than one column
        {1.0, 32768.0 / 360, 1.0},  // more than 32767 columns
        {1e307, 1e-300, 1.0},     // rows per second beyond a double
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.inchesPerUnit) + " " + std::to_string(c.width) + " " + std::to_string(c.speed));
        capture.bytes.clear();
        reportedErrors().clear();
        // This mode has 360 columns per inch, which is what the two limit cases divide by: 0.9 /
        // 360 leaves no whole column, and 32768 / 360 gives one more than an int16_t holds.
        SC_Init(0, 24, 1, c.inchesPerUnit, c.width, c.speed, &status);
        EXPECT_EQ(status, SC_ERR_PAPER);
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Init(): Invalid paper width, unit or speed."});
        EXPECT_FALSE(sc::chartOpen());
        EXPECT_EQ(sc::chart.bandColumns, 0);
        EXPECT_EQ(capture.bytes, kReset);
    }
}

TEST_F(Init, NoMemoryForTheBand) {
    // The argument counts allocations: 1 makes the next one fail, 2 the one after it.
    sc::failAllocationAfter(1);
    SC_Init(0, 9, 0, 1.0, 8.0, 1.0, &status);
    EXPECT_EQ(status, SC_ERR_MEMORY);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Init(): Out of memory."});
    EXPECT_FALSE(sc::chartOpen());
    EXPECT_EQ(capture.bytes, kReset);
    SC_Update();  // nothing is open: nothing happens
    SC_Close();
    EXPECT_EQ(capture.bytes, kReset);
}

TEST_F(Init, DefaultFormatThatCannotBeCopiedIsReportedByItsSetter) {
    sc::failAllocationAfter(2);  // the band, then the format copy
    SC_Init(0, 9, 0, 1.0, 8.0, 1.0, &status);
    // SC_Init succeeds although the label format is missing, so its status does not promise a
    // non-null labelFormat.
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_SetYLabels(): Out of memory."});
    EXPECT_EQ(sc::chart.labelFormat, nullptr);
}

TEST_F(Init, SecondChartStartsFreshWhereTheTimeBaseStood) {
    open(k9Low, 8.0);
    SC_AddTextWindow(0.5, 0.5, &status);
    SC_SetHorizontalGrids(5, &status);
    // The position is set by hand, with currentRow as its rounded value. SC_Init must leave
    // rowPosition alone while it resets windows, divisions and offset, so the second chart starts
    // at 3.25.
    sc::chart.rowPosition = 3.25;
    sc::chart.currentRow = 3;
    SC_Close();
    open(k24Low, 4.0);
    EXPECT_EQ(sc::chart.windowCount, 0);
    EXPECT_EQ(sc::chart.horizontalDivisions, 2);
    EXPECT_EQ(SC_NextOffset, 0.0);
    EXPECT_EQ(sc::chart.rowPosition, 3.25);
    EXPECT_EQ(sc::chart.bandPhase, sc::kPhaseFirst);
}

// The setter stores its copy even with no chart open. SC_Init then puts the default in its place,
// and the last SC_Close drops a copy set after the chart, although there is no chart left to end.
TEST_F(Init, LabelFormatSetWithoutAChartIsNotLost) {
    SC_SetYLabels(0.2, "%f", 1.0, &status);  // before any chart
    EXPECT_EQ(status, SC_OK);
    open(k9Low, 8.0);
    EXPECT_STREQ(sc::chart.labelFormat, "%+0.2f");
    SC_Close();
    SC_SetYLabels(0.2, "%g", 1.0, &status);  // after the chart
    SC_Close();                               // releases it all the same
    EXPECT_EQ(sc::chart.labelFormat, nullptr);
}

class Settings : public ChartTest {
protected:
    void SetUp() override {
        ChartTest::SetUp();
        open(k9Low, 8.0);
    }
};

TEST_F(Settings, TimeGrids) {
    SC_SetTimeGrids(0.5, &status);
    EXPECT_EQ(status, SC_OK);
    // 0.5 s at 72 rows per second. A rejected interval, NaN included, keeps these 36 rows.
    EXPECT_EQ(sc::chart.timeGridRows, 36.0);
    for (double bad : {0.0, -1.0, std::nan("")}) {
        reportedErrors().clear();
        SC_SetTimeGrids(bad, &status);
        EXPECT_EQ(status, SC_ERR_INTERVAL);
        EXPECT_EQ(sc::chart.timeGridRows, 36.0);
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_SetTimeGrids(): Time interval must be greater than zero."});
    }
}

// Unlike in the other two setters, a rejected value does not leave the old setting in place: 1 is
// stored and the status still tells of the error.
TEST_F(Settings, HorizontalGridsBelowOneSetOne) {
    for (int16_t bad : {int16_t{0}, int16_t{-5}, int16_t{INT16_MIN}}) {
        SC_SetHorizontalGrids(bad, &status);
        EXPECT_EQ(status, SC_ERR_DIVISIONS);
        EXPECT_EQ(sc::chart.horizontalDivisions, 1);
    }
    SC_SetHorizontalGrids(INT16_MAX, &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(sc::chart.horizontalDivisions, INT16_MAX);
}

// When several arguments are wrong, one error is reported: the interval outranks the height, and
// the height outranks a bad format. With 0.0, "%s" and 5.0 the result is therefore
// SC_ERR_CHAR_HEIGHT. The stored format and interval stay as they were.
TEST_F(Settings, YLabelsLastFailingTestDecides) {
    const struct {
        double height;
        const char *format;
        double interval;
        int16_t status;
    } cases[] = {
        {0.0, nullptr, -1.0, SC_ERR_INTERVAL},
        {0.2, nullptr, 5.0, SC_ERR_NULL_STRING},
        {0.0, "%f", 5.0, SC_ERR_CHAR_HEIGHT},
        {0.2, "%s", 5.0, SC_ERR_FORMAT},
        {0.0, "%s", 5.0, SC_ERR_CHAR_HEIGHT},
        {0.2, "%s", 0.0, SC_ERR_INTERVAL},
        {std::nan(""), "%f", 5.0, SC_ERR_CHAR_HEIGHT},
        {0.2, "%f", std::nan(""), SC_ERR_INTERVAL},
    };
    for (const auto &c : cases) {
        reportedErrors().clear();
        SC_SetYLabels(c.height, c.format, c.interval, &status);
        EXPECT_EQ(status, c.status) << (c.format ? c.format : "null");
        ASSERT_EQ(reportedErrors().size(), 1u);
        EXPECT_EQ(reportedErrors()[0], std::string("SC_SetYLabels(): ") + SC_ErrorText(c.status));
        EXPECT_STREQ(sc::chart.labelFormat, "%+0.2f");
        EXPECT_EQ(sc::chart.labelInterval, 11.0);
    }
}

// A printf format that is given one double must not ask for anything else: "%s" would want a
// pointer, and "%*f" an int before the double. An escaped percent sign does not count, so "%%%g%%"
// holds one conversion and "%%" none. Width and precision may have two digits, hence "%99.99G"
// passes and "%100f" does not.
TEST_F(Settings, YLabelsFormatHoldsExactlyOneDoubleConversion) {
    const char *valid[] = {"%f", "%+0.2f", "V=%8.3lf units", "%%%g%%", "%#-+ 05.1E", "%A", "%.0e", "%99.99G"};
    const char *invalid[] = {"%s", "%n", "%d", "%*f", "%.*f", "%f %f", "no conversion", "%", "%5",
                             "%Lf", "%1$f", "%100f", "%.100f", "%hf", "%llf", "%lc", "%%"};
    for (const char *f : valid) {
        SC_SetYLabels(0.2, f, 5.0, &status);
        EXPECT_EQ(status, SC_OK) << f;
        EXPECT_STREQ(sc::chart.labelFormat, f);
    }
    for (const char *f : invalid) {
        SC_SetYLabels(0.2, f, 5.0, &status);
        EXPECT_EQ(status, SC_ERR_FORMAT) << f;
    }
}

TEST_F(Settings, YLabelsKeepTheirOwnCopy) {
    char format[] = "%+5.1f";
    status = SC_ERR_DIVISIONS;  // an earlier failure does not matter
    SC_SetYLabels(0.3, format, 2.0, &status);
    EXPECT_EQ(status, SC_OK);
    // Changes only the caller's array; a stored pointer would now show "%-5.1f".
    format[1] = '-';
    EXPECT_STREQ(sc::chart.labelFormat, "%+5.1f");
    EXPECT_EQ(sc::chart.labelHeight, 0.3);
    EXPECT_EQ(sc::chart.labelInterval, 2.0);
}

TEST_F(Settings, YLabelsOutOfMemoryChangesNothing) {
    // Fails the copy of the new format. The old settings survive this only if the copy is made
    // before anything stored is released or overwritten.
    sc::failAllocationAfter(1);
    SC_SetYLabels(0.3, "%f", 2.0, &status);
    EXPECT_EQ(status, SC_ERR_MEMORY);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_SetYLabels(): Out of memory."});
    EXPECT_STREQ(sc::chart.labelFormat, "%+0.2f");
    EXPECT_EQ(sc::chart.labelHeight, 0.1388888888888889);
}

TEST_F(Settings, WindowsKeepTheSettingsTheyTook) {
    // A trace window takes divisions and grid rows when it is added, so the setters reach only
    // windows added later: 2 and 72 rows here, 4 and 2.0 * 72 = 144 rows for the second.
    SC_Window *before = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, SC_TRACE_GRID, &status);
    SC_SetHorizontalGrids(4, &status);
    SC_SetTimeGrids(2.0, &status);
    SC_Window *after = SC_AddTraceWindow(2.0, 1.0, -1.0, 1.0, SC_TRACE_GRID, &status);
    const auto *b = static_cast<const sc::TraceDetail *>(before->detail);
    const auto *a = static_cast<const sc::TraceDetail *>(after->detail);
    EXPECT_EQ(b->divisions, 2);
    EXPECT_EQ(b->gridRows, 72.0);
    EXPECT_EQ(a->divisions, 4);
    EXPECT_EQ(a->gridRows, 144.0);
}

TEST_F(Settings, ClearBandClearsEveryByte) {
    // The | 1 keeps each byte nonzero; i = 256 would otherwise be stored as 0 and look cleared
    // already.
    for (uint32_t i = 0; i < sc::chart.bandBytes; ++i) sc::chart.band[i] = static_cast<uint8_t>(i | 1);
    sc::clearBand();
    for (uint32_t i = 0; i < sc::chart.bandBytes; ++i) ASSERT_EQ(sc::chart.band[i], 0);
}

}  // namespace
