// The window list and its geometry, the time base, the band cycle and SC_Close.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

// Drives the chart through its public calls and checks both the internal chart state and the exact
// bytes that reach the capture. SC_AdvanceTime only moves the row position; SC_Update then draws
// the windows and prints each band that has been filled, and SC_Close prints the last band and
// ends the job. The BandCycle tests follow that sequence on several printer modes, with the event
// renderer wrapped so that its passes can be counted. The WindowList tests use a fixed 816-column
// chart to check how windows are placed, linked, limited and released.
const std::vector<uint8_t> kReset = {0x1B, 0x40, 0x1B, 0x55, 0x01, 0x1B, 0x39, 0x1B, 0x4F};

// Halves round towards positive infinity, so -1.5 gives -1 where rounding away from zero would
// give -2. The -1.5000000005 row shows a small tolerance: a value that close below a half still
// counts as the half, while -1.6 goes to -2. Values outside 16 bits stop at the limits, and NaN
// becomes 0.
TEST(RoundToInt, HalvesGoUpAndTheRangeSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        int16_t expected;
    } cases[] = {
        {0.0, 0},         {0.5, 1},         {-0.5, 0},        {-0.51, -1},     {7.49, 7},
        {2.5, 3},         {2.49, 2},        {-0.4, 0},        {-1.5, -1},      {-1.6, -2},
        {-1.5000000005, -1}, {32766.5, 32767}, {32767.4, 32767}, {40000.0, 32767}, {1e300, 32767},
        {inf, 32767},     {-32768.4, -32768}, {-40000.0, -32768}, {-inf, -32768}, {std::nan(""), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(sc::roundToInt(c.x), c.expected) << c.x;
}

// Counts the passes of the event renderer while keeping its work.
int renderPasses = 0;
// Holds the real renderer while the table entry points at countingRender. It must be set before a
// window is drawn, because countingRender calls through it without a null check.
void (*eventRender)(sc::DetailHeader *) = nullptr;
void countingRender(sc::DetailHeader *d) {
    ++renderPasses;
    eventRender(d);
}

class BandCycle : public ChartTest {
protected:
    void SetUp() override {
        ChartTest::SetUp();
        eventRender = sc::windowKindOps(sc::SC_EVENT)->render;
        // The entry belongs to the library's table rather than to one chart, so TearDown puts the
        // saved pointer back; otherwise later tests would keep counting here.
        sc::windowKindOps(sc::SC_EVENT)->render = countingRender;
        renderPasses = 0;
    }
    void TearDown() override {
        sc::windowKindOps(sc::SC_EVENT)->render = eventRender;
        ChartTest::TearDown();
    }
    // Flushes first, so bytes still buffered in the port are part of the count.
    size_t bytesNow() {
        sc::portFlush();
        return capture.bytes.size();
    }
};

// At 72 rows a second, 0.1 s puts the position at 7.2 and the current row at 7. Each bad step must
// leave both unchanged. Infinity is positive and would pass a plain greater-than-zero test, yet it
// has to be ignored as well.
TEST_F(BandCycle, AdvanceIgnoresStepsThatAreNotPositive) {
    open(k9Low, 8.0);
    SC_AdvanceTime(0.1);
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SC_AdvanceTime(bad);
        EXPECT_DOUBLE_EQ(sc::chart.rowPosition, 7.2) << bad;
        EXPECT_EQ(sc::chart.currentRow, 7);
    }
}

// One second is 72 rows, or 9 bands of 8 rows. A band takes 489 bytes: 5 of header, 480 columns of
// one byte and 4 of trailer. The renderer runs once at each of the 9 band ends and once more for
// the band left open, which makes 10 passes.
TEST_F(BandCycle, OneSecondAtOnceIsNineBandsAndTenPasses) {
    open(k9Low, 8.0);
    SC_AddEventWindow(1.0, 0.5, SC_EVENT_STEP, 0, &status);
    const size_t before = bytesNow();
    SC_AdvanceTime(1.0);
    EXPECT_EQ(sc::chart.rowPosition, 72.0);
    EXPECT_EQ(sc::chart.currentRow, 72);
    EXPECT_EQ(bytesNow(), before);  // advancing prints nothing
    const int flushes = capture.flushes;
    SC_Update();
    EXPECT_EQ(capture.bytes.size() - before, 9 * 489u);  // each band is flushed as it is printed
    EXPECT_EQ(capture.flushes - flushes, 9);
    EXPECT_EQ(renderPasses, 10);
    EXPECT_EQ(sc::chart.rowPosition, 0.0);
    EXPECT_EQ(sc::chart.currentRow, 0);
    EXPECT_EQ(sc::chart.bandPhase, sc::kPhaseRunning);
}

