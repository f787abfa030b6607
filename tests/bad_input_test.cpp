// Bad input and misuse: numbers out of every range, null pointers, handles of
// the wrong kind, huge texts, broken label formats and calls out of order. Each
// case gets its status and report, and the chart then runs across band ends,
// closes with nothing left allocated and prints a stream that decodes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kHuge = 1e300;
constexpr double kTiny = 1e-300;
constexpr int16_t kLabelled = SC_TRACE_BORDER | SC_TRACE_GRID | SC_TRACE_LABELS;
// Compared with EXPECT_EQ, so it must be the very double the library holds, not a rounded one.
constexpr double kDefaultLabelHeight = 0.1388888888888889;

// A label formatter is a plain function without a context pointer, so the counts it receives are
// kept in static storage. SetUp() clears them once per test; a test that opens several charts and
// looks at the counts clears them again for each.
std::vector<int32_t> &stampCounts() {
    static std::vector<int32_t> counts;
    return counts;
}

const char *stamp(SC_Window *, double, int32_t count) {
    // Static, so the text outlives the call; the next call overwrites it. The longest 32-bit
    // number needs 11 characters and the NUL, so 16 are enough.
    static char text[16];
    stampCounts().push_back(count);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(count));
    return text;
}

// The same for a second time axis.
std::vector<int32_t> &otherStampCounts() {
    // SetUp() does not clear this list. A test that reads it must clear it first, or it sees the
    // counts of an earlier test.
    static std::vector<int32_t> counts;
    return counts;
}

const char *otherStamp(SC_Window *, double, int32_t count) {
    otherStampCounts().push_back(count);
    return "N";
}

