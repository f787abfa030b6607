// Title windows: creation and its status order, SC_Title, and the rows and
// texts of the repetitions they queue into their own text windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

// The cast is unchecked, so this holds only for a window whose kind is SC_TITLE. The text window
// that goes with it has a sc::TextDetail instead.
sc::TitleDetail *titleOf(SC_Window *w) { return static_cast<sc::TitleDetail *>(w->detail); }

// Rows inside the chart are counted from the start of the current band, while the tests expect
// rows counted from the start of the chart. The fixture bridges the two with bandStart, so the
// tests advance through move() or runBands(); a bare moveRows() would leave bandStart behind.
class TitleWindowTest : public ChartTest {
protected:
    // Moves on by `rows` and keeps track of where the band being built begins.
    void move(double rows) {
        // rowPosition falls back by the band's length whenever a band ends, so the rows that went
        // missing are those of finished bands. From 3, a move of 5 ends at 0 and adds 3 + 5 - 0 =
        // 8; from 0, a move of 3 ends at 3 and adds nothing.
        const double before = sc::chart.rowPosition;
        moveRows(rows);
        bandStart += static_cast<long>(before + rows - sc::chart.rowPosition);
    }

    // Runs whole bands, one update each, and collects what was queued into
    // `textWindow` at their ends. The windows are tall enough that a first
    // glyph runs past the band, so a text queued there still waits undrawn,
    // one band back from the row it was queued at.
    std::vector<Queued> runBands(int bands, SC_Window *textWindow) {
        std::vector<Queued> queued;
        for (int b = 0; b < bands; ++b) {
            move(sc::chart.bandRows);
            const auto *d = static_cast<sc::TextDetail *>(textWindow->detail);
            // An item queued at row 4 of the first band stands at -4 once that band has ended,
            // with bandStart at 8, which gives chart row 4 again. The lower bound drops items of
            // earlier bands that are still waiting, so none is collected twice.
            for (const sc::TextItem *item = d->firstItem; item; item = item->next)
                if (item->nextChar == 0 && item->row < 0 && item->row >= -sc::chart.bandRows)
                    queued.push_back({bandStart + item->row, item->text});
        }
        return queued;
    }

    // A title window one unit high, made in the 9-pin low mode (72 rows a second).
    SC_Window *makeTitle(double intervalSeconds) {
        // Each call opens a new chart, so a test that calls this repeatedly has to close the
        // previous one first.
        open(k9Low, 8.0);
        SC_Window *w = SC_AddTitleWindow(1.0, 1.0, intervalSeconds, &status);
        EXPECT_EQ(status, SC_OK);
        return w;
    }

    // Chart row at which the current band begins. It is not tied to the library's state, so a test
    // that starts a second chart must set it back to 0 itself.
    long bandStart = 0;
};

// The third case has all three values wrong and must still report the interval. The last two each
// have a single wrong value, so they check the message and not the order.
TEST_F(TitleWindowTest, IntervalIsTestedBeforeOffsetAndHeight) {
    const struct {
        double offset, height, interval;
        int16_t status;
        const char *message;
    } cases[] = {
        {1.0, 0.5, 0.0, SC_ERR_INTERVAL, "SC_AddTitleWindow(): Time interval must be greater than zero."},
        {1.0, 0.5, -2.0, SC_ERR_INTERVAL, "SC_AddTitleWindow(): Time interval must be greater than zero."},
        {0.0, 0.0, 0.0, SC_ERR_INTERVAL, "SC_AddTitleWindow(): Time interval must be greater than zero."},
        {0.0, 0.5, 11.0, SC_ERR_OFFSET, "SC_AddTitleWindow(): Window offset must be greater than zero."},
        {1.0, -1.0, 11.0, SC_ERR_HEIGHT, "SC_AddTitleWindow(): Window height must be greater than zero."},
    };
    open(k9Low, 8.0);
    // A value that none of the calls would produce, so that a failed call which moved the next
    // offset would show.
    SC_NextOffset = 0.25;
    for (const auto &c : cases) {
        reportedErrors().clear();
        // Cleared to a value no case expects, so a status left from the previous case can't pass
        // for a new one.
        status = -1;
        EXPECT_EQ(SC_AddTitleWindow(c.offset, c.height, c.interval, &status), nullptr);
        EXPECT_EQ(status, c.status) << c.message;
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{c.message});
        EXPECT_EQ(sc::chart.windowCount, 0);
        EXPECT_EQ(SC_NextOffset, 0.25);
    }
}

