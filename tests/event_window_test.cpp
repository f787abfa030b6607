// Event windows: the dots of each style for a short on/off sequence, on
// periods across band ends, the closing phase, statuses and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

// Posts on and off states to event windows and compares the resulting dots with shapes built from
// rows and columns. SC_Event only records the change in the window's EventDetail; SC_Update draws
// it, so the order of posting, updating and moving on decides which rows are covered. Short
// sequences are read from the band in memory with bandDots, longer ones from the captured output,
// which is decoded after SC_Close. Handles end with SC_Close, so columns needed later are copied
// before it.
sc::EventDetail *eventOf(SC_Window *w) { return static_cast<sc::EventDetail *>(w->detail); }

using DotSet = std::set<Dot>;

DotSet column(int c, int r0, int r1) {
    DotSet s;
    for (int r = r0; r <= r1; ++r) s.emplace(r, c);
    return s;
}

// The dots of row r from c0 to c1 on the multiples of `step`.
DotSet row(int r, int c0, int c1, int step = 1) {
    // Multiples are counted from column 0, not from c0: row(4, 246, 269, 4) starts at 248 and ends
    // at 268.
    DotSet s;
    for (int c = c0; c <= c1; ++c)
        if (c % step == 0) s.emplace(r, c);
    return s;
}

// A union: a dot shared by two shapes, such as a corner of the box, is there once, as in the band.
DotSet operator+(DotSet a, const DotSet &b) {
    a.insert(b.begin(), b.end());
    return a;
}

std::string text(const DotSet &s) { return dotsText(std::vector<Dot>(s.begin(), s.end())); }

// 24 pins low, 2 inches: 360 columns; a window at offset 0.5 with height
// 0.125 covers columns 246 ... 269, off on 246 and on on 269.
constexpr int kLow = 246;
constexpr int kHigh = 269;

class EventWindow : public ChartTest {
protected:
    SC_Window *addEvent(double offset, int16_t style, int16_t spacing) {
        SC_Window *w = SC_AddEventWindow(offset, 0.125, style, spacing, &status);
        EXPECT_EQ(status, SC_OK);
        return w;
    }
};

// One character per row: a state posted and an update ('1' on and '0' off;
// 'P' 5, 'N' -3 and 'Z' 0), '+' on posted without an update, '.' an update
// alone, '-' neither; then the row advances.
void runScript(SC_Window *w, const std::string &script) {
    int16_t s;
    for (char ch : script) {
        // The position of a character here is its index in kStates, so the two lists must keep the
        // same order.
        const std::string states = "10PNZ";
        constexpr int16_t kStates[] = {1, -1, 5, -3, 0};
        if (const size_t k = states.find(ch); k != std::string::npos) SC_Event(w, kStates[k], &s);
        if (ch == '+')
            SC_Event(w, 1, &s);
        else if (ch != '-')
            SC_Update();
        // The row moves by hand after the update, so a state counts from the row it was posted on.
        // The scripts stay below 24 rows, so one band holds the whole picture.
        sc::chart.rowPosition += 1.0;
        sc::chart.currentRow = sc::roundToInt(sc::chart.rowPosition);
    }
}