// Numbers for the traces of failing cases: std::to_string shows 1e-300 as 0.
std::string num(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

void advanceRows(double rows) {
    // Moves the time base by hand instead of through SC_AdvanceTime, so a step is an exact number
    // of rows whatever the paper speed. `currentRow` has to stay the rounded `rowPosition`, the
    // relation the SC_AdvanceTime test checks.
    sc::chart.rowPosition += rows;
    sc::chart.currentRow = sc::roundToInt(sc::chart.rowPosition);
    SC_Update();
}

std::string megabyteText() {
    std::string s(1 << 20, ' ');
    // The values run from 1 to 255 and start over, so the first 255 characters hold each value
    // once, and without a NUL the C string is as long as the whole megabyte.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(1 + i % 255);  // every byte but NUL
    return s;
}

// The cast is unchecked: `w` must be a text window, or the inner text window of a title or time
// window.
const sc::TextDetail *textOf(const SC_Window *w) { return static_cast<const sc::TextDetail *>(w->detail); }

size_t queuedItems(const SC_Window *w) {
    size_t n = 0;
    for (const sc::TextItem *item = textOf(w)->firstItem; item; item = item->next) ++n;
    return n;
}

// Dots of the decoded chart within columns [low, high]; with `outside`, those beyond them.
long dotsIn(const DecodedChart &d, int low, int high, bool outside = false) {
    long n = 0;
    for (long r = 0; r < static_cast<long>(d.bands.size()) * d.bandRows; ++r)
        for (int c = 0; c < d.columns; ++c)
            if ((c >= low && c <= high) != outside) n += d.dot(r, c);
    return n;
}

// One window of every kind, for the handle tables.
struct Windows {
    SC_Window *trace, *text, *title, *time, *event;
};

// The failure traces show a handle as its number in this order, Trace as 0 and Null as 1.
enum class Handle { Trace, Null, Text, Title, Time, Event };

// Lets a table name its handle before the windows exist, as each case opens a new chart with new
// windows.
SC_Window *pick(const Windows &w, Handle h) {
    switch (h) {
        case Handle::Trace:
            return w.trace;
        case Handle::Null:
            return nullptr;
        case Handle::Text:
            return w.text;
        case Handle::Title:
            return w.title;
        case Handle::Time:
            return w.time;
        case Handle::Event:
            return w.event;
    }
    return nullptr;
}

class BadInput : public ChartTest {
protected:
    // A new chart starts where the last one left the time base; these start at row 0.
    void openChart(const Mode &mode = k9Low, double width = 4.0) {
        // Only the bytes of the new chart may be left, since finish() decodes all that was
        // captured.
        capture.bytes.clear();
        sc::chart.rowPosition = 0.0;
        sc::chart.currentRow = 0;
        open(mode, width);
    }

    // The status stored and the one report it calls for; nothing for SC_OK.
    void expectResult(int16_t got, int16_t want, const char *context) {
        // A failure must give exactly one report, and `context` names the function that made it.
        // That is not always the one the test called: a trace window with labels can fail in
        // SC_AddTitleWindow(). The reports are cleared at the end, so that the next check starts
        // with none.
        EXPECT_EQ(got, want);
        // The text after << is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        if (want == SC_OK)
            EXPECT_TRUE(reportedErrors().empty()) << reportedErrors().front();
        else
            EXPECT_EQ(reportedErrors(),
                      std::vector<std::string>{std::string(context) + ": " + SC_ErrorText(want)});
        reportedErrors().clear();
    }

    void expectWindow(const SC_Window *w, int16_t got, int16_t want, const char *context) {
        // A window comes back exactly when the status is SC_OK; a refused one must be null.
        EXPECT_EQ(w != nullptr, want == SC_OK);
        expectResult(got, want, context);
    }

    Windows everyKind() {
        // Five windows, and the sixth status is SC_Title's. The offsets and heights keep the
        // strips apart and end at 2.75 inches, which leaves room on a 4 inch chart for the windows
        // that WindowsAddedWhileTheChartRuns adds from 2.875 on.
        int16_t s[6];
        Windows w;
        // With the two divisions a chart starts with, this strip has three value labels, each made
        // of a title window and its text window, so it brings seven windows to the chart. The
        // title and the time axis bring two each, the text and event windows one, 13 in all.
        w.trace = SC_AddTraceWindow(0.25, 0.75, -1.0, 1.0, kLabelled | SC_TRACE_CLIP, &s[0]);
        w.text = SC_AddTextWindow(1.125, 0.25, &s[1]);
        w.title = SC_AddTitleWindow(1.5, 0.25, 0.1, &s[2]);
        SC_Title(w.title, "T", &s[3]);
        w.time = SC_AddTimeWindow(1.875, 0.5, 1, 0.1, 2, stamp, &s[4]);
        w.event = SC_AddEventWindow(2.5, 0.25, SC_EVENT_BLOCK, 0, &s[5]);
        for (int16_t code : s) EXPECT_EQ(code, SC_OK);
        return w;
    }

    // Three band ends and part of a fourth band with `post` before every row,
    // then SC_Close: no further report, nothing left, a stream of four bands or more.
    DecodedChart finish(const Mode &mode = k9Low, const std::function<void(int)> &post = {}) {
        // At 8 rows a band this makes 27 steps. From row 0 the chart ends at row 27, inside the
        // fourth band (rows 24 to 31), so SC_Close has a part-built band to print. A chart that
        // was moved before comes to more bands, hence the test for at least four.
        const int rows = 3 * sc::chart.bandRows + 3;
        for (int i = 0; i < rows; ++i) {
            // `post` gets the step's number from 0, not the chart's row, and runs before the paper
            // moves, so step 0 draws at the row where the chart stood. It may use the windows,
            // which exist until SC_Close below.
            if (post) post(i);
            advanceRows(1);
        }
        SC_Close();
        // This also covers what `post` did: a call in it that fails is reported, and so fails the
        // test here even when its status is not looked at.
        EXPECT_TRUE(reportedErrors().empty()) << reportedErrors().front();
        reportedErrors().clear();
        // Compared with the count taken when the test began, so blocks that existed before it do
        // not matter.
        EXPECT_EQ(sc::liveBlocks(), liveAtStart) << "blocks left after SC_Close";
        // The decoder has to be told the mode the chart was opened in, so `mode` must be the one
        // given to openChart().
        DecodedChart printed = decodeChart(capture.bytes, mode);
        EXPECT_EQ(printed.error, "");
        EXPECT_GE(printed.bands.size(), 4u);
        return printed;
    }

    void SetUp() override {
        ChartTest::SetUp();
        stampCounts().clear();
    }
};

// --- Chart set-up ----------------------------------------------------------

TEST_F(BadInput, Init) {
    // Each case spoils one argument and leaves the others good, so the status can only come from
    // that one. The exception is the case with a bad mode and three NaNs, which shows that the
    // mode's error comes before the paper's.
    const struct {
        int16_t port;
        char pins, highRes;
        double inchesPerUnit, width, speed;
        int16_t status;
    } cases[] = {
        {0, 9, 0, kNaN, 4.0, 1.0, SC_ERR_PAPER},
        {0, 9, 0, kInf, 4.0, 1.0, SC_ERR_PAPER},
        {0, 9, 0, -kInf, 4.0, 1.0, SC_ERR_PAPER},
        {0, 9, 0, kHuge, 4.0, 1.0, SC_ERR_PAPER},  // beyond 32767 columns
        {0, 9, 0, -1.0, 4.0, 1.0, SC_ERR_PAPER},
        {0, 9, 0, kTiny, 4.0, 1.0, SC_ERR_PAPER},  // not one column
        {0, 24, 1, 1.0, kNaN, 1.0, SC_ERR_PAPER},
        {0, 24, 1, 1.0, kInf, 1.0, SC_ERR_PAPER},
        {0, 24, 1, 1.0, -kInf, 1.0, SC_ERR_PAPER},
        {0, 24, 1, 1.0, kHuge, 1.0, SC_ERR_PAPER},
        {0, 24, 1, 1.0, -4.0, 1.0, SC_ERR_PAPER},
        {0, 9, 1, 1.0, 4.0, kNaN, SC_ERR_PAPER},
        {0, 9, 1, 1.0, 4.0, kInf, SC_ERR_PAPER},
        {0, 9, 1, 1.0, 4.0, -kInf, SC_ERR_PAPER},
        {0, 9, 1, 1.0, 4.0, -1.0, SC_ERR_PAPER},
        {0, 9, 1, 1.0, 4.0, kHuge, SC_OK},  // every step then lies beyond 2^53 rows and is ignored
        {0, 9, 1, 1.0, 4.0, kTiny, SC_OK},  // paper that hardly moves
        {0, 0, 0, 1.0, 4.0, 1.0, SC_ERR_PRINTER},
        {0, -128, 0, 1.0, 4.0, 1.0, SC_ERR_PRINTER},
        {0, 127, 0, 1.0, 4.0, 1.0, SC_ERR_PRINTER},
        {0, 9, -1, 1.0, 4.0, 1.0, SC_ERR_PRINTER},
        {0, 24, 2, 1.0, 4.0, 1.0, SC_ERR_PRINTER},
        {0, 24, 2, kNaN, kNaN, kNaN, SC_ERR_PRINTER},  // the mode is looked up first
        {INT16_MIN, 9, 0, 1.0, 4.0, 1.0, SC_OK},       // no such printer: the bytes are lost
        {INT16_MAX, 9, 0, 1.0, 4.0, 1.0, SC_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("port " + std::to_string(c.port) + " pins " + std::to_string(c.pins) + " highRes " +
                     std::to_string(c.highRes) + " unit " + num(c.inchesPerUnit) + " width " + num(c.width) +
                     " speed " + num(c.speed));
        // The same fresh start as openChart(), written out because the case passes its own
        // arguments to SC_Init and may expect it to fail.
        capture.bytes.clear();
        sc::chart.rowPosition = 0.0;
        sc::chart.currentRow = 0;
        SC_Init(c.port, c.pins, c.highRes, c.inchesPerUnit, c.width, c.speed, &status);
        expectResult(status, c.status, "SC_Init()");
        const Mode mode = {c.pins, c.highRes, "case"};
        if (c.status == SC_OK) {
            // Windows whose intervals do not depend on the paper speed.
            int16_t s[4];
            SC_Window *trace = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, kLabelled, &s[0]);
            SC_Window *text = SC_AddTextWindow(1.75, 0.25, &s[1]);
            SC_Text(text, "SPEED", &s[2]);
            SC_AddEventWindow(2.25, 0.25, SC_EVENT_STEP, 0, &s[3]);
            for (int16_t code : s) EXPECT_EQ(code, SC_OK);
            // finish() moves one row a step in any case, and SC_AdvanceTime adds what the speed
            // makes of 1/300 second: nothing at kHuge, where the step is ignored, and next to
            // nothing at kTiny. The chart still reaches its fourth band.
            const auto post = [&](int i) {
                SC_Trace(trace, std::sin(i / 3.0), &s[0]);
                SC_AdvanceTime(1.0 / 300);
            };
            // Only port 0 reaches the capture. For the ports without a printer there is no stream
            // to decode, so the chart just runs one step, closes, and must leave no bytes and no
            // blocks.
            if (c.port == 0) {
                EXPECT_GT(finish(mode, post).dotCount(), 0);
                continue;
            }
            post(0);
            SC_Update();
            SC_Close();
            EXPECT_TRUE(capture.bytes.empty());
            EXPECT_EQ(SC_PrinterReady(c.port), 0);
            EXPECT_EQ(sc::liveBlocks(), liveAtStart);
        } else {
            // All refused cases use port 0, so what SC_Init sent is in the capture. The update and
            // the close that follow must add nothing to it.
            EXPECT_FALSE(sc::chartOpen());
            SC_Update();
            SC_Close();  // nothing was opened: nothing more is printed
            EXPECT_EQ(capture.bytes.size(), 9u) << "only the reset sequence";
        }
        // A refused or odd chart must leave nothing behind that spoils the next one, so each case
        // ends with an ordinary chart printed in full.
        openChart();  // a good chart follows
        everyKind();
        EXPECT_GT(finish().dotCount(), 0);
    }
}

TEST_F(BadInput, TimeGrids) {
    // The interval must be greater than zero, and -0.0 is not. Endless and vanishing intervals are
    // both accepted: the first gives no further line, the second one on each row.
    const struct {
        double interval;
        int16_t status;
    } cases[] = {
        {kNaN, SC_ERR_INTERVAL}, {-kInf, SC_ERR_INTERVAL}, {-1.0, SC_ERR_INTERVAL}, {-0.0, SC_ERR_INTERVAL},
        {kInf, SC_OK},           {kHuge, SC_OK},           {kTiny, SC_OK},  // a grid line on every row
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("interval " + num(c.interval));
        openChart();
        SC_SetTimeGrids(c.interval, &status);
        expectResult(status, c.status, "SC_SetTimeGrids()");
        // A refused interval leaves the value the chart began with: 72 rows, one second at 1 inch
        // per second in this mode.
        if (c.status != SC_OK) {
            EXPECT_EQ(sc::chart.timeGridRows, 72.0);
        }
        // One strip with a border and one without, both with grid lines, so that the interval is
        // drawn in both kinds.
        SC_Window *bordered =
            SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, SC_TRACE_BORDER | SC_TRACE_GRID, &status);
        ASSERT_EQ(status, SC_OK);
        SC_Window *plain = SC_AddTraceWindow(2.0, 1.0, -1.0, 1.0, SC_TRACE_GRID, &status);
        ASSERT_EQ(status, SC_OK);
        const DecodedChart printed = finish(k9Low, [&](int i) {
            SC_Trace(bordered, std::sin(i / 4.0), &status);
            SC_Trace(plain, std::cos(i / 4.0), &status);
        });
        EXPECT_GT(printed.dotCount(), 0);
    }
}

TEST_F(BadInput, HorizontalGrids) {
    // A refused number sets the divisions to 1. It does not leave the 2 a chart starts with,
    // unlike a refused time grid or label setting, which changes nothing.
    const struct {
        int16_t divisions;
        int16_t status;
        int16_t divisionsSet;
        int16_t labelledStatus;  // a trace window with value labels made afterwards
        const char *labelledContext;
    } cases[] = {
        {INT16_MIN, SC_ERR_DIVISIONS, 1, SC_OK, ""},
        {-1, SC_ERR_DIVISIONS, 1, SC_OK, ""},
        {0, SC_ERR_DIVISIONS, 1, SC_OK, ""},
        {1, SC_OK, 1, SC_OK, ""},
        // 32768 labels would need 65536 windows more: the list is full at 32767,
        // with two trace windows and 16382 labels, at the text window of the next.
        {INT16_MAX, SC_OK, INT16_MAX, SC_ERR_MEMORY, "SC_AddTextWindow()"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("divisions " + std::to_string(c.divisions));
        openChart();
        SC_SetHorizontalGrids(c.divisions, &status);
        expectResult(status, c.status, "SC_SetHorizontalGrids()");
        EXPECT_EQ(sc::chart.horizontalDivisions, c.divisionsSet);
        SC_Window *grid = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, SC_TRACE_GRID | SC_TRACE_CLIP, &status);
        ASSERT_EQ(status, SC_OK);
        // A strip has one label more than it has divisions, and a label takes two windows. With
        // INT16_MAX divisions the two trace windows and 16382 labels make 2 + 32764 = 32766, the
        // next title window is number 32767, and its text window no longer fits.
        SC_Window *labelled = SC_AddTraceWindow(2.0, 1.5, -1.0, 1.0, kLabelled, &status);
        expectWindow(labelled, status, c.labelledStatus, c.labelledContext);
        // The windows made before the failure stay in the list, which is therefore full. finish()
        // then shows that a chart with a full list still runs and that SC_Close releases all of
        // it.
        if (c.labelledStatus != SC_OK) {
            EXPECT_EQ(sc::chart.windowCount, INT16_MAX);
        }
        const DecodedChart printed =
            finish(k9Low, [&](int i) { SC_Trace(grid, std::sin(i / 4.0), &status); });
        EXPECT_GT(printed.dotCount(), 0);
    }
}