TEST_F(TitleWindowTest, MakesItselfAndATextWindowOfTheSameStrip) {
    open(k9Low, 8.0);
    SC_Window *w = SC_AddTitleWindow(0.5, 1.0, 11.0, &status);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(status, SC_OK);
    // The next free offset is the far edge of this window: 0.5 + 1.0.
    EXPECT_EQ(SC_NextOffset, 1.5);
    ASSERT_EQ(sc::chart.windowCount, 2);
    // The title comes first in the list and its text window directly after it. The other tests
    // rely on this order when they reach the text window as w->next.
    ASSERT_EQ(sc::chart.firstWindow, w);
    SC_Window *text = w->next;
    ASSERT_EQ(text, sc::chart.lastWindow);
    EXPECT_EQ(w->kind, sc::SC_TITLE);
    EXPECT_EQ(text->kind, sc::SC_TEXT);
    EXPECT_EQ(titleOf(w)->textWindow, text);
    EXPECT_EQ(titleOf(w)->window, w);
    EXPECT_EQ(titleOf(w)->text, nullptr);
    // 11 seconds at 72 rows a second.
    EXPECT_EQ(titleOf(w)->intervalRows, 792.0);
    // 480 - 0.5 x 60 - 1 = 449; 449 - 60 = 389.
    EXPECT_EQ(w->highColumn, 449);
    EXPECT_EQ(w->lowColumn, 389);
    EXPECT_EQ(text->highColumn, 449);
    EXPECT_EQ(text->lowColumn, 389);
    EXPECT_EQ(static_cast<sc::TextDetail *>(text->detail)->charHeight, 1.0);
    EXPECT_TRUE(reportedErrors().empty());

    // A refused call must leave the next offset where the last successful one put it.
    SC_AddTitleWindow(0.0, 1.0, 11.0, &status);
    EXPECT_EQ(status, SC_ERR_OFFSET);
    EXPECT_EQ(SC_NextOffset, 1.5);
}

// A null text is accepted with any window, even a null one, and changes nothing. Only a non-null
// text makes the window's type matter.
TEST_F(TitleWindowTest, TitleChecksTheWindowOnlyForARealText) {
    open(k9Low, 8.0);
    SC_Window *title = SC_AddTitleWindow(0.5, 1.0, 11.0, &status);
    SC_Window *trace = SC_AddTraceWindow(2.0, 1.0, -1.0, 1.0, 0, &status);
    ASSERT_EQ(status, SC_OK);
    SC_Title(title, "A", &status);
    ASSERT_EQ(status, SC_OK);

    // title->next is the title's own text window, which counts as a wrong type for SC_Title just
    // as the trace does.
    for (SC_Window *w : {title, trace, title->next, static_cast<SC_Window *>(nullptr)}) {
        status = -1;
        SC_Title(w, nullptr, &status);
        EXPECT_EQ(status, SC_OK);
    }
    EXPECT_TRUE(reportedErrors().empty());
    EXPECT_STREQ(titleOf(title)->text, "A");

    for (SC_Window *w : {trace, title->next, static_cast<SC_Window *>(nullptr)}) {
        reportedErrors().clear();
        SC_Title(w, "B", &status);
        EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
        EXPECT_EQ(reportedErrors(),
                  std::vector<std::string>{"SC_Title(): Incorrect window type for this function."});
    }
    EXPECT_STREQ(titleOf(title)->text, "A");
}

