// Time windows: creation and geometry, the rows of axis, major and minor
// ticks on paper, the formatter's calls and the labels queued from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

struct FormatterCall {
    SC_Window *window;
    double seconds;
    int32_t count;
    double chartRow;     // where the time base stood during the call, from the first band
    int32_t currentRow;  // the band row the time base stood at
    bool operator==(const FormatterCall &) const = default;
};

std::ostream &operator<<(std::ostream &out, const FormatterCall &c) {
    return out << "(" << c.seconds << " s, #" << c.count << ", row " << c.chartRow << ", band row "
               << c.currentRow << ")";
}

// The formatters log every call; `bandStart` tells them where the band being built begins.
std::vector<FormatterCall> calls;
long bandStart = 0;

void logCall(SC_Window *w, double seconds, int32_t count) {
    calls.push_back(
        {w, seconds, count, static_cast<double>(bandStart) + sc::chart.rowPosition, sc::chart.currentRow});
}

// "A" and the count, from one static buffer.
const char *countLabel(SC_Window *w, double seconds, int32_t count) {
    logCall(w, seconds, count);
    static char text[16];
    std::snprintf(text, sizeof text, "A%d", static_cast<int>(count));
    return text;
}

// No label for the ticks 1 (null) and 2 (empty).
const char *gappyLabel(SC_Window *w, double seconds, int32_t count) {
    if (count == 1) {
        logCall(w, seconds, count);
        return nullptr;
    }
    if (count == 2) {
        logCall(w, seconds, count);
        return "";
    }
    return countLabel(w, seconds, count);
}

sc::TimeDetail *timeOf(SC_Window *w) { return static_cast<sc::TimeDetail *>(w->detail); }

std::set<long> rowsWithDot(const DecodedChart &printed, int col) {
    std::set<long> rows;
    const long total = static_cast<long>(printed.bands.size()) * printed.bandRows;
    for (long r = 0; r < total; ++r)
        if (printed.dot(r, col)) rows.insert(r);
    return rows;
}

struct Ticks {
    std::set<long> major, minor;
};

// Major ticks reach the tick-side edge; minor ticks reach only halfway there.
Ticks ticksOnPaper(const DecodedChart &printed, int16_t majorFrom, int16_t minorTo) {
    Ticks t;
    t.major = rowsWithDot(printed, majorFrom);
    for (long r : rowsWithDot(printed, minorTo))
        if (!t.major.count(r)) t.minor.insert(r);
    return t;
}

class TimeWindowTest : public ChartTest {
protected:
    void SetUp() override {
        ChartTest::SetUp();
        calls.clear();
        bandStart = 0;
    }

    // Moves on by `rows` and keeps track of where the band being built begins.
    void move(double rows) {
        const double before = sc::chart.rowPosition;
        moveRows(rows);
        bandStart += static_cast<long>(before + rows - sc::chart.rowPosition);
    }

    // The labels queued into `labelWindow` at the band end just passed. The
    // label windows are tall enough that a first glyph runs past the band, so
    // a label still waits undrawn, one band back from the row it was queued at.
    std::vector<Queued> queuedLastBand(SC_Window *labelWindow) {
        std::vector<Queued> queued;
        const auto *d = static_cast<sc::TextDetail *>(labelWindow->detail);
        for (const sc::TextItem *item = d->firstItem; item; item = item->next)
            if (item->nextChar == 0 && item->row < 0 && item->row >= -sc::chart.bandRows)
                queued.push_back({bandStart + item->row, item->text});
        return queued;
    }

    // Whole bands, one update each; returns the labels queued at their ends.
    std::vector<Queued> runBands(long bands, SC_Window *labelWindow = nullptr) {
        std::vector<Queued> queued;
        for (long b = 0; b < bands; ++b) {
            move(sc::chart.bandRows);
            if (labelWindow)
                for (const Queued &q : queuedLastBand(labelWindow)) queued.push_back(q);
        }
        return queued;
    }