// While the band is open SC_Update draws every trace in one pass and visits
// only the windows that draw then; at band ends it walks the whole list. On
// charts of every kind of window in a random order, made before and while
// the chart runs, posted at random (twice between updates, not at all,
// several bands at once, from the time axis's formatter, gaps, reference
// lines, range labels, with bands held back or not), the stream is the one
// the whole walk at every pass gives.
std::vector<SC_Window *> formatterTraces;
const char *postingFormatter(SC_Window *, double seconds, int32_t count) {
    // Static because the caller receives a pointer into it after the function has returned. The
    // text lasts until the next call overwrites it.
    static std::string label;
    int16_t status;
    // A host's formatter may post: the windows after the axis see the value in this band end.
    if (!formatterTraces.empty()) SC_Trace(formatterTraces[static_cast<size_t>(count) % formatterTraces.size()], 0.3, &status);
    label = std::to_string(count) + ":" + std::to_string(static_cast<int>(seconds));
    return label.c_str();
}

TEST_F(BandCycle, TheOpenBandPassDrawsWhatTheWholeWalkDraws) {
    struct Windows {
        std::vector<SC_Window *> traces, events, texts, titles;
    };
    // Both charts of a comparison must get the same windows, so every choice is drawn from the
    // caller's generator in a fixed order. Adding, removing or reordering a draw changes
    // everything that follows it.
    const auto addWindows = [&](Lcg &random, Windows &made, int count, double width) {
        for (int i = 0; i < count; ++i) {
            // On the 8 inch chart the offset stays between 0.05 and 7.40. The 0.6 inch kept free
            // at the end has room for the tallest window, 0.5 inch.
            const double offset = random.between(5, static_cast<int>(width * 100) - 60) / 100.0;
            const double height = random.between(5, 50) / 100.0;
            switch (random.between(0, 9)) {
            case 0:
                made.events.push_back(SC_AddEventWindow(offset, height, static_cast<int16_t>(random.between(0, 3)),
                                                        static_cast<int16_t>(random.between(-1, 5)), &status));
                break;
            case 1:
                made.texts.push_back(SC_AddTextWindow(offset, 0.1, &status));
                break;
            case 2:
                made.titles.push_back(SC_AddTitleWindow(offset, 0.08, random.between(1, 4) / 2.0, &status));
                SC_Title(made.titles.back(), "CAPTION", &status);
                break;
            case 3:
                SC_AddTimeWindow(offset, 0.2, static_cast<int16_t>(random.between(0, 1)), 0.5, 2, postingFormatter,
                                 &status);
                break;
            default: {
                const int16_t flags = static_cast<int16_t>(random.between(0, 31));
                const double low = random.between(-20, 0) / 10.0;
                // The high limit is at least 0.1 above the low one, so the range is never empty or
                // reversed.
                made.traces.push_back(SC_AddTraceWindow(offset, height, low, low + random.between(1, 30) / 10.0, flags,
                                                        &status));
                if (random.between(0, 3) == 0) SC_AddTraceLevel(made.traces.back(), low + 0.5, &status);
            }
            }
            ASSERT_EQ(status, SC_OK);
        }
    };
    for (const Mode &mode : kAllModes)
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(mode.name) + ", seed " + std::to_string(seed));
            // Builds a whole chart from scratch and returns its bytes. The generator is seeded
            // inside, so two calls with the same mode and seed make the same calls into the
            // library and differ only in the kind of pass used.
            const auto chartOf = [&](bool openBandPass) {
                resetLibrary();
                sc::useOpenBandPass(openBandPass);
                capture.bytes.clear();
                const double width = 8.0;
                open(mode, width);
                Lcg random{seed};
                // Bands held back from the printer, in the second chart of each mode.
                SC_SetLookBehind(static_cast<int16_t>(seed == 2 ? 3 : 0), &status);
                EXPECT_EQ(status, SC_OK);
                SC_SetWholeTextAtClose(static_cast<int16_t>(seed == 2), &status);
                EXPECT_EQ(status, SC_OK);
                Windows made;
                addWindows(random, made, 30, width);
                formatterTraces = made.traces;
                // At most 38 windows are made, 30 at the start and 8 at step 500, so 64 values are
                // enough even if all of them are traces.
                std::vector<double> values(64, 0.0);
                for (int step = 0; step < 1200; ++step) {
                    if (step == 500) addWindows(random, made, 8, width);  // while the chart runs
                    for (size_t i = 0; i < made.traces.size(); ++i) {
                        // Most steps post one value to a trace. Now and then a trace is drawn for
                        // a special count from 0 to 2, which covers updates with no new value and
                        // updates with two.
                        const int posts = random.between(0, 9) == 0 ? random.between(0, 2) : 1;
                        for (int k = 0; k < posts; ++k) {
                            values[i] += random.between(-30, 30) / 100.0;
                            if (random.between(0, 99) == 0) values[i] = random.between(-400, 400) / 100.0;
                            if (random.between(0, 299) == 0) SC_TraceGap(made.traces[i], &status);
                            else SC_Trace(made.traces[i], values[i], &status);
                        }
                    }
                    for (SC_Window *e : made.events)
                        if (random.between(0, 20) == 0) SC_Event(e, static_cast<int16_t>(random.between(0, 1)), &status);
                    for (SC_Window *t : made.texts)
                        if (random.between(0, 150) == 0) SC_Text(t, "TEXT 12", &status);
                    if (!made.traces.empty() && random.between(0, 200) == 0)
                        SC_SetTraceRange(made.traces[static_cast<size_t>(random.between(0, static_cast<int>(made.traces.size()) - 1))],
                                         -3.0, 2.0, &status);
                    SC_Update();
                    const int advance = random.between(0, 99);
                    // A zero step is ignored, so the next SC_Update works on the same row again.
                    // The 0.4 s step crosses several bands at once: on k9Low it is 28.8 rows, more
                    // than three bands of 8.
                    SC_AdvanceTime(advance < 5 ? 0.0 : advance == 99 ? 0.4 : 1.0 / 300.0);
                }
                SC_Close();
                sc::useOpenBandPass(true);
                // SC_Close has ended the chart these windows belonged to, so the pointers must not
                // remain for a formatter of the next chart to post to.
                formatterTraces.clear();
                return capture.bytes;
            };
            const std::vector<uint8_t> walked = chartOf(false);
            // Keeps the comparison from passing on two empty or nearly empty streams.
            EXPECT_GT(walked.size(), 10000u);
            EXPECT_EQ(chartOf(true), walked);
        }
}