TEST_F(TitleWindowTest, TitleKeepsItsOwnCopyAndReplacesTheOldOne) {
    SC_Window *w = makeTitle(11.0);
    char buffer[] = "Aa";
    SC_Title(w, buffer, &status);
    // Counted while one text is held. Replacing it with another must come out at the same number,
    // or the old copy was not released.
    const long live = sc::liveBlocks();
    buffer[0] = '?';
    EXPECT_STREQ(titleOf(w)->text, "Aa");
    SC_Title(w, buffer, &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_STREQ(titleOf(w)->text, "?a");
    EXPECT_EQ(sc::liveBlocks(), live);  // the old text went back
    // An empty text is stored as such and is not treated like null, which would have left "?a" in
    // place.
    SC_Title(w, "", &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_STREQ(titleOf(w)->text, "");
    EXPECT_EQ(runBands(1, w->next), std::vector<Queued>{});  // an empty title queues nothing
}

// 792 rows are exactly 99 bands of 8, so the second repetition falls on the first row of the
// hundredth band.
TEST_F(TitleWindowTest, LongIntervalRepeatsAtRow792) {
    SC_Window *w = makeTitle(11.0);
    SC_Title(w, "A", &status);
    EXPECT_EQ(runBands(1, w->next), (std::vector<Queued>{{0, "A"}}));
    // nextRow is counted from the start of the current band, so it drops by 8 with each band: 792
    // - 8 = 784 here, and 784 - 98 x 8 = 0 after the next 98 bands.
    EXPECT_EQ(titleOf(w)->nextRow, 784.0);
    EXPECT_EQ(runBands(98, w->next), std::vector<Queued>{});
    EXPECT_EQ(titleOf(w)->nextRow, 0.0);
    EXPECT_EQ(runBands(1, w->next), (std::vector<Queued>{{792, "A"}}));
    EXPECT_EQ(titleOf(w)->nextRow, 784.0);
    EXPECT_TRUE(reportedErrors().empty());
}

// The intervals come to less than one row each. The smallest is lost entirely when added to a row
// position such as 1.0, so stepping by the bare interval would never reach the end of the band.
TEST_F(TitleWindowTest, IntervalBelowOneRowRepeatsOncePerRow) {
    // Repetitions on one row would print on top of one another; a tiny
    // interval must not keep the band from ending.
    for (double seconds : {0.4 / 72, 1e-12, 1e-300}) {
        SC_Window *w = makeTitle(seconds);
        SC_Title(w, "A", &status);
        std::vector<Queued> expected;
        for (long r = 0; r < 8; ++r) expected.push_back({r, "A"});
        EXPECT_EQ(runBands(1, titleOf(w)->textWindow), expected) << seconds;
        // The next pass opens a new chart, so this one is closed and the row counters are set back
        // to make its rows count from 0 again.
        SC_Close();
        bandStart = 0;
        sc::chart.rowPosition = 0.0;
        sc::chart.currentRow = 0;
    }
}

TEST_F(TitleWindowTest, FractionalIntervalStartsAtTheWholeRowBelow) {
    SC_Window *w = makeTitle(7.5 / 72.0);
    ASSERT_EQ(titleOf(w)->intervalRows, 7.5);
    SC_Title(w, "A", &status);
    // The exact positions are 0, 7.5, 15, 22.5, 30 and 37.5, each rounded down only when it is
    // queued. Rounding the running position itself would drift to 7, 14, 21.
    const std::vector<Queued> expected = {{0, "A"}, {7, "A"}, {15, "A"}, {22, "A"}, {30, "A"}, {37, "A"}};
    EXPECT_EQ(runBands(5, w->next), expected);
}

// A band's repetitions are laid out when the band ends, with the text that is set at that moment.
// At 2.5 rows apart, the first band holds those at 0, 2.5, 5 and 7.5, so four items are expected
// and all carry the later text.
TEST_F(TitleWindowTest, TextChangedMidBandReachesTheWholeBand) {
    SC_Window *w = makeTitle(2.5 / 72.0);
    ASSERT_EQ(titleOf(w)->intervalRows, 2.5);
    SC_Title(w, "A", &status);
    move(3);
    SC_Title(w, "a", &status);  // after the rows 0 and 2 have passed
    move(5);
    const auto *text = static_cast<sc::TextDetail *>(w->next->detail);
    std::vector<std::string> texts;
    for (const sc::TextItem *item = text->firstItem; item; item = item->next) texts.push_back(item->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "a", "a", "a"}));

    // Repetitions already laid out keep their text.
    SC_Title(w, "?", &status);
    // The positions go on from the first band: 10, 12.5 and 15 lie in rows 8 to 15.
    const std::vector<Queued> next = {{10, "?"}, {12, "?"}, {15, "?"}};
    EXPECT_EQ(runBands(1, w->next), next);
    EXPECT_STREQ(text->firstItem->text, "a");
}

TEST_F(TitleWindowTest, WithoutTextNothingIsPrinted) {
    SC_Window *w = makeTitle(0.05);
    EXPECT_EQ(runBands(3, w->next), std::vector<Queued>{});
    SC_Close();
    const DecodedChart printed = decodeChart(capture.bytes, k9Low);
    ASSERT_EQ(printed.error, "");
    // Three finished bands and the one just begun, which SC_Close prints too.
    EXPECT_EQ(printed.bands.size(), 4u);
    EXPECT_EQ(printed.dotCount(), 0);
    EXPECT_TRUE(reportedErrors().empty());
}

// At 0.05 x 72 = 3.6 rows apart, repetitions at rows 0 and 3 lie within the five rows moved, yet
// the band never ended through an update, so none of them is queued.
TEST_F(TitleWindowTest, ChartEndingInItsFirstBandPrintsNoRepetition) {
    SC_Window *w = makeTitle(0.05);
    SC_Title(w, "A", &status);
    move(5);
    SC_Close();
    const DecodedChart printed = decodeChart(capture.bytes, k9Low);
    ASSERT_EQ(printed.error, "");
    EXPECT_EQ(printed.bands.size(), 1u);
    EXPECT_EQ(printed.dotCount(), 0);
}

