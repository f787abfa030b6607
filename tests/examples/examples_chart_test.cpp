// The example programs' layouts, queued texts, signals and time stamps, run in
// a test host on a captured port.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "example_common.h"
#include "multitrace_chart.h"
#include "showcase_chart.h"

namespace {

using sctest::ChartTest;

struct Placement {
    int16_t kind;
    double offset;  // inches from the top edge
    double end;
};

// The windows the layout added itself, in creation order; the windows that
// trace, time and title windows create for their labels are left out.
std::vector<SC_Window *> laidOutWindows() {
    std::set<SC_Window *> owned;
    for (SC_Window *w = sc::chart.firstWindow; w; w = w->next) {
        if (w->kind == sc::SC_TIME) owned.insert(static_cast<sc::TimeDetail *>(w->detail)->labelWindow);
        if (w->kind == sc::SC_TITLE) owned.insert(static_cast<sc::TitleDetail *>(w->detail)->textWindow);
        if (w->kind == sc::SC_TRACE) {
            auto *trace = static_cast<sc::TraceDetail *>(w->detail);
            for (SC_Window **label = trace->labels; label && *label; ++label) owned.insert(*label);
        }
    }
    std::vector<SC_Window *> windows;
    for (SC_Window *w = sc::chart.firstWindow; w; w = w->next)
        if (!owned.count(w)) windows.push_back(w);
    return windows;
}

// A window lies at `offset` to `end` when its columns are the ones those
// offsets give, truncated: its high column by up to one, its low column,
// measured from the high one, by up to two.
void expectPlacement(const SC_Window *w, const Placement &p, int index) {
    const double perInch = sc::chart.columnsPerUnit;
    const double high = sc::chart.bandColumns - p.offset * perInch - 1;
    const double low = high - (p.end - p.offset) * perInch;
    constexpr double kTableRounding = 0.01;  // the offsets are given to 1e-6 inch
    EXPECT_EQ(w->kind, p.kind) << "window " << index;
    EXPECT_LE(w->highColumn, high + kTableRounding) << "window " << index << " offset " << p.offset;
    EXPECT_GT(w->highColumn, high - 1 - kTableRounding) << "window " << index << " offset " << p.offset;
    EXPECT_LE(w->lowColumn, low + kTableRounding) << "window " << index << " end " << p.end;
    EXPECT_GT(w->lowColumn, low - 2 - kTableRounding) << "window " << index << " end " << p.end;
}

std::string queuedText(const SC_Window *w) {
    const auto *text = static_cast<const sc::TextDetail *>(w->detail);
    return text && text->firstItem ? text->firstItem->text : "";
}

using ShowcaseTest = ChartTest;

TEST_F(ShowcaseTest, WindowsLieWhereTheTableSays) {
    using sc::SC_EVENT, sc::SC_TEXT, sc::SC_TIME, sc::SC_TRACE;
    constexpr Placement kLayout[] = {
        {SC_TEXT, 0.500000, 0.694444},  {SC_TIME, 0.819444, 1.097222},  {SC_TEXT, 1.222222, 1.361111},
        {SC_TRACE, 1.486111, 2.486111}, {SC_TEXT, 2.611111, 2.750000},  {SC_TRACE, 2.875000, 3.875000},
        {SC_TEXT, 4.000000, 4.138889},  {SC_TRACE, 4.263889, 5.263889}, {SC_TEXT, 5.388889, 5.527778},
        {SC_EVENT, 5.652778, 5.777778}, {SC_EVENT, 5.902778, 6.027778}, {SC_EVENT, 6.152778, 6.277778},
        {SC_TIME, 6.402778, 6.680556},  {SC_TEXT, 6.930556, 7.097222},  {SC_TEXT, 7.222222, 7.388889},
        {SC_TEXT, 7.513889, 7.652778},  {SC_TEXT, 7.777778, 7.888889},
    };
    for (const sctest::Mode &mode : sctest::kAllModes) {
        SCOPED_TRACE(mode.name);
        open(mode, 8.5);
        ShowcaseWindows windows;
        addShowcaseWindows(&windows, &status);
        EXPECT_EQ(status, SC_OK);
        EXPECT_NEAR(SC_NextOffset, 7.888889, 1e-6);
        const std::vector<SC_Window *> laid = laidOutWindows();
        ASSERT_EQ(laid.size(), std::size(kLayout));
        for (size_t i = 0; i < laid.size(); ++i)
            expectPlacement(laid[i], kLayout[i], static_cast<int>(i + 1));

        // The handles the program keeps are the windows of rows 1, 3 to 12 and 14 to 17.
        const SC_Window *kept[] = {windows.title,           windows.traceCaption[0], windows.trace[0],
                                   windows.traceCaption[1], windows.trace[1],        windows.traceCaption[2],
                                   windows.trace[2],        windows.eventCaption,    windows.event[0],
                                   windows.event[1],        windows.event[2],        windows.characterLine,
                                   windows.fontSample[0],   windows.fontSample[1],   windows.fontSample[2]};
        const int rows[] = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17};
        for (size_t i = 0; i < std::size(kept); ++i)
            EXPECT_EQ(kept[i], laid[rows[i] - 1]) << "row " << rows[i];

        const int expectedFlags[] = {7, 7, 15};
        const int expectedStyles[][2] = {{SC_EVENT_STEP, 0}, {SC_EVENT_EDGES, 0}, {SC_EVENT_BLOCK, 4}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<sc::TraceDetail *>(windows.trace[i]->detail)->flags, expectedFlags[i]);
            const auto *event = static_cast<sc::EventDetail *>(windows.event[i]->detail);
            EXPECT_EQ(event->style, expectedStyles[i][0]);
            EXPECT_EQ(event->spacing, expectedStyles[i][1]);
        }
        SC_Close();
        sctest::resetLibrary();
        sc::portCapture(0, &capture);
    }
}