TEST_F(EventWindow, EachStyleDrawsItsShapeForAShortSequence) {
    // Posting the same state again adds nothing: the seven 1s make one step at row 3, not seven.
    const std::string onOff = "00011111110000";  // on at row 3, off at row 10
    const DotSet box =
        row(3, kLow, kHigh) + row(10, kLow, kHigh) + column(kLow, 3, 10) + column(kHigh, 3, 10);
    // The step style draws its level up to the last update, row 13 for onOff, but the baseline
    // fills the band down to row 23. With a hatch of 4, the lines between the edges at rows 3 and
    // 10 lie on rows 4 and 8, with a dot in every fourth column.
    const struct {
        const char *name;
        int16_t style, spacing;
        std::string script;
        DotSet dots;
    } cases[] = {
        {"step", SC_EVENT_STEP, 0, onOff,
         column(kLow, 0, 3) + row(3, kLow, kHigh) + column(kHigh, 3, 10) + row(10, kLow, kHigh) +
             column(kLow, 10, 13)},
        {"edges", SC_EVENT_EDGES, 0, onOff, row(3, kLow, kHigh) + row(10, kLow, kHigh)},
        {"unknown style draws edges", 7, 0, onOff, row(3, kLow, kHigh) + row(10, kLow, kHigh)},
        {"block, no hatch", SC_EVENT_BLOCK, -1, onOff, box},
        {"block, filled", SC_EVENT_BLOCK, 0, onOff,
         [] {
             DotSet s;
             for (int r = 3; r <= 10; ++r) s = s + row(r, kLow, kHigh);
             return s;
         }()},
        {"block, hatch every 4 rows", SC_EVENT_BLOCK, 4, onOff,
         box + row(4, kLow, kHigh, 4) + row(8, kLow, kHigh, 4)},
        {"block with baseline", SC_EVENT_BLOCK_BASELINE, -1, onOff, box + column(kLow, 0, 23)},
        // Other values than 1 are on and off too.
        {"step, states 5, -3 and 0", SC_EVENT_STEP, 0, "ZNZP1PPPPPNZN",
         column(kLow, 0, 3) + row(3, kLow, kHigh) + column(kHigh, 3, 10) + row(10, kLow, kHigh) +
             column(kLow, 10, 12)},
        // On, then off three rows later with no update between: the on level
        // is drawn, and the step to off, but no step to on.
        {"on and off between two updates", SC_EVENT_STEP, 0, "000+--0000",
         column(kLow, 0, 2) + column(kHigh, 3, 6) + row(6, kLow, kHigh) + column(kLow, 6, 9)},
        {"first event on before the first update", SC_EVENT_EDGES, 0, "1", row(0, kLow, kHigh)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(k24Low, 2.0);
        // The row position survives SC_Close and SC_Init, so each case puts it back to 0 before
        // its window is added; otherwise the script would start where the last one stopped.
        sc::chart.rowPosition = 0.0;
        sc::chart.currentRow = 0;
        SC_Window *w = addEvent(0.5, c.style, c.spacing);
        // The expected shapes are written with these two columns, so the comparison below means
        // nothing if the window lies elsewhere.
        ASSERT_EQ(w->lowColumn, kLow);
        ASSERT_EQ(w->highColumn, kHigh);
        runScript(w, c.script);
        const std::vector<Dot> got = bandDots();
        EXPECT_EQ(text(DotSet(got.begin(), got.end())), text(c.dots)) << bandPicture(kLow - 2, kHigh + 2);
        SC_Close();
    }
}

TEST_F(EventWindow, StateAboveZeroIsOnAndTheRestOff) {
    open(k24Low, 2.0);
    SC_Window *w = addEvent(0.5, SC_EVENT_STEP, 0);
    for (int state : {INT16_MIN, -1, 0, 1, 2, INT16_MAX}) {
        SC_Event(w, static_cast<int16_t>(state), &status);
        EXPECT_EQ(status, SC_OK);
        // SC_Event sets the target column at once; no update is needed to see it.
        EXPECT_EQ(eventOf(w)->toColumn, state > 0 ? kHigh : kLow) << "state " << state;
    }
}

// Windows that never receive an event, over three bands of a printed chart.
TEST_F(EventWindow, WithoutEventsOnlyTheLevelStylesDraw) {
    open(k24Low, 2.0);
    const int16_t styles[] = {SC_EVENT_STEP, SC_EVENT_EDGES, SC_EVENT_BLOCK, SC_EVENT_BLOCK_BASELINE};
    std::vector<std::pair<int, int>> strips;  // (low, high): handles end with SC_Close
    for (int k = 0; k < 4; ++k) {
        const SC_Window *w = addEvent(0.5 + 0.25 * k, styles[k], 0);
        strips.emplace_back(w->lowColumn, w->highColumn);
    }
    // The first pass updates at row 0 without moving, then 50 single steps follow, so the last
    // update is at row 50, in the third band of 24 rows.
    for (int r = 0; r <= 50; ++r) moveRows(r == 0 ? 0 : 1);
    SC_Close();

    const DecodedChart chart = decodeChart(capture.bytes, k24Low);
    ASSERT_EQ(chart.error, "");
    ASSERT_EQ(chart.bands.size(), 3u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("style " + std::to_string(styles[k]));
        const auto [low, high] = strips[static_cast<size_t>(k)];
        // The step level ends at the last update, the baseline runs to the end of the last band (3
        // * 24 - 1 = 71), and -1 means no row at all.
        const long levelTo = styles[k] == SC_EVENT_STEP ? 50 : styles[k] == SC_EVENT_BLOCK_BASELINE ? 71 : -1;
        for (long r = 0; r < 72; ++r)
            for (int c = low; c <= high; ++c)
                ASSERT_EQ(chart.dot(r, c), c == low && r <= levelTo) << "row " << r << " column " << c;
    }
}

// A short on period across the band end at row 24, then a long one that a
// single update carries over three band ends (rows 40 ... 112).
TEST_F(EventWindow, OnPeriodsRunUnbrokenAcrossBandEnds) {
    open(k24Low, 2.0);
    SC_Window *step = addEvent(0.5, SC_EVENT_STEP, 0);
    SC_Window *block = addEvent(0.75, SC_EVENT_BLOCK, 0);
    const int stepLow = step->lowColumn, stepHigh = step->highColumn;
    const int blockLow = block->lowColumn, blockHigh = block->highColumn;
    // Both windows get the state before the one update, so their changes fall on the same row.
    const auto post = [&](int state) {
        SC_Event(step, state, &status);
        SC_Event(block, state, &status);
        SC_Update();
    };
    long at = 0;
    const auto updateEachRowTo = [&](long r) {
        for (; at < r; ++at) moveRows(1);
    };
    SC_Update();
    updateEachRowTo(20);
    post(1);
    updateEachRowTo(30);
    post(-1);
    updateEachRowTo(40);
    post(1);
    moveRows(72);  // one update over three band ends
    // This count mirrors the chart's row, here 40 + 72 = 112, and has to follow moves made outside
    // updateEachRowTo.
    at += 72;
    post(-1);
    updateEachRowTo(120);
    SC_Close();

    const DecodedChart chart = decodeChart(capture.bytes, k24Low);
    ASSERT_EQ(chart.error, "");
    // Row 120 is the first of the sixth band, so 6 * 24 = 144 rows are printed.
    ASSERT_EQ(chart.bands.size(), 6u);
    const auto on = [](long r) { return (r >= 20 && r <= 30) || (r >= 40 && r <= 112); };
    const auto stepRow = [](long r) { return r == 20 || r == 30 || r == 40 || r == 112; };
    long wrong = 0;
    for (long r = 0; r < 144; ++r) {
        for (int c = stepLow; c <= stepHigh; ++c) {
            const bool level = r <= 120 && c == (on(r) ? stepHigh : stepLow);
            // The counter goes up only on a mismatch: the first five are shown, and the total is
            // checked at the end.
            if (chart.dot(r, c) != (level || stepRow(r)) && wrong++ < 5)
                ADD_FAILURE() << "step style, row " << r << " column " << c;
        }
        for (int c = blockLow; c <= blockHigh; ++c)
            if (chart.dot(r, c) != on(r) && wrong++ < 5)
                ADD_FAILURE() << "block style, row " << r << " column " << c;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(EventWindow, ClosingPhaseAddsNothing) {
    open(k24Low, 2.0);
    SC_Window *w = addEvent(0.5, SC_EVENT_BLOCK_BASELINE, 0);
    moveRows(30);  // the chart is running
    // With the band empty, any dot found below comes from the update in the closing phase.
    sc::clearBand();
    SC_Event(w, 1, &status);
    const sc::EventDetail before = *eventOf(w);
    // Forced by hand, so the update meets a change that is still pending; it must neither draw it
    // nor move the from position on.
    sc::chart.bandPhase = sc::kPhaseClosing;
    SC_Update();
    EXPECT_TRUE(bandDots().empty()) << bandPicture(kLow - 2, kHigh + 2);
    EXPECT_EQ(eventOf(w)->fromRow, before.fromRow);
    EXPECT_EQ(eventOf(w)->toRow, before.toRow);
    EXPECT_EQ(eventOf(w)->fromColumn, before.fromColumn);
    sc::chart.bandPhase = sc::kPhaseRunning;
}

// SC_Close's first update still draws what was posted since the last one.
TEST_F(EventWindow, CloseDrawsTheLastPostedChange) {
    open(k24Low, 2.0);
    SC_Window *w = addEvent(0.5, SC_EVENT_EDGES, 0);
    moveRows(30);
    SC_Event(w, 1, &status);
    SC_Close();
    const DecodedChart chart = decodeChart(capture.bytes, k24Low);
    ASSERT_EQ(chart.error, "");
    ASSERT_EQ(chart.bands.size(), 2u);
    for (long r = 0; r < 48; ++r)
        for (int c = kLow; c <= kHigh; ++c)
            ASSERT_EQ(chart.dot(r, c), r == 30) << "row " << r << " column " << c;
}

TEST_F(EventWindow, ShiftedRowsStopAtMinus30000) {
    open(k24Low, 2.0);
    SC_Window *w = addEvent(0.5, SC_EVENT_EDGES, 0);
    sc::EventDetail *d = eventOf(w);
    // At a full band drawEventWindow shifts its rows back by 24: 24 becomes 0, while -29990 would
    // become -30014 and is held at -30000. Without the limit, the row of a window that stays
    // unchanged would keep falling with each band. Setting the rows by hand saves running some
    // 1250 bands.
    sc::chart.rowPosition = 24.0;
    sc::chart.currentRow = 24;
    d->fromRow = -29990;
    d->toRow = 24;
    sc::drawEventWindow(d);
    EXPECT_EQ(d->fromRow, -30000);
    EXPECT_EQ(d->toRow, 0);
}

TEST_F(EventWindow, CreationStoresStyleAndSpacingUnchecked) {
    open(k24Low, 2.0);
    // Set to another value first, so that the call is seen to write the status on success too.
    status = -1;
    SC_Window *w = SC_AddEventWindow(0.5, 0.125, 9, -7, &status);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(SC_NextOffset, 0.625);
    EXPECT_EQ(w->kind, sc::SC_EVENT);
    const sc::EventDetail *d = eventOf(w);
    EXPECT_EQ(d->kind, sc::SC_EVENT);
    EXPECT_EQ(d->window, w);
    EXPECT_EQ(d->fromRow, -1);
    EXPECT_EQ(d->toRow, -1);
    EXPECT_EQ(d->fromColumn, kLow);
    EXPECT_EQ(d->toColumn, kLow);
    EXPECT_EQ(d->style, 9);
    EXPECT_EQ(d->spacing, -7);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(EventWindow, CreationFailuresReportWithTheirContext) {
    const struct {
        const char *name;
        double offset, height;
        long failAllocation;
        int16_t status;
        const char *message;
        // The window is already in the list when its detail record fails, and it stays there, so
        // that case leaves 1.
        int16_t windowsLeft;
    } cases[] = {
        {"offset zero", 0.0, 0.125, 0, SC_ERR_OFFSET,
         "SC_AddEventWindow(): Window offset must be greater than zero.", 0},
        {"offset tested first", -2.0, -1.0, 0, SC_ERR_OFFSET,
         "SC_AddEventWindow(): Window offset must be greater than zero.", 0},
        {"height below zero", 0.5, -0.1, 0, SC_ERR_HEIGHT,
         "SC_AddEventWindow(): Window height must be greater than zero.", 0},
        {"no window record", 0.5, 0.125, 1, SC_ERR_MEMORY, "SC_AddEventWindow(): Out of memory.", 0},
        {"no detail record", 0.5, 0.125, 2, SC_ERR_MEMORY, "SC_AddEventWindow(): Out of memory.", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(k24Low, 2.0);
        // A marker that shows whether a failed creation touches the offset.
        SC_NextOffset = 3.0;
        status = SC_OK;
        sc::failAllocationAfter(c.failAllocation);
        // This style draws its baseline without any event, so an empty band after the updates
        // shows that no half-made window draws.
        EXPECT_EQ(SC_AddEventWindow(c.offset, c.height, SC_EVENT_BLOCK_BASELINE, 0, &status), nullptr);
        // Disarmed here so that a failure not used up cannot hit the calls that follow.
        sc::failAllocationAfter(0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{c.message});
        EXPECT_EQ(SC_NextOffset, 3.0);
        EXPECT_EQ(sc::chart.windowCount, c.windowsLeft);
        if (c.windowsLeft) {
            EXPECT_EQ(sc::chart.lastWindow->kind, 0);  // inert: skipped by updates
            EXPECT_EQ(sc::chart.lastWindow->detail, nullptr);
        }
        moveRows(3);
        EXPECT_TRUE(bandDots().empty());
        SC_Close();
        reportedErrors().clear();
    }
    // The loop has closed its last chart, and without one the call is refused with the printer
    // error, although offset and height are valid.
    EXPECT_EQ(SC_AddEventWindow(0.5, 0.125, 0, 0, &status), nullptr);
    EXPECT_EQ(status, SC_ERR_PRINTER);
    EXPECT_EQ(reportedErrors(),
              std::vector<std::string>{"SC_AddEventWindow(): Invalid printer type/resolution."});
}

TEST_F(EventWindow, OtherHandlesAreRefused) {
    open(k24Low, 2.0);
    SC_Window *trace = SC_AddTraceWindow(1.0, 0.5, -1.0, 1.0, 0, &status);
    ASSERT_EQ(status, SC_OK);
    for (SC_Window *w : {static_cast<SC_Window *>(nullptr), trace}) {
        reportedErrors().clear();
        status = SC_OK;
        SC_Event(w, 1, &status);
        EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
        EXPECT_EQ(reportedErrors(),
                  std::vector<std::string>{"SC_Event(): Incorrect window type for this function."});
    }
    // The handle's detail is a TraceDetail, not an EventDetail. Its untouched rows show that the
    // refused call did not post the event into it.
    const auto *d = static_cast<sc::TraceDetail *>(trace->detail);
    EXPECT_EQ(trace->kind, sc::SC_TRACE);
    EXPECT_EQ(sc::pointsOf(d).latestRow, sc::kNoRow);
    EXPECT_EQ(sc::pointsOf(d).previousRow, sc::kNoRow);
}

}  // namespace