// The band ends on the rounded row, not on the exact position. At 23.4 the row is 23 and the
// 24-row band stays open; 0.2 rows later 23.6 rounds to 24 and the band is printed. Subtracting 24
// leaves -0.4, which rounds to row 0, so the fraction carries over and no time is lost.
TEST_F(BandCycle, FractionalRowsRoundIntoTheNextBand) {
    open(k24Low, 2.0);
    sc::chart.rowPosition = 23.4;
    sc::chart.currentRow = sc::roundToInt(23.4);
    EXPECT_EQ(sc::chart.currentRow, 23);
    SC_Update();
    EXPECT_EQ(sc::chart.bandPhase, sc::kPhaseFirst);
    SC_AdvanceTime(0.2 / 180.0);
    EXPECT_EQ(sc::chart.currentRow, 24);
    SC_Update();
    EXPECT_NEAR(sc::chart.rowPosition, -0.4, 1e-9);
    EXPECT_EQ(sc::chart.currentRow, 0);
    EXPECT_EQ(sc::chart.bandPhase, sc::kPhaseRunning);
}

// 3600 s at 180 rows a second is 648000 rows, or 27000 bands of 24. The passes are one for the
// first update, one for each band end and one for the band left open. SC_Close adds the 27001st
// band.
TEST_F(BandCycle, AnHourInOneStepPrintsEveryBand) {
    open(k24Low, 1.0);
    SC_Window *w = SC_AddEventWindow(0.1, 0.5, SC_EVENT_BLOCK, 0, &status);
    SC_Event(w, 1, &status);
    SC_Update();
    SC_AdvanceTime(3600.0);
    EXPECT_EQ(sc::chart.currentRow, 648000);  // the whole hour, not saturated at 16 bits
    SC_Update();
    EXPECT_GE(renderPasses, 1 + 27000 + 1);
    EXPECT_NEAR(sc::chart.rowPosition, 0.0, 1e-6);
    // Read before SC_Close, which releases the windows.
    const int offEdge = w->lowColumn;
    SC_Close();
    const DecodedChart chart = decodeChart(capture.bytes, k24Low);
    ASSERT_EQ(chart.error, "");
    ASSERT_EQ(chart.bands.size(), 27001u);
    // The on block runs through every band of the hour without a gap.
    for (size_t b = 0; b < 27000; b += 997)
        for (int r = 0; r < 24; ++r) ASSERT_TRUE(chart.dot(static_cast<long>(b) * 24 + r, offEdge)) << b;
}