    // A time window two units high with labels at the offset edge, in the 9-pin
    // low mode on 8 inches (72 rows a second, 60 columns a unit).
    SC_Window *make9Low(double intervalRows, int16_t divisions, TimeLabelFormatter formatter) {
        open(k9Low, 8.0);
        SC_Window *w = SC_AddTimeWindow(1.0, 2.0, 1, intervalRows / 72.0, divisions, formatter, &status);
        EXPECT_EQ(status, SC_OK);
        if (w) {
            EXPECT_EQ(timeOf(w)->intervalRows, intervalRows);
        }
        return w;
    }

    // Closes the chart and reads back the ticks it printed.
    Ticks closeAndReadTicks(SC_Window *w, const Mode &mode, DecodedChart *printed = nullptr) {
        const int16_t majorFrom = timeOf(w)->majorTickFrom;
        const int16_t minorTo = timeOf(w)->minorTickTo;
        SC_Close();
        const DecodedChart decoded = decodeChart(capture.bytes, mode);
        EXPECT_EQ(decoded.error, "");
        if (printed) *printed = decoded;
        return ticksOnPaper(decoded, majorFrom, minorTo);
    }
};

TEST_F(TimeWindowTest, IntervalIsTestedBeforeEverythingElse) {
    const struct {
        double offset, height, interval;
        int16_t status;
        const char *message;
    } cases[] = {
        {1.0, 0.35, 0.0, SC_ERR_INTERVAL, "SC_AddTimeWindow(): Time interval must be greater than zero."},
        {1.0, 0.35, -1.0, SC_ERR_INTERVAL, "SC_AddTimeWindow(): Time interval must be greater than zero."},
        {0.0, -1.0, 0.0, SC_ERR_INTERVAL, "SC_AddTimeWindow(): Time interval must be greater than zero."},
        {1.0, 0.35, 0.99 / 72, SC_ERR_INTERVAL, "SC_AddTimeWindow(): Time interval must be greater than zero."},
        {1.0, 0.35, 1e-300, SC_ERR_INTERVAL, "SC_AddTimeWindow(): Time interval must be greater than zero."},
        {0.0, 0.35, 2.0, SC_ERR_OFFSET, "SC_AddTimeWindow(): Window offset must be greater than zero."},
        {1.0, 0.0, 2.0, SC_ERR_HEIGHT, "SC_AddTimeWindow(): Window height must be greater than zero."},
    };
    open(k9Low, 8.0);
    SC_NextOffset = 0.25;
    for (const auto &c : cases) {
        reportedErrors().clear();
        status = -1;
        EXPECT_EQ(SC_AddTimeWindow(c.offset, c.height, 1, c.interval, 5, countLabel, &status), nullptr);
        EXPECT_EQ(status, c.status) << c.message;
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{c.message});
        EXPECT_EQ(sc::chart.windowCount, 0);
        EXPECT_EQ(SC_NextOffset, 0.25);
    }
}