TEST_F(ShowcaseTest, TextsGoToTheirWindows) {
    open(sctest::k24Low, 8.5);
    ShowcaseWindows windows;
    addShowcaseWindows(&windows, &status);
    queueShowcaseTexts(windows, "24 PIN LOW RES", &status);
    EXPECT_EQ(status, SC_OK);

    // The character line reuses the title's buffer: the queued title must be a copy.
    EXPECT_EQ(queuedText(windows.title), "STRIP CHART LIBRARY EXAMPLES [24 PIN LOW RES]");
    EXPECT_EQ(queuedText(windows.traceCaption[0]), "Trace Window with gain ranging:");
    EXPECT_EQ(queuedText(windows.traceCaption[1]), "Trace Window with no clipping:");
    EXPECT_EQ(queuedText(windows.traceCaption[2]), "Trace Window with clipping:");
    EXPECT_EQ(queuedText(windows.eventCaption), "Event Windows:");
    std::string everyCharacter;
    for (int code = 33; code <= 127; ++code) everyCharacter += static_cast<char>(code);
    EXPECT_EQ(queuedText(windows.characterLine), everyCharacter);
    EXPECT_EQ(everyCharacter.size(), 95u);
    for (const SC_Window *sample : windows.fontSample)
        EXPECT_EQ(queuedText(sample), "Text Window: Scalable fonts");
    EXPECT_TRUE(sctest::reportedErrors().empty());
}

using MultiTraceTest = ChartTest;

TEST_F(MultiTraceTest, TracesShareTheWidthLeftByTitleAndTimeAxis) {
    struct Case {
        double width;
        int16_t traces;
        std::vector<double> traceOffsets;
        double traceHeight;
    };
    const Case kCases[] = {
        {8.0, 4, {0.819444, 2.475694, 4.131944, 5.788194}, 1.53125},
        {8.0, 1, {0.819444}, 6.5},  // one trace: the width less 1.5
        {4.0, 7, {0.819444, 1.194444, 1.569444, 1.944444, 2.319444, 2.694444, 3.069444}, 0.25},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.traces) + " traces");
        open(sctest::k24High, c.width);
        std::vector<SC_Window *> traces(static_cast<size_t>(c.traces));
        SC_Window *title = addMultiTraceWindows(c.width, c.traces, traces.data(), &status);
        EXPECT_EQ(status, SC_OK);

        const std::vector<SC_Window *> laid = laidOutWindows();
        ASSERT_EQ(laid.size(), static_cast<size_t>(c.traces) + 2);
        EXPECT_EQ(laid.front(), title);
        expectPlacement(title, {sc::SC_TEXT, 0.5, 0.694444}, 1);
        for (int16_t i = 0; i < c.traces; ++i) {
            const double offset = c.traceOffsets[static_cast<size_t>(i)];
            EXPECT_EQ(laid[static_cast<size_t>(i) + 1], traces[static_cast<size_t>(i)]);
            expectPlacement(traces[static_cast<size_t>(i)], {sc::SC_TRACE, offset, offset + c.traceHeight},
                            i + 2);
            EXPECT_EQ(static_cast<sc::TraceDetail *>(traces[static_cast<size_t>(i)]->detail)->flags, 3);
        }
        // The time axis ends 5/18 inch short of the paper width.
        expectPlacement(laid.back(), {sc::SC_TIME, c.width - 10.0 / 18.0, c.width - 5.0 / 18.0},
                        c.traces + 2);
        EXPECT_NEAR(SC_NextOffset, c.width - 5.0 / 18.0, 1e-9);
        SC_Close();
        sctest::resetLibrary();
        sc::portCapture(0, &capture);
    }
}

