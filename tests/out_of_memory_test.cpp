// Out of memory: every allocation that an operation makes fails in turn. Each
// failure is reported once, with the context of the operation that met it, and
// the chart then goes on working, prints a sound stream and frees everything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

constexpr int16_t kLabelled = SC_TRACE_BORDER | SC_TRACE_GRID | SC_TRACE_LABELS;
constexpr int16_t kNoStatus = -100;  // the operation has no status
constexpr double kWidth = 8.0;

const char *stamp(SC_Window *, double, int32_t count) {
    static char text[16];
    std::snprintf(text, sizeof text, "T%d", static_cast<int>(count));
    return text;
}

// Moves the time base on by exact rows, as SC_AdvanceTime would, and updates.
void advanceRows(double rows) {
    sc::chart.rowPosition += rows;
    sc::chart.currentRow = sc::roundToInt(sc::chart.rowPosition);
    SC_Update();
}

// Windows an operation under test works on; made before it runs.
struct Scene {
    SC_Window *text = nullptr;
    SC_Window *title = nullptr;
    SC_Window *trace = nullptr;
};

struct OpResult {
    int16_t status = kNoStatus;
    SC_Window *window = nullptr;
};

struct Failure {
    int16_t status;       // what the operation stores; kNoStatus: it has none
    const char *context;  // the one report
};

std::vector<Failure> repeat(int n, Failure f) { return std::vector<Failure>(static_cast<size_t>(n), f); }