// Each step is one row, so 20 steps fill two bands of 8 and leave 4 rows for the closing band.
TEST_F(BandCycle, EmptyChartStillPrintsBlankBands) {
    open(k9Low, 8.0);
    for (int i = 0; i < 20; ++i) {
        SC_AdvanceTime(1.0 / 72);
        SC_Update();
    }
    SC_Close();
    const DecodedChart chart = decodeChart(capture.bytes, k9Low);
    EXPECT_EQ(chart.error, "");
    EXPECT_EQ(chart.bands.size(), 3u);  // two full bands and the closing one
    EXPECT_EQ(chart.dotCount(), 0);
}

TEST_F(BandCycle, CloseRightAfterInitPrintsOneEmptyBand) {
    open(k9Low, 8.0);
    SC_Close();
    std::vector<uint8_t> expected = kReset;
    // The last two header bytes give the column count, low byte first: 0xE0 + 0x01 * 256 = 480,
    // the number of zero bytes that follow.
    expected.insert(expected.end(), {0x1B, 0x2A, 0x00, 0xE0, 0x01});
    expected.insert(expected.end(), 480, 0);
    expected.insert(expected.end(), {0x1B, 0x4A, 0x18, 0x0D});
    expected.insert(expected.end(), kReset.begin(), kReset.end());
    expected.push_back(0x0C);
    EXPECT_EQ(capture.bytes, expected);
    EXPECT_EQ(capture.jobs, 1);
}

TEST_F(BandCycle, NoChartOpenSendsNothingAndTouchesNothing) {
    SC_Update();
    SC_AdvanceTime(1.0);
    SC_Close();
    EXPECT_EQ(sc::chart.rowPosition, 0.0);
    open(k24High, 4.0);
    SC_AddTraceWindow(0.5, 1.0, -1, 1, SC_TRACE_BORDER | SC_TRACE_GRID, &status);
    SC_Close();
    // Everything called from here on must leave this size unchanged, including the drawing
    // primitives and emitBand, which run with no band and no emitter.
    const size_t closed = capture.bytes.size();
    EXPECT_EQ(sc::chart.band, nullptr);
    EXPECT_EQ(sc::chart.emitter, nullptr);
    EXPECT_EQ(sc::chart.bandRows, 0);
    EXPECT_EQ(sc::chart.bandColumns, 0);
    EXPECT_EQ(sc::chart.windowCount, 0);
    SC_AdvanceTime(5.0);
    SC_Update();
    SC_Close();
    sc::plotDot(0, 0);
    sc::drawLine(0, 0, 30, 30);
    sc::dottedRow(0, 0, 0, 100);
    sc::dottedColumn(0, 0, 0, 100);
    sc::hatchRows(0, 0, 0, 20, 20);
    sc::emitBand();
    sc::portFlush();
    EXPECT_EQ(capture.bytes.size(), closed);
    EXPECT_EQ(capture.jobs, 1);
}

TEST_F(BandCycle, WindowsNeedAnOpenChart) {
    EXPECT_EQ(SC_AddTextWindow(0.5, 0.5, &status), nullptr);
    EXPECT_EQ(status, SC_ERR_PRINTER);
    EXPECT_EQ(SC_AddTraceWindow(0.5, 0.5, -1, 1, 0, &status), nullptr);
    EXPECT_EQ(SC_AddEventWindow(0.5, 0.5, 0, 0, &status), nullptr);
    EXPECT_EQ(SC_AddTitleWindow(0.5, 0.5, 1.0, &status), nullptr);
    EXPECT_EQ(SC_AddTimeWindow(0.5, 0.5, 1, 1.0, 2, nullptr, &status), nullptr);
    EXPECT_EQ(sc::chart.windowCount, 0);
    EXPECT_EQ(reportedErrors().size(), 5u);
    EXPECT_EQ(reportedErrors()[0], "SC_AddTextWindow(): Invalid printer type/resolution.");
}

class WindowList : public ChartTest {
protected:
    void SetUp() override {
        ChartTest::SetUp();
        open(k9High, 6.8);  // 816 columns at 120 per inch
        ASSERT_EQ(sc::chart.bandColumns, 816);
    }
};