TEST_F(TitleWindowTest, RepetitionsArePrintedInTheTextWindowsStrip) {
    SC_Window *w = makeTitle(0.05);
    SC_Title(w, "A", &status);
    // Read before SC_Close, since the window can't be used after it.
    const int low = w->lowColumn, high = w->highColumn;
    move(8);
    SC_Close();
    const DecodedChart printed = decodeChart(capture.bytes, k9Low);
    ASSERT_EQ(printed.error, "");
    ASSERT_GT(printed.dotCount(), 0);
    long inside = 0;
    // One finished band and the one printed by SC_Close make 16 rows. If the dots inside the strip
    // equal the total, there are none outside it.
    for (long r = 0; r < 16; ++r)
        for (int c = low; c <= high; ++c) inside += printed.dot(r, c);
    EXPECT_EQ(inside, printed.dotCount());
}

// A window record stays in the chart when a later allocation fails, so the count left over depends
// on how far the call got. The chart must remain usable and closable with such incomplete windows
// in it.
TEST_F(TitleWindowTest, OutOfMemoryWhileMakingTheWindow) {
    const struct {
        long failing;  // allocation that fails, counted from the call
        const char *message;
        int16_t windowsLeft;
    } cases[] = {
        {1, "SC_AddTitleWindow(): Out of memory.", 0},  // the window record
        {2, "SC_AddTitleWindow(): Out of memory.", 1},  // the title detail
        {3, "SC_AddTextWindow(): Out of memory.", 1},   // the text window record
        {4, "SC_AddTextWindow(): Out of memory.", 2},   // the text detail
    };
    for (const auto &c : cases) {
        capture.bytes.clear();
        open(k9Low, 8.0);
        SC_NextOffset = 0.25;
        sc::failAllocationAfter(c.failing);
        EXPECT_EQ(SC_AddTitleWindow(1.0, 1.0, 0.05, &status), nullptr);
        // Zero disarms the failure, so that the moves and the close below run with working
        // allocations.
        sc::failAllocationAfter(0);
        EXPECT_EQ(status, SC_ERR_MEMORY) << c.message;
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{c.message});
        EXPECT_EQ(sc::chart.windowCount, c.windowsLeft) << c.message;
        EXPECT_EQ(SC_NextOffset, 0.25) << c.message;
        // What was left behind draws nothing and frees cleanly.
        move(16);
        SC_Close();
        const DecodedChart printed = decodeChart(capture.bytes, k9Low);
        EXPECT_EQ(printed.error, "");
        EXPECT_EQ(printed.dotCount(), 0) << c.message;
        EXPECT_EQ(reportedErrors().size(), 1u) << c.message;
    }
}

TEST_F(TitleWindowTest, OutOfMemoryForTheTitleLeavesNoText) {
    SC_Window *w = makeTitle(2.5 / 72.0);
    SC_Title(w, "A", &status);
    // The next allocation is the copy of the new text. The old text is gone by the time it fails,
    // so the title ends up with none and does not fall back to "A".
    sc::failAllocationAfter(1);
    SC_Title(w, "a", &status);
    EXPECT_EQ(status, SC_ERR_MEMORY);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Title(): Out of memory."});
    EXPECT_EQ(titleOf(w)->text, nullptr);
    EXPECT_EQ(runBands(1, w->next), std::vector<Queued>{});
    // Repetitions were due in that band, but a title without text neither queues nor reports
    // anything.
    EXPECT_EQ(reportedErrors().size(), 1u);
}

TEST_F(TitleWindowTest, OutOfMemoryForOneRepetitionSkipsOnlyThatOne) {
    SC_Window *w = makeTitle(4.0 / 72.0);
    SC_Title(w, "A", &status);
    // The failure strikes once and needs no disarming here: the repetition at row 4 is queued
    // normally.
    sc::failAllocationAfter(1);  // the queue item of the repetition at row 0
    const std::vector<Queued> queued = runBands(1, w->next);
    EXPECT_EQ(queued, (std::vector<Queued>{{4, "A"}}));
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Text(): Out of memory."});
    // The schedule moves on past the failed repetition: 0 + 4 + 4 - 8 = 0, the first row of the
    // next band.
    EXPECT_EQ(titleOf(w)->nextRow, 0.0);
}

}  // namespace