std::vector<Failure> operator+(std::vector<Failure> a, const std::vector<Failure> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Failure kTraceMemory = {SC_ERR_MEMORY, "SC_AddTraceWindow()"};
const Failure kTitleMemory = {SC_ERR_MEMORY, "SC_AddTitleWindow()"};
const Failure kTextWindowMemory = {SC_ERR_MEMORY, "SC_AddTextWindow()"};
const Failure kSetTitleMemory = {SC_ERR_MEMORY, "SC_Title()"};

// A title window with its text: the window, its detail, its text window and
// that window's detail.
std::vector<Failure> titleWindowFailures(const Failure &outer) {
    return {outer, outer, kTextWindowMemory, kTextWindowMemory};
}

// The chart's first trace: the lanes of the trace points; then window, detail,
// label array and format copy; per label a title window and its text; then the
// refresh of every label by SC_SetTraceRange.
std::vector<Failure> labelledTraceFailures(int labels) {
    std::vector<Failure> f = repeat(5, kTraceMemory);
    for (int i = 0; i < labels; ++i) f = f + titleWindowFailures(kTitleMemory) + repeat(1, kSetTitleMemory);
    return f + repeat(labels, kSetTitleMemory);
}

struct OomCase {
    const char *name;
    bool opensChart;  // the operation opens the chart itself
    void (*setup)(Scene &);
    OpResult (*operation)(const Mode &, Scene &);
    std::vector<Failure> failures;  // one per allocation the operation makes, in order
};

void noSetup(Scene &) {}

void textSetup(Scene &s) {
    int16_t st;
    s.text = SC_AddTextWindow(0.5, 0.25, &st);
}

void titleSetup(Scene &s) {
    int16_t st;
    s.title = SC_AddTitleWindow(0.5, 0.25, 0.05, &st);
    SC_Title(s.title, "old", &st);
}

void labelledTraceSetup(Scene &s) {
    int16_t st;
    s.trace = SC_AddTraceWindow(1.0, 2.0, -1.0, 1.0, kLabelled, &st);
}

void runningSetup(Scene &) { advanceRows(2 * sc::chart.bandRows + 3); }

// A title, a time axis and value labels all queue text at the first band end.
void queuingSetup(Scene &s) {
    int16_t st;
    titleSetup(s);
    SC_AddTimeWindow(0.875, 0.25, 1, 0.05, 2, stamp, &st);
    labelledTraceSetup(s);
}

// The first band is printed; the time axis has ticks due in the last band.
void closingSetup(Scene &s) {
    int16_t st;
    SC_AddTimeWindow(0.875, 0.25, 0, 0.05, 2, stamp, &st);
    titleSetup(s);
    advanceRows(sc::chart.bandRows + 3);
}

std::vector<OomCase> oomCases() {
    return {
        {"SC_Init", true, noSetup,
         [](const Mode &m, Scene &) {
             OpResult r;
             SC_Init(0, m.pins, m.highRes, 1.0, kWidth, 1.0, &r.status);
             return r;
         },
         // The band; then the default label format, which its setter reports.
         {{SC_ERR_MEMORY, "SC_Init()"}, {SC_OK, "SC_SetYLabels()"}}},
        {"SC_SetYLabels", false, noSetup,
         [](const Mode &, Scene &) {
             OpResult r;
             SC_SetYLabels(0.2, "%+.1f", 5.0, &r.status);
             return r;
         },
         {{SC_ERR_MEMORY, "SC_SetYLabels()"}}},
        {"SC_AddTraceWindow with labels", false, noSetup,
         [](const Mode &, Scene &) {
             OpResult r;
             r.window = SC_AddTraceWindow(1.0, 2.0, -1.0, 1.0, kLabelled, &r.status);
             return r;
         },
         labelledTraceFailures(3)},
        {"SC_AddTraceWindow with labels while the chart runs", false, runningSetup,
         [](const Mode &, Scene &) {
             OpResult r;
             r.window = SC_AddTraceWindow(1.0, 2.0, 1.0, -1.0, kLabelled | SC_TRACE_CLIP, &r.status);
             return r;
         },
         labelledTraceFailures(3)},
        {"SC_AddTextWindow", false, noSetup,
         [](const Mode &, Scene &) {
             OpResult r;
             r.window = SC_AddTextWindow(0.5, 0.25, &r.status);
             return r;
         },
         repeat(2, kTextWindowMemory)},
        {"SC_AddTitleWindow", false, noSetup,
         [](const Mode &, Scene &) {
             OpResult r;
             r.window = SC_AddTitleWindow(0.5, 0.25, 0.05, &r.status);
             return r;
         },
         titleWindowFailures(kTitleMemory)},
        {"SC_AddTimeWindow", false, noSetup,
         [](const Mode &, Scene &) {
             OpResult r;
             r.window = SC_AddTimeWindow(0.5, 0.5, 1, 0.05, 2, stamp, &r.status);
             return r;
         },
         titleWindowFailures({SC_ERR_MEMORY, "SC_AddTimeWindow()"})},
        {"SC_AddEventWindow", false, noSetup,
         [](const Mode &, Scene &) {
             OpResult r;
             r.window = SC_AddEventWindow(0.5, 0.25, SC_EVENT_BLOCK, 0, &r.status);
             return r;
         },
         repeat(2, {SC_ERR_MEMORY, "SC_AddEventWindow()"})},
        {"SC_Text", false, textSetup,
         [](const Mode &, Scene &s) {
             OpResult r;
             SC_Text(s.text, "queued", &r.status);
             return r;
         },
         repeat(2, {SC_ERR_MEMORY, "SC_Text()"})},
        {"SC_Title replacing a text", false, titleSetup,
         [](const Mode &, Scene &s) {
             OpResult r;
             SC_Title(s.title, "new", &r.status);
             return r;
         },
         {kSetTitleMemory}},
        {"SC_SetTraceRange refreshing labels", false, labelledTraceSetup,
         [](const Mode &, Scene &s) {
             OpResult r;
             SC_SetTraceRange(s.trace, -4.0, 4.0, &r.status);
             return r;
         },
         repeat(3, kSetTitleMemory)},
        {"SC_Update queuing titles, time labels and value labels", false, queuingSetup,
         [](const Mode &, Scene &) {
             advanceRows(sc::chart.bandRows);
             return OpResult{};
         },
         // Two blocks per queued text, the item and its copy; the count of texts
         // depends on the mode and is taken from the run without failures.
         {}},
        {"SC_Close laying out the last band's labels", false, closingSetup,
         [](const Mode &, Scene &) {
             SC_Close();
             return OpResult{};
         },
         {}},
    };
}

class OutOfMemory : public ChartTest {
protected:
    // A new chart starts where the last one left the time base: start each run
    // at row 0 so that it allocates as the counting run did.
    void start(const OomCase &c, const Mode &mode) {
        sc::chart.rowPosition = 0.0;
        sc::chart.currentRow = 0;
        if (!c.opensChart) open(mode, kWidth);
    }

    // Windows of every kind after the failure, data across band ends, then the
    // printed stream must decode with something drawn in every new window.
    void expectChartKeepsWorking(const Mode &mode) {
        if (!sc::chartOpen()) {
            capture.bytes.clear();  // a chart that never opened printed only a reset
            open(mode, kWidth);
        }
        if (!sc::chart.labelFormat) {
            // SC_Init could not copy its default format: labelled windows need one set again.
            SC_SetYLabels(0.1388888888888889, "%+0.2f", 11.0, &status);
            ASSERT_EQ(status, SC_OK);
        }
        reportedErrors().clear();
        int16_t s[7];
        SC_Window *trace = SC_AddTraceWindow(4.0, 1.0, -1.0, 1.0, kLabelled, &s[0]);
        SC_Window *text = SC_AddTextWindow(5.25, 0.25, &s[1]);
        SC_Window *title = SC_AddTitleWindow(5.75, 0.25, 0.05, &s[2]);
        SC_Title(title, "GO", &s[3]);
        SC_Window *time = SC_AddTimeWindow(6.25, 0.5, 1, 0.1, 2, stamp, &s[4]);
        SC_Window *event = SC_AddEventWindow(7.0, 0.25, SC_EVENT_BLOCK, 0, &s[5]);
        SC_Text(text, "OK", &s[6]);
        for (int16_t code : s) ASSERT_EQ(code, SC_OK);
        ASSERT_TRUE(trace && text && title && time && event);
        struct Strip {
            const char *name;
            int low, high;
        };
        const Strip strips[] = {{"trace", trace->lowColumn, trace->highColumn},
                                {"text", text->lowColumn, text->highColumn},
                                {"title", title->lowColumn, title->highColumn},
                                {"time", time->lowColumn, time->highColumn},
                                {"event", event->lowColumn, event->highColumn}};
        const int rows = 3 * sc::chart.bandRows;
        for (int i = 0; i < rows; ++i) {
            SC_Trace(trace, std::sin(i / 3.0), &s[0]);
            SC_Event(event, (i / 4) % 2, &s[1]);
            ASSERT_EQ(s[0], SC_OK);
            ASSERT_EQ(s[1], SC_OK);
            advanceRows(1);
        }
        EXPECT_TRUE(reportedErrors().empty()) << reportedErrors().front();
        SC_Close();
        EXPECT_EQ(sc::liveBlocks(), liveAtStart) << "blocks left after SC_Close";
        const DecodedChart printed = decodeChart(capture.bytes, mode);
        ASSERT_EQ(printed.error, "");
        EXPECT_GE(printed.bands.size(), 4u);
        for (const Strip &strip : strips) {
            long dots = 0;
            for (long r = 0; r < static_cast<long>(printed.bands.size()) * printed.bandRows; ++r)
                for (int c = strip.low; c <= strip.high; ++c) dots += printed.dot(r, c);
            EXPECT_GT(dots, 0) << "nothing drawn in the new " << strip.name << " window";
        }
    }

    // Runs the operation once after its setup; counts the allocations it made.
    long countAllocations(const OomCase &c, const Mode &mode) {
        Scene scene;
        start(c, mode);
        c.setup(scene);
        reportedErrors().clear();
        const long before = sc::allocationCount();
        const OpResult r = c.operation(mode, scene);
        const long made = sc::allocationCount() - before;
        EXPECT_TRUE(r.status == SC_OK || r.status == kNoStatus) << r.status;
        EXPECT_TRUE(reportedErrors().empty()) << reportedErrors().front();
        if (sc::chartOpen()) SC_Close();
        EXPECT_EQ(sc::liveBlocks(), liveAtStart);
        return made;
    }
};

TEST_F(OutOfMemory, EveryAllocationOfEveryOperationFailsInTurn) {
    for (const Mode &mode : kAllModes) {
        for (const OomCase &c : oomCases()) {
            const long made = countAllocations(c, mode);
            std::vector<Failure> failures = c.failures;
            if (failures.empty()) {
                // Renderers' queued texts: every one is an SC_Text of its own.
                EXPECT_GT(made, 0) << c.name;
                EXPECT_EQ(made % 2, 0) << c.name;
                failures = repeat(static_cast<int>(made), {kNoStatus, "SC_Text()"});
            }
            ASSERT_EQ(made, static_cast<long>(failures.size())) << mode.name << ", " << c.name;
            for (long k = 1; k <= made; ++k) {
                const Failure &want = failures[static_cast<size_t>(k - 1)];
                SCOPED_TRACE(std::string(mode.name) + ", " + c.name + ", allocation " + std::to_string(k));
                capture.bytes.clear();
                Scene scene;
                start(c, mode);
                c.setup(scene);
                reportedErrors().clear();
                sc::failAllocationAfter(k);
                const OpResult r = c.operation(mode, scene);
                sc::failAllocationAfter(0);
                EXPECT_EQ(r.status, want.status);
                EXPECT_EQ(r.window, nullptr);
                EXPECT_EQ(reportedErrors(),
                          std::vector<std::string>{std::string(want.context) + ": Out of memory."});
                if (!sc::chartOpen() && !c.opensChart) {
                    // The operation closed the chart: what it printed must be sound.
                    EXPECT_EQ(decodeChart(capture.bytes, mode).error, "");
                    EXPECT_EQ(sc::liveBlocks(), liveAtStart);
                }
                expectChartKeepsWorking(mode);
            }
        }
    }
}

}  // namespace
