// Opening a chart over an open one, a rejected SC_Init, and host callbacks
// that leave by longjmp: the chart ends cleanly and later calls work again.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

class Lifecycle : public ChartTest {
protected:
    // A small chart with a window of each kind that keeps data, fed for three bands.
    void runChart() {
        int16_t s;
        SC_Window *trace = SC_AddTraceWindow(0.2, 0.5, -1.0, 1.0, SC_TRACE_BORDER | SC_TRACE_GRID, &s);
        SC_Window *event = SC_AddEventWindow(SC_NextOffset + 0.1, 0.2, SC_EVENT_BLOCK, 2, &s);
        SC_Window *text = SC_AddTextWindow(SC_NextOffset + 0.1, 0.2, &s);
        ASSERT_EQ(s, SC_OK);
        SC_Text(text, "Hi", &s);
        for (int i = 0; i < 20; ++i) {
            SC_Trace(trace, (i % 5) / 5.0, &s);
            SC_Event(event, i / 4 % 2, &s);
            SC_Update();
            SC_AdvanceTime(1.0 / 72);
        }
    }
};

TEST_F(Lifecycle, InitOnAnOpenChartFirstEndsItAsCloseWould) {
    // The same two charts, once with SC_Close between them and once without.
    std::vector<uint8_t> streams[2];
    for (int withClose = 0; withClose < 2; ++withClose) {
        resetLibrary();
        capture.bytes.clear();
        open(k9Low, 2.0);
        runChart();
        if (withClose) SC_Close();
        const long liveBefore = sc::liveBlocks();
        open(k9Low, 1.0);
        EXPECT_EQ(sc::chart.windowCount, 0);
        EXPECT_EQ(SC_NextOffset, 0.0);
        if (!withClose) {
            EXPECT_LT(sc::liveBlocks(), liveBefore) << "the first chart's windows are released";
        }
        runChart();
        SC_Close();
        EXPECT_EQ(sc::liveBlocks(), liveAtStart);
        streams[withClose] = capture.bytes;
    }
    EXPECT_EQ(streams[0], streams[1]);
    // Both charts are there: the first ends with its reset and form feed.
    const std::vector<uint8_t> &bytes = streams[0];
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x0C), 2);
    EXPECT_EQ(bytes.back(), 0x0C);
}

TEST_F(Lifecycle, RejectedInitOnAnOpenChartLeavesNoChart) {
    const struct {
        char pins;
        double width;
        int16_t code;
    } cases[] = {{7, 8.0, SC_ERR_PRINTER}, {24, -1.0, SC_ERR_PAPER}, {24, 8.0, SC_ERR_MEMORY}};
    for (const auto &c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.code));
        resetLibrary();
        capture.bytes.clear();
        open(k24Low, 8.0);
        runChart();
        if (c.code == SC_ERR_MEMORY) sc::failAllocationAfter(1);  // the new band
        int16_t s = -1;
        SC_Init(0, c.pins, 0, 1.0, c.width, 1.0, &s);
        sc::failAllocationAfter(0);
        EXPECT_EQ(s, c.code);
        EXPECT_FALSE(sc::chartOpen());
        EXPECT_EQ(sc::liveBlocks(), liveAtStart);
        // Later calls are harmless: nothing drawn, nothing printed, nothing held.
        const size_t printed = capture.bytes.size();
        SC_AdvanceTime(1.0);
        SC_Update();
        EXPECT_EQ(SC_AddEventWindow(0.1, 0.1, 0, 0, &s), nullptr);
        SC_Update();
        SC_Close();
        EXPECT_EQ(capture.bytes.size(), printed);
        EXPECT_EQ(sc::liveBlocks(), liveAtStart);
        // The open chart was printed to its end before the new one was tried.
        const DecodedChart first = decodeChart(
            std::vector<uint8_t>(capture.bytes.begin(), capture.bytes.end() - 9),  // the new chart's reset
            k24Low);
        EXPECT_EQ(first.error, "");
        EXPECT_GT(first.dotCount(), 0);
    }
}

std::jmp_buf escape;

int16_t jumpOut(const char *message) {
    recordError(message);
    std::longjmp(escape, 1);
}

// Leaves once; the label of the same tick is asked for again afterwards.
bool formatterJumped = false;
const char *jumpOutOfFormatter(SC_Window *, double, int32_t) {
    if (formatterJumped) return "L";
    formatterJumped = true;
    std::longjmp(escape, 1);
}

enum Where { kErrorHandler, kFormatter };