// The {0, 0} case fixes the order, since both values are bad and the offset error must win. The
// NaN cases need a test written as "not greater than zero", because NaN also fails a "less than or
// equal" comparison.
TEST_F(WindowList, OffsetAndHeightAreTestedInThatOrder) {
    const struct {
        double offset, height;
        int16_t status;
    } cases[] = {{0, 1, SC_ERR_OFFSET}, {0, 0, SC_ERR_OFFSET},  {-1, 1, SC_ERR_OFFSET},
                 {1, 0, SC_ERR_HEIGHT}, {1, -2, SC_ERR_HEIGHT}, {std::nan(""), 1, SC_ERR_OFFSET},
                 {1, std::nan(""), SC_ERR_HEIGHT}};
    for (const auto &c : cases) {
        // Preset to a value no case expects, so a status left over from the previous case cannot
        // pass.
        status = -1;
        EXPECT_EQ(sc::addWindow(c.offset, c.height, &status), nullptr);
        EXPECT_EQ(status, c.status) << c.offset << " " << c.height;
    }
    EXPECT_EQ(sc::chart.windowCount, 0);
    EXPECT_EQ(sc::chart.firstWindow, nullptr);
    EXPECT_TRUE(reportedErrors().empty());  // addWindow leaves reporting to its caller
}

// The offset is measured down from the last column, 815. Half an inch is 60 columns, giving 755,
// and a height of 120 columns puts the low edge at 635. An offset of only 0.12 columns still moves
// the edge to 814. Huge values stop at -32768 instead of wrapping, and new windows join the end of
// the list.
TEST_F(WindowList, GeometryFromTheHighEdge) {
    SC_Window *a = sc::addWindow(0.5, 1.0, &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(a->highColumn, 755);
    EXPECT_EQ(a->lowColumn, 635);
    EXPECT_EQ(a->kind, 0);
    SC_Window *b = sc::addWindow(0.001, 10.0, &status);
    EXPECT_EQ(b->highColumn, 814);
    EXPECT_EQ(b->lowColumn, -386);  // past column 0: the primitives drop those dots
    SC_Window *c = sc::addWindow(1e30, 1e30, &status);
    EXPECT_EQ(c->highColumn, -32768);
    EXPECT_EQ(c->lowColumn, -32768);
    EXPECT_EQ(sc::chart.firstWindow, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(sc::chart.lastWindow, c);
    EXPECT_EQ(sc::chart.windowCount, 3);
    SC_Update();  // windows without a detail record are skipped
}

// SC_NextOffset is the offset plus the height of the last window added, 0.5 + 1.0 = 1.5, so a host
// can stack windows. A rejected call leaves it alone.
TEST_F(WindowList, NextOffsetFollowsSuccessfulCallsOnly) {
    EXPECT_EQ(SC_NextOffset, 0.0);
    SC_AddTextWindow(0.5, 1.0, &status);
    EXPECT_EQ(SC_NextOffset, 1.5);
    SC_AddTextWindow(2.0, 0.0, &status);
    EXPECT_EQ(status, SC_ERR_HEIGHT);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_AddTextWindow(): Window height must be greater than zero."});
    EXPECT_EQ(SC_NextOffset, 1.5);
}

// When the detail record cannot be allocated, the caller gets nullptr but the window record stays
// linked and counted. Moving rows must pass over it, and freeAllWindows must release it. The
// second release runs on an empty list.
TEST_F(WindowList, InertWindowsAreReleasedWithTheRest) {
    sc::failAllocationAfter(2);  // the window record, then its detail record fails
    EXPECT_EQ(SC_AddEventWindow(1.0, 0.5, 0, 0, &status), nullptr);
    EXPECT_EQ(status, SC_ERR_MEMORY);
    EXPECT_EQ(sc::chart.windowCount, 1);
    EXPECT_EQ(sc::chart.firstWindow->detail, nullptr);
    moveRows(40);
    sc::freeAllWindows();
    EXPECT_EQ(sc::chart.windowCount, 0);
    EXPECT_EQ(sc::chart.lastWindow, nullptr);
    sc::freeAllWindows();
}

// The 32768th window is refused with SC_ERR_MEMORY, and the signed count stays at 32767 instead of
// wrapping to a negative number.
TEST_F(WindowList, CountStopsAtItsSixteenBits) {
    for (int i = 0; i < INT16_MAX; ++i) ASSERT_NE(sc::addWindow(1.0, 0.1, &status), nullptr) << i;
    EXPECT_EQ(sc::addWindow(1.0, 0.1, &status), nullptr);
    EXPECT_EQ(status, SC_ERR_MEMORY);
    EXPECT_EQ(sc::chart.windowCount, INT16_MAX);
}

}  // namespace