TEST(MultiTraceSignals, EightSignalsRepeatFromTraceEight) {
    // At 1/8 second the 2-per-second sine is at its crest; the envelope of
    // traces 4 to 7 is then cos(pi / 8).
    EXPECT_NEAR(testSignal(0, 0.125), 1.0, 1e-6);
    EXPECT_NEAR(testSignal(1, 0.125), 0.0, 1e-4);
    EXPECT_NEAR(testSignal(2, 1.0 / 32.0), 1.0, 1e-6);
    EXPECT_NEAR(testSignal(3, 1.0 / 64.0), 1.0, 1e-6);
    EXPECT_NEAR(testSignal(4, 0.125), 0.9238795, 1e-5);
    EXPECT_NEAR(testSignal(7, 1.0 / 64.0), std::cos(3.1416 / 64.0), 1e-6);
    // Pi is 3.1416, so the sine is not quite back to 0 after a whole second.
    EXPECT_DOUBLE_EQ(testSignal(0, 1.0), std::sin(4.0 * 3.1416));
    for (double t = 0.0; t < 3.0; t += 0.01) {
        for (int16_t i = 0; i < 8; ++i) {
            EXPECT_EQ(testSignal(i + 8, t), testSignal(i, t));
            EXPECT_EQ(testSignal(i + 24, t), testSignal(i, t));
            EXPECT_LE(std::fabs(testSignal(i, t)), 1.0);
        }
    }
}

TEST(TimeStamps, MinutesAndHoursAreTakenOffTheSeconds) {
    struct Case {
        double seconds;
        int32_t count;
        const char *stamp;
        const char *withCount;
    };
    constexpr Case kCases[] = {
        {0.0, 0, "00:00:00.00", "00:00:00.00 (0)"},
        {2.0, 1, "00:00:02.00", "00:00:02.00 (1)"},
        {62.0, 31, "00:01:02.00", "00:01:02.00 (31)"},
        {3600.0, 1800, "01:00:00.00", "01:00:00.00 (1800)"},
        {3723.5, 70000, "01:02:03.50", "01:02:03.50 (70000)"},
    };
    for (const Case &c : kCases) {
        EXPECT_STREQ(timeStamp(nullptr, c.seconds, c.count), c.stamp);
        EXPECT_STREQ(timeStampWithCount(nullptr, c.seconds, c.count), c.withCount);
    }
}

TEST(ShowcaseSignal, HalfAmplitudeTwoPeriodsPerSecond) {
    EXPECT_EQ(showcaseSignal(0.0), 0.0);
    EXPECT_NEAR(showcaseSignal(0.125), 0.5, 1e-6);
    EXPECT_NEAR(showcaseSignal(0.375), -0.5, 1e-6);
    EXPECT_NEAR(showcaseSignal(0.625), 0.5, 1e-5);
}

// The free-memory report counts what the library holds: equal figures around
// a chart that gave everything back, different ones while it holds a block.
class FreeMemory : public ChartTest {
protected:
    static std::string report() {
        testing::internal::CaptureStdout();
        printFreeMemory();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(FreeMemory, EqualAfterAClosedChartDifferentWhileBlocksAreHeld) {
    const std::string before = report();
    ASSERT_TRUE(before.starts_with("Free memory: ")) << before;
    open(sctest::k24High, 8.0);
    int16_t s;
    SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, SC_TRACE_GRID | SC_TRACE_LABELS, &s);
    ASSERT_EQ(s, SC_OK);
    EXPECT_NE(report(), before) << "the open chart's blocks are counted";
    SC_Close();
    EXPECT_EQ(report(), before);
    // A deliberate leak of one block shows; given back, the figures agree again.
    void *leaked = sc::allocZeroed(1);
    ASSERT_NE(leaked, nullptr);
    EXPECT_NE(report(), before);
    sc::releaseBlock(leaked);
    EXPECT_EQ(report(), before);
}

}  // namespace