TEST_F(BadInput, YLabels) {
    // Kept in a variable because the table below holds only a pointer to its characters.
    const std::string longLiteral = std::string(100000, 'x') + "%f";
    // The cases with several bad arguments at the end show which error wins: the interval's over
    // the height's, and the height's over the format's. A format must hold exactly one
    // floating-point conversion; %% does not count as one.
    const struct {
        double charHeight;
        const char *format;
        double interval;
        int16_t status;
        int16_t labelledStatus;  // a trace window with value labels made afterwards
        const char *labelledContext;
    } cases[] = {
        {kNaN, "%f", 1.0, SC_ERR_CHAR_HEIGHT, SC_OK, ""},
        {-kInf, "%f", 1.0, SC_ERR_CHAR_HEIGHT, SC_OK, ""},
        {-0.2, "%f", 1.0, SC_ERR_CHAR_HEIGHT, SC_OK, ""},
        // Labels as high as that sit at offsets that are not above zero.
        {kInf, "%f", 1.0, SC_OK, SC_ERR_OFFSET, "SC_AddTitleWindow()"},
        {kHuge, "%f", 1.0, SC_OK, SC_ERR_OFFSET, "SC_AddTitleWindow()"},
        {kTiny, "%f", 1.0, SC_OK, SC_OK, ""},
        {0.2, "%f", kNaN, SC_ERR_INTERVAL, SC_OK, ""},
        {0.2, "%f", -kInf, SC_ERR_INTERVAL, SC_OK, ""},
        {0.2, "%f", -1.0, SC_ERR_INTERVAL, SC_OK, ""},
        {0.2, "%f", kInf, SC_OK, SC_OK, ""},
        {0.2, "%f", kHuge, SC_OK, SC_OK, ""},
        {0.2, "%f", kTiny, SC_OK, SC_OK, ""},  // a repetition on every row
        {0.2, nullptr, 1.0, SC_ERR_NULL_STRING, SC_OK, ""},
        {0.2, "%s", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%n", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%d", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%*f", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%.*f", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%f %f", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%f%s", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%Lf", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%1$f", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%123f", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%f%", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%%", 1.0, SC_ERR_FORMAT, SC_OK, ""},
        {0.2, "%99.99f", 1.0, SC_OK, SC_OK, ""},  // texts longer than a label are cut
        {0.2, "%-+ #0e %%", 1.0, SC_OK, SC_OK, ""},
        {0.2, longLiteral.c_str(), 1.0, SC_OK, SC_OK, ""},
        // All tests run; the last failing one decides.
        {0.0, nullptr, -1.0, SC_ERR_INTERVAL, SC_OK, ""},
        {0.0, "%s", 1.0, SC_ERR_CHAR_HEIGHT, SC_OK, ""},
        {kNaN, nullptr, 1.0, SC_ERR_CHAR_HEIGHT, SC_OK, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("height ") + num(c.charHeight) + " format " +
                     (c.format ? std::string(c.format).substr(0, 12) : "null") + " interval " +
                     num(c.interval));
        openChart();
        SC_SetYLabels(c.charHeight, c.format, c.interval, &status);
        expectResult(status, c.status, "SC_SetYLabels()");
        // A refused call changes nothing, not even the arguments that were good by themselves: the
        // chart keeps its first label format and height.
        if (c.status != SC_OK) {
            EXPECT_STREQ(sc::chart.labelFormat, "%+0.2f");
            EXPECT_EQ(sc::chart.labelHeight, kDefaultLabelHeight);
        }
        // A range this wide makes %f write 301 digits before the point, so even a plain format
        // exceeds the length of a label and is cut.
        SC_Window *w = SC_AddTraceWindow(2.0, 1.5, -1e300, 1e300, kLabelled, &status);
        expectWindow(w, status, c.labelledStatus, c.labelledContext);
        // The value labels cannot be reached from the trace window here, so all windows are
        // searched for titles. None may hold more than 79 characters, whatever the format
        // produced.
        for (const SC_Window *label = sc::chart.firstWindow; label; label = label->next)
            if (label->kind == sc::SC_TITLE && label->detail) {
                const char *text = static_cast<const sc::TitleDetail *>(label->detail)->text;
                if (text) {
                    EXPECT_LE(std::strlen(text), 79u);
                }
            }
        finish(k9Low, [&](int i) {
            // The samples pass the top of the range after step 10: 11 x 1e299 is more than 1e300.
            if (w) SC_Trace(w, i * 1e299, &status);
        });
    }
}

// --- Time base -------------------------------------------------------------

TEST_F(BadInput, AdvanceTimeIgnoresStepsThatAreNotAheadOrTooFar) {
    // At 72 rows per second 1.3e14 seconds are 9.36e15 rows, just over 2^53 (about 9.007e15), the
    // limit past which a double cannot hold every whole row. Half a second is 36 rows, and 2.5 +
    // 36 = 38.5.
    const struct {
        double seconds;
        double rowPosition;  // from 2.5
    } cases[] = {
        {kNaN, 2.5},                // not greater than 0
        {-kInf, 2.5},               // not greater than 0
        {-1.0, 2.5},                // not greater than 0
        {0.0, 2.5},                 // not greater than 0
        {-0.0, 2.5},                // not greater than 0
        {kInf, 2.5},                // beyond 2^53 rows
        {kHuge, 2.5},               // beyond 2^53 rows
        {9007199254740992.0, 2.5},  // 2^53 seconds: far beyond 2^53 rows
        {1.3e14, 2.5},              // just beyond 2^53 rows at 72 rows per second
        {5e-324, 2.5},              // taken, but too small to move a position of 2.5
        {0.5, 38.5},                // 36 rows on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("seconds " + num(c.seconds));
        openChart();
        // Starts between two rows, so that a step that is wrongly taken, or a position rounded on
        // the way, shows in the exact comparison below.
        advanceRows(2.5);
        SC_AdvanceTime(c.seconds);
        // Compared exactly: 2.5 and 38.5 are held by a double without rounding.
        EXPECT_EQ(sc::chart.rowPosition, c.rowPosition);
        EXPECT_EQ(sc::chart.currentRow, sc::roundToInt(sc::chart.rowPosition));
        SC_Update();
        finish();
    }
}

TEST_F(BadInput, AnHourInOneStepPrintsEveryBand) {
    openChart(k9Low, 1.0);  // 60 columns: 32401 bands of 69 bytes
    SC_Window *event = SC_AddEventWindow(0.05, 0.1, SC_EVENT_BLOCK, 0, &status);
    // Copied now, as the event window is gone after SC_Close.
    const int blockColumn = event->highColumn;
    SC_AddTimeWindow(0.2, 0.25, 1, 60.0, 2, stamp, &status);
    ASSERT_EQ(status, SC_OK);
    // 72000 rows between ticks: more than a 16-bit row can hold.
    SC_AddTimeWindow(0.75, 0.2, 0, 1000.0, 4, otherStamp, &status);
    ASSERT_EQ(status, SC_OK);
    // This list may still hold counts from another test; stampCounts() was cleared by SetUp().
    otherStampCounts().clear();
    SC_Window *trace = SC_AddTraceWindow(0.5, 0.25, -1.0, 1.0, SC_TRACE_BORDER | SC_TRACE_GRID, &status);
    SC_Trace(trace, 1.0, &status);
    SC_Event(event, 1, &status);
    // The on state is set at row 0 and never changed again, so the block has to run unbroken
    // through every band the single step prints.
    SC_Update();
    // 3600 x 72 = 259200 rows in one call, so the following SC_Update has to build and print 32400
    // whole bands by itself.
    SC_AdvanceTime(3600.0);
    SC_Update();
    SC_Trace(trace, -1.0, &status);
    SC_Close();
    EXPECT_TRUE(reportedErrors().empty());
    const DecodedChart printed = decodeChart(capture.bytes, k9Low);
    ASSERT_EQ(printed.error, "");
    ASSERT_EQ(printed.bands.size(), 32401u);  // 3600 s x 72 rows / 8, and the last band
    // Minutes 0 to 60 make 61 labels, because the tick of minute 60 falls on row 259200, the first
    // row of the last band. The 1000 second axis ticks at 0, 1000, 2000 and 3000 seconds, hence
    // four.
    std::vector<int32_t> counts(61);
    for (int32_t i = 0; i < 61; ++i) counts[static_cast<size_t>(i)] = i;
    EXPECT_EQ(stampCounts(), counts) << "one label a minute, from 0 to 60 minutes";
    EXPECT_EQ(otherStampCounts(), (std::vector<int32_t>{0, 1, 2, 3}));
    // Looks at row 4 of each whole band, in the column at the block's upper edge. The band
    // SC_Close finishes is left out. ASSERT stops at the first gap instead of reporting thousands.
    for (long band = 0; band < 32400; ++band)
        ASSERT_TRUE(printed.dot(band * 8 + 4, blockColumn)) << "the on block has a gap in band " << band;
}

// --- Windows: geometry and their own parameters -----------------------------

TEST_F(BadInput, AddTraceWindow) {
    // A bad range is reported by SC_SetTraceRange(), not by the function called, and the caller
    // gets no window. Positions off the paper and heights beyond its edge are accepted: only NaN
    // and values not above zero are refused.
    const struct {
        double offset, height, yMin, yMax;
        int16_t flags;
        int16_t status;
        const char *context;
    } cases[] = {
        {kNaN, 1.0, -1.0, 1.0, kLabelled, SC_ERR_OFFSET, "SC_AddTraceWindow()"},
        {-kInf, 1.0, -1.0, 1.0, kLabelled, SC_ERR_OFFSET, "SC_AddTraceWindow()"},
        {-1.0, 1.0, -1.0, 1.0, kLabelled, SC_ERR_OFFSET, "SC_AddTraceWindow()"},
        {kInf, 1.0, -1.0, 1.0, kLabelled, SC_OK, ""},  // off the paper
        {kHuge, 1.0, -1.0, 1.0, kLabelled, SC_OK, ""},
        {0.5, kNaN, -1.0, 1.0, kLabelled, SC_ERR_HEIGHT, "SC_AddTraceWindow()"},
        {0.5, -kInf, -1.0, 1.0, kLabelled, SC_ERR_HEIGHT, "SC_AddTraceWindow()"},
        {0.5, -1.0, -1.0, 1.0, kLabelled, SC_ERR_HEIGHT, "SC_AddTraceWindow()"},
        {0.5, kInf, -1.0, 1.0, kLabelled, SC_OK, ""},  // reaches past column 0
        {0.5, kHuge, -1.0, 1.0, kLabelled, SC_OK, ""},
        {0.5, kTiny, -1.0, 1.0, SC_TRACE_GRID | SC_TRACE_CLIP, SC_OK, ""},  // one column wide
        {0.5, 1.0, kNaN, 1.0, kLabelled, SC_OK, ""},
        {0.5, 1.0, kNaN, kNaN, kLabelled, SC_OK, ""},
        {0.5, 1.0, -kInf, kInf, kLabelled, SC_OK, ""},
        {0.5, 1.0, kInf, kInf, kLabelled, SC_ERR_YRANGE, "SC_SetTraceRange()"},
        {0.5, 1.0, -kHuge, kHuge, kLabelled, SC_OK, ""},
        {0.5, 1.0, -DBL_MAX, DBL_MAX, kLabelled, SC_OK, ""},  // the span overflows to infinity
        {0.5, 1.0, DBL_MIN, 2 * DBL_MIN, kLabelled, SC_OK, ""},
        {0.5, 1.0, -1.0, 1.0, INT16_MIN, SC_OK, ""},
        {0.5, 1.0, -1.0, 1.0, INT16_MAX, SC_OK, ""},
        {0.5, 1.0, -1.0, 1.0, -1, SC_OK, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + num(c.offset) + " height " + num(c.height) + " range " + num(c.yMin) + " " +
                     num(c.yMax) + " flags " + std::to_string(c.flags));
        openChart();
        SC_Window *w = SC_AddTraceWindow(c.offset, c.height, c.yMin, c.yMax, c.flags, &status);
        expectWindow(w, status, c.status, c.context);
        // Every third sample is NaN and the others swing to 3, beyond the usual range of 1, so the
        // strip has to cope with both on any geometry in the table.
        finish(k9Low, [&](int i) {
            if (w) SC_Trace(w, i % 3 == 0 ? kNaN : std::sin(i / 2.0) * 3, &status);
        });
    }
}

TEST_F(BadInput, SetTraceRange) {
    // A range is refused when its ends compare equal: infinity with infinity, and 0.0 with -0.0.
    // NaN equals nothing, itself included, so ranges with NaN pass. Reversed ranges pass too.
    const struct {
        Handle handle;
        double yMin, yMax;
        int16_t status;
    } cases[] = {
        {Handle::Trace, kNaN, 1.0, SC_OK},
        {Handle::Trace, 1.0, kNaN, SC_OK},
        {Handle::Trace, kNaN, kNaN, SC_OK},
        {Handle::Trace, -kInf, kInf, SC_OK},
        {Handle::Trace, kInf, -kInf, SC_OK},
        {Handle::Trace, kInf, kInf, SC_ERR_YRANGE},
        {Handle::Trace, -kHuge, kHuge, SC_OK},
        {Handle::Trace, kHuge, -kHuge, SC_OK},
        {Handle::Trace, -DBL_MAX, DBL_MAX, SC_OK},
        {Handle::Trace, -1.0, -1.0, SC_ERR_YRANGE},
        {Handle::Trace, 0.0, -0.0, SC_ERR_YRANGE},
        {Handle::Null, -1.0, 1.0, SC_ERR_WINDOW_TYPE},
        {Handle::Text, -1.0, 1.0, SC_ERR_WINDOW_TYPE},
        {Handle::Title, -1.0, 1.0, SC_ERR_WINDOW_TYPE},
        {Handle::Time, -1.0, 1.0, SC_ERR_WINDOW_TYPE},
        {Handle::Event, -1.0, 1.0, SC_ERR_WINDOW_TYPE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("handle " + std::to_string(static_cast<int>(c.handle)) + " range " + num(c.yMin) + " " +
                     num(c.yMax));
        openChart();
        const Windows w = everyKind();
        // 8 + 3 rows: one band is printed and the next has begun when the range changes.
        advanceRows(sc::chart.bandRows + 3);  // range marks are drawn once a band is printed
        SC_Trace(w.trace, 0.5, &status);
        SC_SetTraceRange(pick(w, c.handle), c.yMin, c.yMax, &status);
        expectResult(status, c.status, "SC_SetTraceRange()");
        // Taken from the real trace window whichever handle the case tries, because that strip
        // must still draw after the call was refused. Copied here since finish() closes the chart.
        const int low = w.trace->lowColumn, high = w.trace->highColumn;
        const DecodedChart printed =
            finish(k9Low, [&](int i) { SC_Trace(w.trace, i % 2 ? kInf : -kHuge, &status); });
        EXPECT_GT(dotsIn(printed, low, high), 0);
    }
}

TEST_F(BadInput, TraceValues) {
    const double values[] = {kNaN, kInf, -kInf, kHuge, -kHuge, DBL_MAX, -DBL_MAX, DBL_MIN, -5e-324, 30000.0};
    for (const Mode &mode : kAllModes) {
        for (const int16_t flags : {int16_t{SC_TRACE_CLIP}, int16_t{0}}) {
            SCOPED_TRACE(std::string(mode.name) + (flags ? ", clipped" : ", not clipped"));
            openChart(mode, 3.0);
            SC_Window *w = SC_AddTraceWindow(1.0, 0.5, -1.0, 1.0, flags, &status);
            ASSERT_EQ(status, SC_OK);
            const int low = w->lowColumn, high = w->highColumn;
            const DecodedChart printed = finish(mode, [&](int i) {
                // Even steps draw 0 and odd steps one of the ten values, so the line leaves the
                // middle and comes back each time. Steps 1 to 19 use each value once, fewer than
                // the 27 steps of the smallest run.
                const double v = values[static_cast<size_t>(i / 2) % (sizeof values / sizeof values[0])];
                SC_Trace(w, i % 2 ? v : 0.0, &status);
                EXPECT_EQ(status, SC_OK);
            });
            // Whatever the values, the strip must show something, as each even step has a sample
            // in its middle.
            EXPECT_GT(dotsIn(printed, low, high), 0);
            // Clipped, every dot (edge marks included) stays inside the strip.
            if (flags) {
                EXPECT_EQ(dotsIn(printed, low, high, true), 0);
            }
        }
    }
}

TEST_F(BadInput, AddTextWindow) {
    // With both arguments NaN the offset's error is the one reported.
    const struct {
        double offset, height;
        int16_t status;
    } cases[] = {
        {kNaN, 0.25, SC_ERR_OFFSET}, {-kInf, 0.25, SC_ERR_OFFSET}, {-0.5, 0.25, SC_ERR_OFFSET},
        {kInf, 0.25, SC_OK},         {kHuge, 0.25, SC_OK},         {0.5, kNaN, SC_ERR_HEIGHT},
        {0.5, -kInf, SC_ERR_HEIGHT}, {0.5, -0.25, SC_ERR_HEIGHT},  {0.5, kInf, SC_OK},  // unending glyphs
        {0.5, kHuge, SC_OK},         {0.5, kTiny, SC_OK},          {kNaN, kNaN, SC_ERR_OFFSET},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + num(c.offset) + " height " + num(c.height));
        openChart();
        SC_Window *w = SC_AddTextWindow(c.offset, c.height, &status);
        expectWindow(w, status, c.status, "SC_AddTextWindow()");
        if (w) {
            SC_Text(w, "AB", &status);
            EXPECT_EQ(status, SC_OK);
        }
        // Adds a text on every fifth step, so the window has new items waiting while earlier ones
        // are still being drawn.
        finish(k9Low, [&](int i) {
            if (w && i % 5 == 0) SC_Text(w, "x", &status);
        });
    }
}

TEST_F(BadInput, Text) {
    const std::string megabyte = megabyteText();
    // 255 characters from the start of the pattern are each byte value once. Both strings must
    // live as long as the table, which holds pointers into them.
    const std::string everyByte = megabyte.substr(0, 255);
    const struct {
        const char *name;
        const char *text;
        double windowHeight;
        int16_t status;
        bool queued;
    } cases[] = {
        {"null", nullptr, 0.25, SC_OK, false},
        {"empty", "", 0.25, SC_OK, false},
        {"every byte value", everyByte.c_str(), 0.25, SC_OK, true},
        {"1 MB", megabyte.c_str(), 0.25, SC_OK, true},
        {"1 MB at a height that does not advance", megabyte.c_str(), 1e-3, SC_OK, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openChart();
        SC_Window *w = SC_AddTextWindow(0.5, c.windowHeight, &status);
        ASSERT_EQ(status, SC_OK);
        // Null and empty texts succeed and queue nothing; any other text makes one item, however
        // long it is.
        SC_Text(w, c.text, &status);
        expectResult(status, c.status, "SC_Text()");
        EXPECT_EQ(queuedItems(w), c.queued ? 1u : 0u);
        // Three bands, 24 rows, pass before the queue is looked at.
        advanceRows(3 * sc::chart.bandRows);
        // Three outcomes are told apart here: a strip so low that characters do not advance
        // finishes a megabyte in these bands, a normal one is still near its beginning, and the
        // short texts are not checked further.
        if (c.windowHeight < 0.01) {
            // Every character returns to its own row: the whole text fits one band.
            EXPECT_EQ(queuedItems(w), 0u);
        } else if (c.text && std::strlen(c.text) > 100000) {
            ASSERT_EQ(queuedItems(w), 1u);  // drawn on, the rest is released by SC_Close
            EXPECT_GT(textOf(w)->firstItem->nextChar, 0);
        }
        // The window is released by finish(), so its columns are read before.
        const int low = w->lowColumn, high = w->highColumn;
        const DecodedChart printed = finish();
        // At the lowest height the text is used up without a visible dot, so dots are expected
        // only from texts that were queued at a normal height.
        EXPECT_EQ(dotsIn(printed, low, high) > 0, c.queued && c.windowHeight > 0.01);
    }
}

TEST_F(BadInput, AddTitleWindow) {
    // The interval's error wins over the offset's and the height's. An interval has to be above
    // zero, but it can be so small that the rows between repetitions are next to nothing, or
    // endless.
    const struct {
        double offset, height, interval;
        int16_t status;
        bool everyRow;  // a repetition on every row, so in the last band too
    } cases[] = {
        {0.5, 0.25, kNaN, SC_ERR_INTERVAL, false},
        {0.5, 0.25, -kInf, SC_ERR_INTERVAL, false},
        {0.5, 0.25, -1.0, SC_ERR_INTERVAL, false},
        {kNaN, kNaN, kNaN, SC_ERR_INTERVAL, false},  // the interval is tested first
        {0.5, 0.25, kInf, SC_OK, false},             // one repetition, at the start
        {0.5, 0.25, kHuge, SC_OK, false},
        {0.5, 0.25, kTiny, SC_OK, true},
        {0.5, 0.25, 5e-324, SC_OK, true},  // rows between repetitions below the smallest normal double
        {kNaN, 0.25, 1.0, SC_ERR_OFFSET, false},
        {-kInf, 0.25, 1.0, SC_ERR_OFFSET, false},
        {-1.0, 0.25, 1.0, SC_ERR_OFFSET, false},
        {kInf, 0.25, 1.0, SC_OK, false},
        {kHuge, 0.25, 1.0, SC_OK, false},
        {0.5, kNaN, 1.0, SC_ERR_HEIGHT, false},
        {0.5, -kInf, 1.0, SC_ERR_HEIGHT, false},
        {0.5, -1.0, 1.0, SC_ERR_HEIGHT, false},
        {0.5, kInf, 1.0, SC_OK, false},
        {0.5, kHuge, 1.0, SC_OK, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + num(c.offset) + " height " + num(c.height) + " interval " + num(c.interval));
        openChart();
        SC_Window *w = SC_AddTitleWindow(c.offset, c.height, c.interval, &status);
        expectWindow(w, status, c.status, "SC_AddTitleWindow()");
        // A title window brings a second, inner text window. After a refusal neither may be left
        // in the list, even when it was the inner one's geometry that failed.
        EXPECT_EQ(sc::chart.windowCount, c.status == SC_OK ? 2 : 0);
        if (w) {
            SC_Title(w, "TI", &status);
            EXPECT_EQ(status, SC_OK);
        }
        // A refused case has no columns; its zeros are not used, as no such case sets `everyRow`.
        const int low = w ? w->lowColumn : 0, high = w ? w->highColumn : 0;
        const DecodedChart printed = finish();
        if (c.everyRow) {
            // "TI" takes 14 rows: what the last band shows was queued in it or the band before.
            long lastBand = 0;
            for (long r = 24; r < 32; ++r)
                for (int col = low; col <= high; ++col) lastBand += printed.dot(r, col);
            EXPECT_GT(lastBand, 0) << "the repetitions stopped";
        }
    }
}

TEST_F(BadInput, Title) {
    const std::string megabyte = megabyteText();
    const std::string everyByte = megabyte.substr(0, 255);
    // The stored text is compared in full: a title is not cut the way a value label is. Null keeps
    // the text of before, while an empty text replaces it.
    const struct {
        const char *name;
        const char *text;
        const char *stored;  // the text the window holds afterwards
    } cases[] = {
        {"null keeps the text", nullptr, "old"},
        {"empty", "", ""},
        {"every byte value", everyByte.c_str(), everyByte.c_str()},
        {"1 MB", megabyte.c_str(), megabyte.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openChart();
        // 0.05 seconds are 3.6 rows, so the title repeats several times while finish() runs.
        SC_Window *w = SC_AddTitleWindow(0.5, 0.25, 0.05, &status);
        SC_Title(w, "old", &status);
        ASSERT_EQ(status, SC_OK);
        SC_Title(w, c.text, &status);
        expectResult(status, SC_OK, "SC_Title()");
        EXPECT_STREQ(static_cast<const sc::TitleDetail *>(w->detail)->text, c.stored);
        // The characters are drawn in the inner text window, which follows the title in the list,
        // so that is where dots are looked for.
        const int low = w->next->lowColumn, high = w->next->highColumn;  // the title's text window
        const DecodedChart printed = finish();
        // Dots must appear exactly when the stored text is not empty.
        EXPECT_EQ(dotsIn(printed, low, high) > 0, *c.stored != '\0');
    }
}

TEST_F(BadInput, AddTimeWindow) {
    // Unlike the title's, this interval must be at least one row, which is 1/72 second here:
    // 0.99/72 is refused and 1/72 is accepted. The interval's error again comes before the
    // geometry's. Side and divisions are not tested at all, so their extremes pass.
    const struct {
        double offset, height;
        int16_t side;
        double interval;
        int16_t divisions;
        int16_t status;
    } cases[] = {
        {0.5, 0.5, 1, kNaN, 2, SC_ERR_INTERVAL},
        {0.5, 0.5, 1, -kInf, 2, SC_ERR_INTERVAL},
        {0.5, 0.5, 1, -1.0, 2, SC_ERR_INTERVAL},
        {0.5, 0.5, 1, kTiny, 2, SC_ERR_INTERVAL},
        {0.5, 0.5, 1, 0.99 / 72, 2, SC_ERR_INTERVAL},  // ticks less than a row apart
        {kNaN, kNaN, 1, 0.0, 2, SC_ERR_INTERVAL},      // the interval is tested first
        {0.5, 0.5, 1, 1.0 / 72, 2, SC_OK},             // a tick on every row
        {0.5, 0.5, 1, kInf, 2, SC_OK},                 // one tick, at the start
        {0.5, 0.5, 1, kHuge, 2, SC_OK},
        {kNaN, 0.5, 1, 1.0, 2, SC_ERR_OFFSET},
        {-kInf, 0.5, 1, 1.0, 2, SC_ERR_OFFSET},
        {-1.0, 0.5, 1, 1.0, 2, SC_ERR_OFFSET},
        {kInf, 0.5, 1, 1.0, 2, SC_OK},
        {kHuge, 0.5, 0, 1.0, 2, SC_OK},
        {0.5, kNaN, 1, 1.0, 2, SC_ERR_HEIGHT},
        {0.5, -kInf, 1, 1.0, 2, SC_ERR_HEIGHT},
        {0.5, -0.5, 1, 1.0, 2, SC_ERR_HEIGHT},
        {0.5, kInf, 1, 1.0, 2, SC_OK},
        {0.5, kHuge, 0, 1.0, 2, SC_OK},
        {0.5, 0.5, INT16_MIN, 0.1, 2, SC_OK},
        {0.5, 0.5, INT16_MAX, 0.1, 2, SC_OK},
        {0.5, 0.5, 1, 0.1, INT16_MIN, SC_OK},
        {0.5, 0.5, 1, 2.0, INT16_MAX, SC_OK},  // minor ticks far closer than a row
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + num(c.offset) + " height " + num(c.height) + " side " +
                     std::to_string(c.side) + " interval " + num(c.interval) + " divisions " +
                     std::to_string(c.divisions));
        openChart();
        // SetUp() runs once for the whole table, so the counts of the case before have to go.
        stampCounts().clear();
        SC_Window *w = SC_AddTimeWindow(c.offset, c.height, c.side, c.interval, c.divisions, stamp, &status);
        expectWindow(w, status, c.status, "SC_AddTimeWindow()");
        // The axis and its inner label window, or nothing at all after a refusal.
        EXPECT_EQ(sc::chart.windowCount, c.status == SC_OK ? 2 : 0);
        finish();
        if (c.status != SC_OK) continue;
        // The formatter must have been called with 0, 1, 2 and so on, without a gap or a repeat,
        // whatever the interval.
        ASSERT_FALSE(stampCounts().empty());
        for (size_t i = 0; i < stampCounts().size(); ++i)
            EXPECT_EQ(stampCounts()[i], static_cast<int32_t>(i));
        // One second is 72 rows, beyond the 32 rows this chart prints, so only the tick at the
        // start gets a label.
        if (c.interval >= 1.0) {
            EXPECT_EQ(stampCounts().size(), 1u);
        }
        // finish() stops at row 27, but the band it closes reaches row 31, and the ticks go on to
        // its end: rows 0 to 31 make 32.
        if (c.interval == 1.0 / 72) {
            EXPECT_EQ(stampCounts().size(), 32u);
        }  // every row of four bands
    }
}

std::string &longStamp() {
    // Static, so that the pointer the formatter returns stays good after the call.
    static std::string text(100000, 'L');
    return text;
}

TEST_F(BadInput, Formatters) {
    // The lambdas capture nothing, as they must turn into plain function pointers. Each calls
    // stamp() only to record its count and then returns a text of its own.
    const struct {
        const char *name;
        TimeLabelFormatter formatter;
        bool labelled;
    } cases[] = {
        {"none", nullptr, false},
        {"returns null",
         [](SC_Window *w, double s, int32_t n) -> const char * {
             stamp(w, s, n);
             return nullptr;
         },
         false},
        {"returns an empty text",
         [](SC_Window *w, double s, int32_t n) -> const char * {
             stamp(w, s, n);
             return "";
         },
         false},
        {"returns 100 kB",
         [](SC_Window *w, double s, int32_t n) -> const char * {
             stamp(w, s, n);
             return longStamp().c_str();
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openChart();
        stampCounts().clear();
        SC_Window *w = SC_AddTimeWindow(0.5, 0.5, 1, 0.1, 2, c.formatter, &status);
        ASSERT_EQ(status, SC_OK);
        // The labels are drawn in a window of their own, found through the axis. Both pointers are
        // used only before finish().
        const sc::TimeDetail *d = static_cast<const sc::TimeDetail *>(w->detail);
        const SC_Window *labels = d->labelWindow;
        // One band of 8 rows. At 0.1 second, 7.2 rows, ticks 0 and 7.2 fall in it, hence the twos
        // below.
        advanceRows(sc::chart.bandRows);
        EXPECT_EQ(queuedItems(labels), c.labelled ? 2u : 0u);  // ticks at rows 0 and 7.2
        // The count goes up with each call of the formatter, also when it gives null or an empty
        // text. Only with no formatter does it stay at 0.
        EXPECT_EQ(d->labelCount, c.formatter ? 2u : 0u);
        const int low = labels->lowColumn, high = labels->highColumn;
        // Row 8 and 27 steps end at row 35, so the band of rows 32 to 39 is the last. The ticks at
        // 0, 7.2, 14.4, 21.6, 28.8 and 36 make the six counts expected below.
        const DecodedChart printed = finish();
        EXPECT_EQ(dotsIn(printed, low, high) > 0, c.labelled);
        // A tick every 7.2 rows up to the end of the last band, row 39.
        EXPECT_EQ(stampCounts().size(), c.formatter ? 6u : 0u);
    }
}

TEST_F(BadInput, AddEventWindow) {
    // Only offset and height can be refused. Style and spacing take any 16-bit value, including
    // the ends of their range.
    const struct {
        double offset, height;
        int16_t style, spacing;
        int16_t status;
    } cases[] = {
        {kNaN, 0.25, 0, 0, SC_ERR_OFFSET},
        {-kInf, 0.25, 0, 0, SC_ERR_OFFSET},
        {-1.0, 0.25, 0, 0, SC_ERR_OFFSET},
        {kInf, 0.25, 0, 0, SC_OK},
        {kHuge, 0.25, 2, 0, SC_OK},
        {0.5, kNaN, 0, 0, SC_ERR_HEIGHT},
        {0.5, -kInf, 0, 0, SC_ERR_HEIGHT},
        {0.5, -1.0, 0, 0, SC_ERR_HEIGHT},
        {0.5, kInf, 3, 0, SC_OK},
        {0.5, kHuge, 2, 1, SC_OK},
        {0.5, 0.25, INT16_MIN, 0, SC_OK},  // drawn as steps only
        {0.5, 0.25, INT16_MAX, 0, SC_OK},
        {0.5, 0.25, SC_EVENT_BLOCK, INT16_MIN, SC_OK},  // no hatch
        {0.5, 0.25, SC_EVENT_BLOCK_BASELINE, INT16_MAX, SC_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + num(c.offset) + " height " + num(c.height) + " style " +
                     std::to_string(c.style) + " spacing " + std::to_string(c.spacing));
        openChart();
        SC_Window *w = SC_AddEventWindow(c.offset, c.height, c.style, c.spacing, &status);
        expectWindow(w, status, c.status, "SC_AddEventWindow()");
        // The state changes every three steps, off first, so both edges of an event are drawn many
        // times and on different rows of a band.
        finish(k9Low, [&](int i) {
            if (w) SC_Event(w, static_cast<int16_t>((i / 3) % 2), &status);
        });
    }
}

TEST_F(BadInput, EventStatesAtTheEndsOfTheirRange) {
    // Only states above zero are on; -1 and INT16_MIN are off like 0.
    const struct {
        int16_t state;
        bool on;
    } cases[] = {{INT16_MIN, false}, {-1, false}, {0, false}, {1, true}, {INT16_MAX, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        openChart();
        SC_Window *w = SC_AddEventWindow(0.5, 0.25, SC_EVENT_STEP, 0, &status);
        SC_Event(w, c.state, &status);
        expectResult(status, SC_OK, "SC_Event()");
        // `toColumn` is where the trace of the event now heads: the strip's high column when on,
        // its low one when off. It is read before finish() releases the window.
        EXPECT_EQ(static_cast<const sc::EventDetail *>(w->detail)->toColumn,
                  c.on ? w->highColumn : w->lowColumn);
        finish();
    }
}

TEST_F(BadInput, HandlesOfTheWrongKind) {
    // Each operation accepts one kind of window. Six operations with six handles make 36 charts,
    // and the 30 pairs that do not match must give SC_ERR_WINDOW_TYPE, null included.
    const struct {
        const char *context;
        void (*call)(SC_Window *, int16_t *);
        Handle accepted;
    } operations[] = {
        {"SC_SetTraceRange()", [](SC_Window *w, int16_t *s) { SC_SetTraceRange(w, -2.0, 2.0, s); },
         Handle::Trace},
        {"SC_Trace()", [](SC_Window *w, int16_t *s) { SC_Trace(w, 0.5, s); }, Handle::Trace},
        {"SC_TraceValues()",
         [](SC_Window *w, int16_t *s) {
             // SC_TraceValues takes arrays, so the single handle and value are passed by address
             // with a count of 1.
             const double v = 0.5;
             SC_TraceValues(&w, &v, 1, s);
         },
         Handle::Trace},
        {"SC_Text()", [](SC_Window *w, int16_t *s) { SC_Text(w, "X", s); }, Handle::Text},
        {"SC_Title()", [](SC_Window *w, int16_t *s) { SC_Title(w, "X", s); }, Handle::Title},
        {"SC_Event()", [](SC_Window *w, int16_t *s) { SC_Event(w, 1, s); }, Handle::Event},
    };
    const Handle handles[] = {Handle::Trace, Handle::Null, Handle::Text,
                              Handle::Title, Handle::Time, Handle::Event};
    for (const auto &op : operations) {
        for (Handle h : handles) {
            SCOPED_TRACE(std::string(op.context) + " handle " + std::to_string(static_cast<int>(h)));
            openChart();
            const Windows w = everyKind();
            advanceRows(3);
            // A value that is no expected status, so an operation that stores nothing is noticed.
            status = -1;
            op.call(pick(w, h), &status);
            expectResult(status, h == op.accepted ? SC_OK : SC_ERR_WINDOW_TYPE, op.context);
            // The chart must still run and print after the refused call.
            finish();
        }
    }
}

TEST_F(BadInput, PrinterReadyOnPortsThatDoNotExist) {
    for (int16_t port : {int16_t{INT16_MIN}, int16_t{-1}, int16_t{64}, int16_t{INT16_MAX}})
        EXPECT_EQ(SC_PrinterReady(port), 0) << port;
}

// --- Misuse ------------------------------------------------------------------

// Every operation of a host, with what it gives while no chart is open.
struct NoChartCase {
    const char *context;
    int16_t status;  // -1: the operation has none
    void (*call)(int16_t *);
};

// The three settings report success without a chart, the functions that add windows blame the
// printer, and those that need a handle refuse the null one. The settings passed here differ from
// a chart's first values, so the check of fresh defaults afterwards would notice if one of them
// were kept.
const NoChartCase kWithoutAChart[] = {
    {"SC_SetTimeGrids()", SC_OK, [](int16_t *s) { SC_SetTimeGrids(2.0, s); }},
    {"SC_SetHorizontalGrids()", SC_OK, [](int16_t *s) { SC_SetHorizontalGrids(5, s); }},
    {"SC_SetYLabels()", SC_OK, [](int16_t *s) { SC_SetYLabels(0.5, "%.3f", 2.0, s); }},
    {"SC_AddTraceWindow()", SC_ERR_PRINTER,
     [](int16_t *s) { EXPECT_EQ(SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, kLabelled, s), nullptr); }},
    {"SC_AddTextWindow()", SC_ERR_PRINTER,
     [](int16_t *s) { EXPECT_EQ(SC_AddTextWindow(0.5, 1.0, s), nullptr); }},
    {"SC_AddTitleWindow()", SC_ERR_PRINTER,
     [](int16_t *s) { EXPECT_EQ(SC_AddTitleWindow(0.5, 1.0, 1.0, s), nullptr); }},
    {"SC_AddTimeWindow()", SC_ERR_PRINTER,
     [](int16_t *s) { EXPECT_EQ(SC_AddTimeWindow(0.5, 1.0, 1, 1.0, 2, stamp, s), nullptr); }},
    {"SC_AddEventWindow()", SC_ERR_PRINTER,
     [](int16_t *s) { EXPECT_EQ(SC_AddEventWindow(0.5, 1.0, 0, 0, s), nullptr); }},
    {"SC_SetTraceRange()", SC_ERR_WINDOW_TYPE, [](int16_t *s) { SC_SetTraceRange(nullptr, -1.0, 1.0, s); }},
    {"SC_Trace()", SC_ERR_WINDOW_TYPE, [](int16_t *s) { SC_Trace(nullptr, 1.0, s); }},
    {"SC_TraceValues()", SC_ERR_WINDOW_TYPE,
     [](int16_t *s) {
         SC_Window *w = nullptr;
         const double v = 1.0;
         SC_TraceValues(&w, &v, 1, s);
     }},
    {"SC_Text()", SC_ERR_WINDOW_TYPE, [](int16_t *s) { SC_Text(nullptr, "X", s); }},
    {"SC_Title()", SC_ERR_WINDOW_TYPE, [](int16_t *s) { SC_Title(nullptr, "X", s); }},
    {"SC_Event()", SC_ERR_WINDOW_TYPE, [](int16_t *s) { SC_Event(nullptr, 1, s); }},
    {"SC_AdvanceTime", -1, [](int16_t *) { SC_AdvanceTime(10.0); }},
    {"SC_Update", -1, [](int16_t *) { SC_Update(); }},
    {"SC_Close", -1, [](int16_t *) { SC_Close(); }},
};

class Misuse : public BadInput {
protected:
    // Every operation with no chart open: its status and report, no output, the
    // time base unmoved; then a chart opens with fresh defaults and works.
    void expectEveryOperationWithoutAChart(const char *when) {
        // Taken once before the loop, so no operation in the table may change them, alone or
        // through an earlier one.
        const size_t printed = capture.bytes.size();
        const int jobs = capture.jobs;
        const double position = sc::chart.rowPosition;
        for (const NoChartCase &c : kWithoutAChart) {
            SCOPED_TRACE(std::string(when) + ": " + c.context);
            // Set again for each operation, so that a status left from the one before cannot pass
            // for its own.
            status = -1;
            c.call(&status);
            if (c.status >= 0)
                expectResult(status, c.status, c.context);
            else
                EXPECT_TRUE(reportedErrors().empty());
            EXPECT_EQ(capture.bytes.size(), printed);
            EXPECT_EQ(capture.jobs, jobs);
            // The table holds SC_AdvanceTime(10.0), which must not move the time base while no
            // chart is open.
            EXPECT_EQ(sc::chart.rowPosition, position);
            EXPECT_EQ(sc::chart.windowCount, 0);
        }
        SCOPED_TRACE(when);
        openChart();
        // None of the values given while no chart was open (5 divisions, 2 second grids, the %.3f
        // labels) may show in the new chart.
        EXPECT_EQ(sc::chart.horizontalDivisions, 2);
        EXPECT_EQ(sc::chart.timeGridRows, 72.0);
        EXPECT_STREQ(sc::chart.labelFormat, "%+0.2f");
        EXPECT_EQ(sc::chart.labelHeight, kDefaultLabelHeight);
        EXPECT_EQ(sc::chart.labelInterval, 11.0);
        everyKind();
        EXPECT_GT(finish().dotCount(), 0);
    }
};

TEST_F(Misuse, EveryOperationBeforeTheFirstChart) { expectEveryOperationWithoutAChart("before SC_Init"); }

// finish() closes the chart, so the table runs after a complete, normal recording.
TEST_F(Misuse, EveryOperationAfterClose) {
    openChart();
    everyKind();
    finish();
    expectEveryOperationWithoutAChart("after SC_Close");
}

TEST_F(Misuse, EveryOperationAfterAFailedInit) {
    // The failures come from three places: the mode, the paper and the memory. An allocation count
    // of 0 means that none is made to fail, 1 that the first one is.
    const struct {
        const char *name;
        char pins;
        double width;
        long failAllocation;
        int16_t status;
    } failures[] = {
        {"unknown printer", 10, 4.0, 0, SC_ERR_PRINTER},
        {"bad paper", 9, -4.0, 0, SC_ERR_PAPER},
        {"no memory for the band", 9, 4.0, 1, SC_ERR_MEMORY},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.name);
        capture.bytes.clear();
        sc::failAllocationAfter(f.failAllocation);
        SC_Init(0, f.pins, 0, 1.0, f.width, 1.0, &status);
        // Switched off again at once, because the chart opened next needs its memory.
        sc::failAllocationAfter(0);
        expectResult(status, f.status, "SC_Init()");
        expectEveryOperationWithoutAChart(f.name);
    }
}

TEST_F(Misuse, CloseTwice) {
    openChart();
    everyKind();
    finish();
    // Copies of what the first close left: two further closes may add neither bytes nor a print
    // job.
    const std::vector<uint8_t> printed = capture.bytes;
    const int jobs = capture.jobs;
    SC_Close();
    SC_Close();
    EXPECT_EQ(capture.bytes, printed);
    EXPECT_EQ(capture.jobs, jobs);
    EXPECT_EQ(sc::liveBlocks(), liveAtStart);
    EXPECT_TRUE(reportedErrors().empty());
}

// Windows join a running chart from the band being built: a time axis ticks at
// its row 0 with the first label, a trace window made after the first band
// marks its range across rows 0 to 2.
TEST_F(Misuse, WindowsAddedWhileTheChartRuns) {
    // The first case stays in the band the chart began with, the second adds its windows exactly
    // at row 0 of a band, and the third in the middle of one with several printed before.
    const struct {
        const char *when;
        int bandsBefore;  // printed before the windows are made
        int rowInBand;
    } cases[] = {
        {"mid-band in the first band", 0, 3}, {"at a band start", 2, 0}, {"after several bands", 5, 5}};
    for (const Mode &mode : {k9Low, k24High}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(mode.name) + ", " + c.when);
            openChart(mode, 4.0);
            const Windows first = everyKind();
            // Moves to the wanted row with the first set of windows running, so the new ones join
            // a chart in progress.
            advanceRows(c.bandsBefore * sc::chart.bandRows + c.rowInBand);
            // Nothing else clears this list, and the first count below has to come from the new
            // axis.
            otherStampCounts().clear();
            int16_t s[6];
            SC_Window *trace = SC_AddTraceWindow(2.875, 0.375, -1.0, 1.0, 0, &s[0]);
            SC_Window *event = SC_AddEventWindow(3.3, 0.125, SC_EVENT_STEP, 0, &s[4]);
            SC_Window *text = SC_AddTextWindow(3.5, 0.125, &s[1]);
            SC_Text(text, "NEW", &s[2]);
            SC_Window *time = SC_AddTimeWindow(3.7, 0.25, 0, 0.1, 2, otherStamp, &s[3]);
            SC_Event(event, 1, &s[5]);
            // ASSERT, since the windows are used through their pointers right after.
            for (int16_t code : s) ASSERT_EQ(code, SC_OK);
            // The first set is 13 windows with its labels and inner windows. Of the new ones the
            // trace without labels, the event and the text are one each and the time axis is two,
            // 5 in all.
            EXPECT_EQ(sc::chart.windowCount, 13 + 5);  // the first set with its inner windows, then five
            const int traceMiddle = (trace->lowColumn + trace->highColumn) / 2;
            const int textLow = text->lowColumn, textHigh = text->highColumn;
            const int eventLow = event->lowColumn, eventHigh = event->highColumn;
            const auto *timeDetail = static_cast<const sc::TimeDetail *>(time->detail);
            // Only the middle of the two ends is used below, so it does not matter which of them
            // is the lower.
            const int tickFrom = timeDetail->majorTickTo, tickTo = timeDetail->majorTickFrom;
            const DecodedChart printed = finish(mode, [&](int i) {
                SC_Trace(trace, std::sin(i / 3.0), &s[0]);
                SC_Trace(first.trace, std::cos(i / 3.0), &s[1]);
            });
            // The first row of the band in which the windows were made, also when they were made
            // in its middle.
            const long bandStart = static_cast<long>(c.bandsBefore) * printed.bandRows;
            ASSERT_FALSE(otherStampCounts().empty());
            EXPECT_EQ(otherStampCounts().front(), 0);
            EXPECT_TRUE(printed.dot(bandStart, (tickFrom + tickTo) / 2)) << "first tick at the band's row 0";
            // In the first band no range mark is expected. The new trace starts there at row 3, so
            // rows 0 to 2 of its middle column stay empty; in later bands the mark fills them.
            for (int r = 0; r < 3; ++r)
                EXPECT_EQ(printed.dot(bandStart + r, traceMiddle), c.bandsBefore > 0)
                    << "range mark row " << r;
            EXPECT_GT(dotsIn(printed, textLow, textHigh), 0);
            EXPECT_GT(dotsIn(printed, eventLow, eventHigh), 0);
        }
    }
}

TEST_F(Misuse, SecondChartAfterTheFirstStartsFresh) {
    openChart(k24High, 4.0);
    // Each setting is moved away from its first value, so that the checks on the second chart can
    // tell a reset from a value carried over.
    SC_SetHorizontalGrids(5, &status);
    SC_SetTimeGrids(0.5, &status);
    SC_SetYLabels(0.3, "%.1f", 2.0, &status);
    const Windows first = everyKind();
    const DecodedChart one =
        finish(k24High, [&](int i) { SC_Trace(first.trace, std::sin(i / 5.0), &status); });
    // 4 inches at 360 columns an inch, against 3 inches at 60, or 180, for the second chart: its
    // width must come from its own mode.
    EXPECT_EQ(one.columns, 1440);

    openChart(k9Low, 3.0);
    EXPECT_EQ(sc::chart.windowCount, 0);
    EXPECT_EQ(sc::chart.firstWindow, nullptr);
    // The next window starts from the edge again, not after the last window of the chart before.
    EXPECT_EQ(SC_NextOffset, 0.0);
    EXPECT_EQ(sc::chart.bandPhase, sc::kPhaseFirst);
    EXPECT_EQ(sc::chart.horizontalDivisions, 2);
    EXPECT_EQ(sc::chart.timeGridRows, 72.0);
    EXPECT_STREQ(sc::chart.labelFormat, "%+0.2f");
    EXPECT_EQ(sc::chart.labelInterval, 11.0);
    const Windows second = everyKind();
    const DecodedChart two =
        finish(k9Low, [&](int i) { SC_Trace(second.trace, std::sin(i / 5.0), &status); });
    EXPECT_EQ(two.columns, 180);
    EXPECT_GT(two.dotCount(), 0);
}

}  // namespace