// The host's side: a library call whose callback leaves by longjmp back here.
// True when it did. Nothing of this frame is used after the jump.
bool callbackLeftByLongjmp(Where where) {
    if (setjmp(escape) != 0) return true;
    int16_t s;
    if (where == kErrorHandler) SC_Event(nullptr, 1, &s);
    SC_AdvanceTime(10.0 / 72);
    SC_Update();  // the formatter is called at the end of the first band
    return false;
}

TEST_F(Lifecycle, CallbackThatLeavesByLongjmpAbandonsOnlyItsCall) {
    for (Where where : {kErrorHandler, kFormatter}) {
        SCOPED_TRACE(where == kErrorHandler ? "error handler" : "formatter");
        resetLibrary();
        capture.bytes.clear();
        formatterJumped = false;
        open(k9Low, 2.0);
        int16_t s;
        SC_Window *event = SC_AddEventWindow(0.1, 0.2, SC_EVENT_STEP, 0, &s);
        SC_Window *traces[2] = {SC_AddTraceWindow(1.0, 0.2, -1.0, 1.0, 0, &s),
                                SC_AddTraceWindow(1.5, 0.2, -1.0, 1.0, 0, &s)};
        SC_AddTimeWindow(0.5, 0.4, 1, 0.5, 2, where == kFormatter ? jumpOutOfFormatter : nullptr, &s);
        SC_Update();
        SC_SetErrorHandler(jumpOut);
        ASSERT_TRUE(callbackLeftByLongjmp(where));
        SC_SetErrorHandler(recordError);
        const int onColumn = event->highColumn;
        SC_Event(event, 1, &s);
        // Posted where the abandoned call found the time base, not at the tick's row.
        const long posted = where == kFormatter ? 10 : 0;
        EXPECT_NEAR(sc::chart.rowPosition, posted, 1e-9);
        EXPECT_EQ(static_cast<sc::EventDetail *>(event->detail)->toRow, posted);
        const double values[2] = {0.5, -0.5};
        SC_TraceValues(traces, values, 2, &s);
        EXPECT_EQ(s, SC_OK);
        for (SC_Window *trace : traces)
            EXPECT_EQ(sc::pointsOf(static_cast<sc::TraceDetail *>(trace->detail)).latestRow, posted);
        SC_AdvanceTime(30.0 / 72);
        SC_Update();
        EXPECT_LT(sc::chart.currentRow, 8) << "SC_Update went through every band";
        SC_Close();
        EXPECT_FALSE(sc::chartOpen());
        EXPECT_EQ(sc::liveBlocks(), liveAtStart);
        const DecodedChart chart = decodeChart(capture.bytes, k9Low);
        EXPECT_EQ(chart.error, "");
        EXPECT_EQ(chart.bands.size(), where == kFormatter ? 6u : 4u);  // every row up to the end, then the last
        EXPECT_TRUE(chart.dot(posted + 25, onColumn)) << "the on level after the longjmp";

        // The next chart starts clean: its updates and close work.
        capture.bytes.clear();
        open(k9Low, 2.0);
        EXPECT_EQ(sc::chart.callbackDepth, 0);
        SC_AdvanceTime(16.0 / 72);
        SC_Update();
        SC_Close();
        EXPECT_EQ(decodeChart(capture.bytes, k9Low).bands.size(), 3u);
    }
}

// Called from a callback that is still running, the calls that would end the
// chart under the operation that called out are refused or do nothing.
int16_t initFromHandler(const char *message) {
    recordError(message);
    static bool inner = false;  // SC_Init reports through this handler too
    if (inner) return 0;
    inner = true;
    int16_t s = -1;
    SC_Init(0, 9, 0, 1.0, 2.0, 1.0, &s);
    recordError(("inner status " + std::to_string(s)).c_str());
    inner = false;
    return 0;
}

TEST_F(Lifecycle, InitFromARunningCallbackIsRefusedWhileAChartIsOpen) {
    open(k9Low, 2.0);
    int16_t s;
    SC_Window *event = SC_AddEventWindow(0.1, 0.2, SC_EVENT_STEP, 0, &s);
    SC_SetErrorHandler(initFromHandler);
    SC_Trace(event, 1.0, &s);
    SC_SetErrorHandler(recordError);
    EXPECT_EQ(s, SC_ERR_WINDOW_TYPE);
    EXPECT_EQ(reportedErrors(), (std::vector<std::string>{"SC_Trace(): Incorrect window type for this function.",
                                                          "SC_Init(): Not allowed while a callback is running.",
                                                          "inner status 13"}));
    EXPECT_TRUE(sc::chartOpen());
    EXPECT_EQ(sc::chart.firstWindow, event);
    SC_Close();
}

}  // namespace