TEST_F(TimeWindowTest, GeometryOfBothSides) {
    // 816 columns at 120 a unit; offset 1.0 and height 0.35 give columns 653 ... 695.
    const struct {
        int16_t side;
        int16_t axis, majorFrom, minorTo, labelLow, labelHigh;
    } cases[] = {
        {1, 669, 653, 661, 674, 695},  // axis 653 + 16.8; labels at the offset edge
        {0, 678, 695, 686, 653, 674},  // axis 653 + 25.2; labels at offset 1.175
        {-3, 678, 695, 686, 653, 674},
    };
    for (const auto &c : cases) {
        SC_Close();
        open(k9High, 6.8);
        ASSERT_EQ(sc::chart.bandColumns, 816);
        SC_Window *w = SC_AddTimeWindow(1.0, 0.35, c.side, 2.0, 5, countLabel, &status);
        ASSERT_NE(w, nullptr) << "side " << c.side;
        EXPECT_EQ(status, SC_OK);
        EXPECT_EQ(SC_NextOffset, 1.35);
        EXPECT_EQ(w->lowColumn, 653);
        EXPECT_EQ(w->highColumn, 695);
        const sc::TimeDetail *d = timeOf(w);
        EXPECT_EQ(d->axisColumn, c.axis) << "side " << c.side;
        EXPECT_EQ(d->majorTickFrom, c.majorFrom) << "side " << c.side;
        EXPECT_EQ(d->majorTickTo, c.axis) << "side " << c.side;
        EXPECT_EQ(d->minorTickTo, c.minorTo) << "side " << c.side;
        EXPECT_EQ(d->intervalRows, 288.0);
        EXPECT_EQ(d->labelCharHeight, 0.175);

        ASSERT_EQ(sc::chart.windowCount, 2);
        SC_Window *label = w->next;
        ASSERT_EQ(label, d->labelWindow);
        ASSERT_EQ(label->kind, sc::SC_TEXT);
        EXPECT_EQ(label->lowColumn, c.labelLow) << "side " << c.side;
        EXPECT_EQ(label->highColumn, c.labelHigh) << "side " << c.side;
        EXPECT_EQ(static_cast<sc::TextDetail *>(label->detail)->charHeight, 0.175);
    }
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(TimeWindowTest, DivisionsBelowOneGiveNoMinorTicks) {
    for (int16_t divisions : {0, -3}) {
        SC_Close();
        capture.bytes.clear();
        SC_Window *w = make9Low(5.0, divisions, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(timeOf(w)->divisions, 1);
        EXPECT_TRUE(reportedErrors().empty());
        runBands(2);
        const Ticks ticks = closeAndReadTicks(w, k9Low);
        EXPECT_EQ(ticks.major, (std::set<long>{0, 5, 10, 15, 20}));
        EXPECT_EQ(ticks.minor, std::set<long>{});
    }
}

TEST_F(TimeWindowTest, TicksAndLabelsEveryTwoSecondsIn8RowBands) {
    SC_Window *w = make9Low(144.0, 5, countLabel);
    const int16_t axis = timeOf(w)->axisColumn;
    runBands(38);
    move(3);  // the chart ends 3 rows into band 38
    EXPECT_EQ(calls,
              (std::vector<FormatterCall>{{w, 0.0, 0, 0, 0}, {w, 2.0, 1, 144, 0}, {w, 4.0, 2, 288, 0}}));
    DecodedChart printed;
    const Ticks ticks = closeAndReadTicks(w, k9Low, &printed);
    EXPECT_EQ(ticks.major, (std::set<long>{0, 144, 288}));
    EXPECT_EQ(ticks.minor, (std::set<long>{29, 58, 86, 115, 173, 202, 230, 259}));
    // The axis runs through every row, also through the whole closing band.
    ASSERT_EQ(printed.bands.size(), 39u);
    EXPECT_EQ(rowsWithDot(printed, axis).size(), 39u * 8u);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(TimeWindowTest, MinorTicksOfAnIntervalContinueInTheNextBand) {
    open(k24Low, 2.0, 1.0, 1.0 / 18.0);  // 10 rows a second
    SC_Window *w = SC_AddTimeWindow(0.5, 1.0, 1, 1.0, 4, countLabel, &status);
    ASSERT_EQ(status, SC_OK);
    ASSERT_EQ(timeOf(w)->intervalRows, 10.0);
    runBands(3);
    const Ticks ticks = closeAndReadTicks(w, k24Low);  // the closing band ends at row 95
    EXPECT_EQ(ticks.major, (std::set<long>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    // 25 and 28 belong to the interval from 20 and fall into the second band.
    EXPECT_EQ(ticks.minor, (std::set<long>{3,  5,  8,  13, 15, 18, 23, 25, 28, 33, 35, 38, 43, 45, 48,
                                           53, 55, 58, 63, 65, 68, 73, 75, 78, 83, 85, 88, 93, 95}));
    ASSERT_EQ(calls.size(), 10u);
    for (int32_t k = 0; k < 10; ++k) {
        EXPECT_EQ(calls[k].seconds, k);
        EXPECT_EQ(calls[k].count, k);
        EXPECT_EQ(calls[k].chartRow, 10.0 * k);
        EXPECT_EQ(calls[k].currentRow, 10 * k % 24) << "tick " << k;
    }
}

TEST_F(TimeWindowTest, LabelStartsOneRowBeforeATickOnAHalf) {
    SC_Window *w = make9Low(5.5, 2, countLabel);
    const std::vector<Queued> labels = runBands(4, w->next);
    EXPECT_EQ(labels,
              (std::vector<Queued>{{0, "A0"}, {5, "A1"}, {11, "A2"}, {16, "A3"}, {22, "A4"}, {27, "A5"}}));
    const double s = 5.5 / 72.0;  // seconds between ticks
    EXPECT_EQ(calls, (std::vector<FormatterCall>{{w, 0 * s, 0, 0.0, 0},
                                                 {w, 1 * s, 1, 5.5, 6},
                                                 {w, 2 * s, 2, 11.0, 3},
                                                 {w, 3 * s, 3, 16.5, 1},
                                                 {w, 4 * s, 4, 22.0, 6},
                                                 {w, 5 * s, 5, 27.5, 4}}));
    const Ticks ticks = closeAndReadTicks(w, k9Low);
    EXPECT_EQ(ticks.major, (std::set<long>{0, 6, 11, 17, 22, 28, 33, 39}));
}

TEST_F(TimeWindowTest, FormatterMayReturnNullEmptyOrTheSameBuffer) {
    SC_Window *w = make9Low(2.0, 1, gappyLabel);
    const std::vector<Queued> labels = runBands(2, w->next);
    EXPECT_EQ(labels,
              (std::vector<Queued>{{0, "A0"}, {6, "A3"}, {8, "A4"}, {10, "A5"}, {12, "A6"}, {14, "A7"}}));
    ASSERT_EQ(calls.size(), 8u);
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(calls[k].count, k);
    EXPECT_EQ(timeOf(w)->labelCount, 8u);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(TimeWindowTest, WithoutFormatterOnlyAxisAndTicks) {
    SC_Window *w = make9Low(2.0, 2, nullptr);
    const int16_t labelLow = w->next->lowColumn, labelHigh = w->next->highColumn;
    EXPECT_EQ(runBands(2, w->next), std::vector<Queued>{});
    EXPECT_EQ(timeOf(w)->labelCount, 0u);
    EXPECT_EQ(static_cast<sc::TextDetail *>(w->next->detail)->firstItem, nullptr);
    DecodedChart printed;
    const Ticks ticks = closeAndReadTicks(w, k9Low, &printed);
    EXPECT_EQ(ticks.major, (std::set<long>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
    EXPECT_EQ(ticks.minor, (std::set<long>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}));
    for (int c = labelLow; c <= labelHigh; ++c)
        EXPECT_EQ(rowsWithDot(printed, c), std::set<long>{}) << "column " << c;
}

TEST_F(TimeWindowTest, WindowMadeMidBandTicksFromThatBandsFirstRow) {
    open(k9Low, 8.0);
    move(5);
    SC_Window *w = SC_AddTimeWindow(1.0, 2.0, 1, 1.0, 1, countLabel, &status);
    ASSERT_EQ(status, SC_OK);
    move(3);
    EXPECT_EQ(calls, (std::vector<FormatterCall>{{w, 0.0, 0, 0.0, 0}}));
    EXPECT_EQ(queuedLastBand(w->next), (std::vector<Queued>{{0, "A0"}}));
}

TEST_F(TimeWindowTest, APhaseMovesTicksTheirTimesAndTheTimeGrid) {
    open(k9Low, 8.0);
    SC_SetTimeGrids(2.0, &status);
    // 2.5 s of a 2 s interval: half a second, 36 rows, into the chart.
    SC_SetTimePhase(2.5, &status);
    ASSERT_EQ(status, SC_OK);
    SC_Window *trace = SC_AddTraceWindow(4.0, 1.0, -1, 1, SC_TRACE_BORDER | SC_TRACE_GRID, &status);
    SC_Window *w = SC_AddTimeWindow(1.0, 2.0, 1, 2.0, 5, countLabel, &status);
    ASSERT_EQ(status, SC_OK);
    runBands(27);
    EXPECT_EQ(calls, (std::vector<FormatterCall>{{w, 0.5, 0, 36, 4}, {w, 2.5, 1, 180, 4}}));
    // The trace's grid lines at 36, 180, 324: the next is 108 rows into band 27.
    EXPECT_EQ(static_cast<sc::TraceDetail *>(trace->detail)->nextGridRow, 324.0 - 27 * 8);
    const Ticks ticks = closeAndReadTicks(w, k9Low);
    EXPECT_EQ(ticks.major, (std::set<long>{36, 180}));
    // The minor ticks of the interval before the first tick fall into the chart too.
    EXPECT_EQ(ticks.minor, (std::set<long>{7, 65, 94, 122, 151, 209}));
    // Not a time: the setting stays.
    for (double bad : {-1.0, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        SC_SetTimePhase(bad, &status);
        EXPECT_EQ(status, SC_ERR_INTERVAL) << bad;
    }
    EXPECT_EQ(reportedErrors().size(), 3u);
}

TEST_F(TimeWindowTest, IntervalBeyond16BitRows) {
    SC_Window *w = make9Low(45000.0, 2, countLabel);
    runBands(45008 / 8);
    EXPECT_EQ(calls, (std::vector<FormatterCall>{{w, 0.0, 0, 0.0, 0}, {w, 625.0, 1, 45000.0, 0}}));
    const Ticks ticks = closeAndReadTicks(w, k9Low);
    EXPECT_EQ(ticks.major, (std::set<long>{0, 45000}));
    EXPECT_EQ(ticks.minor, (std::set<long>{22500}));
}

TEST_F(TimeWindowTest, OutOfMemoryWhileMakingTheWindow) {
    const struct {
        long failing;  // allocation that fails, counted from the call
        const char *message;
        int16_t windowsLeft;
    } cases[] = {
        {1, "SC_AddTimeWindow(): Out of memory.", 0},  // the window record
        {2, "SC_AddTimeWindow(): Out of memory.", 1},  // the time detail
        {3, "SC_AddTextWindow(): Out of memory.", 1},  // the label window record
        {4, "SC_AddTextWindow(): Out of memory.", 2},  // the label window's detail
    };
    for (const auto &c : cases) {
        capture.bytes.clear();
        calls.clear();
        open(k9Low, 8.0);
        SC_NextOffset = 0.25;
        sc::failAllocationAfter(c.failing);
        EXPECT_EQ(SC_AddTimeWindow(1.0, 2.0, 1, 0.05, 2, countLabel, &status), nullptr);
        sc::failAllocationAfter(0);
        EXPECT_EQ(status, SC_ERR_MEMORY) << c.message;
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{c.message});
        ASSERT_EQ(sc::chart.windowCount, c.windowsLeft) << c.message;
        EXPECT_EQ(SC_NextOffset, 0.25) << c.message;
        if (c.windowsLeft > 0) {
            SC_Window *left = sc::chart.firstWindow;
            EXPECT_EQ(left->kind, sc::SC_TIME);
            if (left->detail) {
                EXPECT_EQ(timeOf(left)->intervalRows, 0.0) << c.message;
            }
        }
        // What was left behind draws nothing, calls no formatter and frees cleanly.
        runBands(2);
        SC_Close();
        const DecodedChart printed = decodeChart(capture.bytes, k9Low);
        EXPECT_EQ(printed.error, "");
        EXPECT_EQ(printed.dotCount(), 0) << c.message;
        EXPECT_TRUE(calls.empty()) << c.message;
        EXPECT_EQ(reportedErrors().size(), 1u) << c.message;
    }
}

TEST_F(TimeWindowTest, OutOfMemoryForALabelSkipsOnlyThatLabel) {
    SC_Window *w = make9Low(4.0, 2, countLabel);
    sc::failAllocationAfter(1);  // the queue item of the label at row 0
    EXPECT_EQ(runBands(1, w->next), (std::vector<Queued>{{4, "A1"}}));
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Text(): Out of memory."});
    EXPECT_EQ(timeOf(w)->labelCount, 2u);
    const Ticks ticks = closeAndReadTicks(w, k9Low);
    EXPECT_EQ(ticks.major, (std::set<long>{0, 4, 8, 12}));
}

}  // namespace