// A host may close the chart from its error handler or its label formatter;
// the operation that called out is still using the windows, so the calls wait
// for the host to make them again afterwards.
int16_t closeFromHandler(const char *message) {
    SC_Update();
    SC_Close();
    // Still recorded after the calls, so the test can see which report led here.
    return recordError(message);
}

const char *closeFromFormatter(SC_Window *, double, int32_t) {
    SC_Update();
    SC_Close();
    return "00:00";
}

TEST_F(Misuse, CallbacksCannotCloseTheChartUnderTheLibrary) {
    openChart();
    SC_SetErrorHandler(closeFromHandler);
    // 0.01 second is 0.72 of a row, so a repetition is due on every row and one has to be queued
    // in the first band.
    SC_Window *title = SC_AddTitleWindow(0.25, 0.25, 0.01, &status);
    SC_Title(title, "T", &status);
    SC_AddTimeWindow(1.0, 0.5, 1, 0.5, 2, closeFromFormatter, &status);
    sc::failAllocationAfter(1);  // a repetition's text cannot be queued: the handler runs mid-update
    // Eight rows complete a band. In that one update a repetition fails to get its memory, which
    // calls the handler, and the tick at the start calls the formatter; both try to close the
    // chart.
    advanceRows(8);
    EXPECT_TRUE(sc::chartOpen());
    // One report only: the failure was ordered for a single allocation, and the repetitions after
    // it succeed.
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Text(): Out of memory."});
    reportedErrors().clear();
    // A title is no trace window, so this calls the handler again, now from an operation outside
    // an update. The chart must survive that too.
    SC_Trace(title, 1.0, &status);  // reported with the chart still there
    EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
    EXPECT_TRUE(sc::chartOpen());
    reportedErrors().clear();
    // The recording handler is back before finish(), while the formatter still tries to close the
    // chart at its ticks. The close that counts is the one finish() makes.
    SC_SetErrorHandler(recordError);
    finish();
}
