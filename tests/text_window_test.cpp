// Text windows: creating them, queuing strings, and writing the strings band
// after band, checked against the same strokes drawn into one tall raster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "font.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

// A raster as tall as the whole chart, drawn from the glyph table with the
// library's own lines: what the printed bands must add up to. Made and drawn
// while the chart is open.
class TallRaster {
public:
    // Rounds the height up to whole bytes of 8 rows, so 100 rows would become 104, and starts with
    // every dot clear. The width comes from the open chart, so glyph columns mean the same here as
    // in its bands.
    explicit TallRaster(int rows)
        : rows_((rows + 7) / 8 * 8),
          columns_(sc::chart.bandColumns),
          bits_(static_cast<size_t>(rows_ / 8) * columns_) {}

    // Writes `text` from origin (row, column) with drawGlyph, in one piece;
    // returns the origin after the last character.
    int16_t drawText(const char *text, int16_t row, int16_t column, double rowScale, double columnScale) {
        // drawGlyph takes its target and scales from the global chart, so the chart is pointed at
        // this raster for the length of the string and then put back. Without the restore, later
        // bands would be written into bits_ at the reference's height and scale.
        uint8_t *savedBand = sc::chart.band;
        const int16_t savedRows = sc::chart.bandRows;
        const double savedRowScale = sc::chart.glyphRowScale, savedColumnScale = sc::chart.glyphColumnScale;
        sc::chart.band = bits_.data();
        sc::chart.bandRows = static_cast<int16_t>(rows_);
        sc::chart.glyphRowScale = rowScale;
        sc::chart.glyphColumnScale = columnScale;
        // nextCodePoint reports how many bytes it consumed, and text advances by that after each
        // glyph, so a multi-byte character is drawn once. Each glyph's return value is the origin
        // row of the next.
        for (int length; *text; text += length) row = sc::drawGlyph(row, column, sc::nextCodePoint(text, &length));
        sc::chart.band = savedBand;
        sc::chart.bandRows = savedRows;
        sc::chart.glyphRowScale = savedRowScale;
        sc::chart.glyphColumnScale = savedColumnScale;
        return row;
    }

    // Bit row % 8 of a byte, counted from the least significant, holds the dot: row 29 is bit 5 of
    // byte row 3. Positions outside the raster read as blank, which lets differences() run past
    // its end when the printout is longer.
    bool dot(long row, int col) const {
        if (row < 0 || row >= rows_ || col < 0 || col >= columns_) return false;
        return bits_[static_cast<size_t>(row / 8) * columns_ + col] & (1 << (row % 8));
    }
    long dotCount() const {
        long n = 0;
        for (uint8_t b : bits_) n += __builtin_popcount(b);
        return n;
    }
    int rows() const { return rows_; }

private:
    // Initialisation follows declaration order, and bits_ is sized from the other two, so it must
    // stay last.
    int rows_;
    int columns_;
    std::vector<uint8_t> bits_;
};

// Dots the printout lacks or has beyond the reference, as "row,column" lists.
std::string differences(const DecodedChart &printed, const TallRaster &want) {
    // Compares over the taller of the two, so dots printed below the reference count as extra. The
    // lists stop after 40 entries together, which keeps a failure readable, while an empty result
    // means no dot differs.
    std::string missing, extra;
    int shown = 0;
    const long rows = std::max<long>(want.rows(), static_cast<long>(printed.bands.size()) * printed.bandRows);
    for (long r = 0; r < rows && shown < 40; ++r)
        for (int c = 0; c < printed.columns && shown < 40; ++c) {
            const bool p = printed.dot(r, c), w = want.dot(r, c);
            if (p == w) continue;
            (p ? extra : missing) += " " + std::to_string(r) + "," + std::to_string(c);
            ++shown;
        }
    if (missing.empty() && extra.empty()) return "";
    return "missing:" + missing + "\nextra:" + extra;
}

class TextWindows : public ChartTest {
protected:
    SC_Window *addText(double offset, double height) {
        SC_Window *w = SC_AddTextWindow(offset, height, &status);
        EXPECT_EQ(status, SC_OK);
        return w;
    }
    // An unchecked cast: the window must hold a text record, which a trace window or one left
    // without its detail does not.
    static sc::TextDetail *detailOf(SC_Window *w) { return static_cast<sc::TextDetail *>(w->detail); }

    // The queued texts from first to last, after checking that the links back agree.
    static std::vector<std::string> queued(SC_Window *w) {
        const sc::TextDetail *d = detailOf(w);
        std::vector<std::string> forward, backward;
        for (const sc::TextItem *i = d->firstItem; i; i = i->next) forward.emplace_back(i->text);
        // Walks from the tail and inserts at the front, so intact prev links give the same order
        // as the forward walk. Each call thus also checks that unlinking an item mended both
        // directions.
        for (const sc::TextItem *i = d->lastItem; i; i = i->prev) backward.insert(backward.begin(), i->text);
        EXPECT_EQ(forward, backward) << "next and prev links disagree";
        return forward;
    }

    // Places the time base without running an update, so no band is printed by the call itself.
    // The exact position and the rounded row are separate fields and have to be set together.
    void setPosition(double rows) {
        sc::chart.rowPosition = rows;
        sc::chart.currentRow = sc::roundToInt(rows);
    }

    // The chart is closed first because closing still prints the band in progress. Window columns
    // and chart scales a test needs must therefore be read before this call.
    DecodedChart closeAndDecode(const Mode &mode) {
        SC_Close();
        DecodedChart printed = decodeChart(capture.bytes, mode);
        EXPECT_EQ(printed.error, "");
        return printed;
    }
};

TEST_F(TextWindows, AddingMakesAnEmptyQueueOfTheWindowsHeight) {
    open(k24Low, 4.0);
    SC_Window *w = SC_AddTextWindow(0.5, 0.25, &status);
    ASSERT_EQ(status, SC_OK);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, sc::SC_TEXT);
    const sc::TextDetail *d = detailOf(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, sc::SC_TEXT);
    EXPECT_EQ(d->window, w);
    EXPECT_EQ(d->charHeight, 0.25);
    EXPECT_EQ(d->firstItem, nullptr);
    EXPECT_EQ(d->lastItem, nullptr);
    // The next free offset is the window's upper edge, 0.5 + 0.25.
    EXPECT_EQ(SC_NextOffset, 0.75);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(TextWindows, AddingReportsBadGeometryAndMemory) {
    const struct {
        double offset, height;
        // Which allocation fails, counted from the call; 0 lets them all succeed.
        long failAllocation;
        int16_t code;
        const char *message;
    } cases[] = {
        {0.0, 0.25, 0, SC_ERR_OFFSET, "SC_AddTextWindow(): Window offset must be greater than zero."},
        {-1.0, 0.25, 0, SC_ERR_OFFSET, "SC_AddTextWindow(): Window offset must be greater than zero."},
        {0.5, 0.0, 0, SC_ERR_HEIGHT, "SC_AddTextWindow(): Window height must be greater than zero."},
        {0.5, -0.25, 0, SC_ERR_HEIGHT, "SC_AddTextWindow(): Window height must be greater than zero."},
        {0.5, 0.25, 1, SC_ERR_MEMORY, "SC_AddTextWindow(): Out of memory."},  // the window
        {0.5, 0.25, 2, SC_ERR_MEMORY, "SC_AddTextWindow(): Out of memory."},  // its detail record
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " height " + std::to_string(c.height));
        open(k9Low, 4.0);
        // A value no case would produce, since a successful add would leave 0.75. Finding 3.0
        // afterwards shows that a failed add does not move the next offset.
        SC_NextOffset = 3.0;
        sc::failAllocationAfter(c.failAllocation);
        status = -1;
        EXPECT_EQ(SC_AddTextWindow(c.offset, c.height, &status), nullptr);
        sc::failAllocationAfter(0);
        EXPECT_EQ(status, c.code);
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{c.message});
        EXPECT_EQ(SC_NextOffset, 3.0);
        SC_Close();
    }
}

TEST_F(TextWindows, WindowWithoutDetailStaysInertAndRefusesText) {
    open(k24Low, 4.0);
    // The second allocation is the detail record. The window itself is already linked into the
    // chart by then, so it stays there as lastWindow with a null detail although the caller got a
    // null pointer.
    sc::failAllocationAfter(2);
    EXPECT_EQ(SC_AddTextWindow(0.5, 0.25, &status), nullptr);
    sc::failAllocationAfter(0);
    SC_Window *w = sc::chart.lastWindow;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, sc::SC_TEXT);
    EXPECT_EQ(w->detail, nullptr);
    reportedErrors().clear();
    SC_Text(w, "A", &status);
    EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
    EXPECT_EQ(reportedErrors(),
              std::vector<std::string>{"SC_Text(): Incorrect window type for this function."});
    // 30 rows pass the end of the first 24-row band, so the window with no detail goes through a
    // band update as well as the close.
    moveRows(30.0);
    EXPECT_EQ(closeAndDecode(k24Low).dotCount(), 0);
}

TEST_F(TextWindows, NullOrEmptyTextIsNoErrorOnAnyWindow) {
    open(k24Low, 4.0);
    SC_Window *text = addText(0.5, 0.25);
    SC_Window *trace = SC_AddTraceWindow(1.0, 1.0, -1.0, 1.0, 0, &status);
    ASSERT_EQ(status, SC_OK);
    // The text is tested before the window: with nothing to write, even a trace window or a null
    // window yields SC_OK. Setting status to -1 first proves that the call stored it.
    for (SC_Window *w : {text, trace, static_cast<SC_Window *>(nullptr)}) {
        for (const char *t : {static_cast<const char *>(nullptr), ""}) {
            status = -1;
            SC_Text(w, t, &status);
            EXPECT_EQ(status, SC_OK);
        }
    }
    EXPECT_TRUE(queued(text).empty());
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(TextWindows, TextForAnotherKindOfWindowIsRefused) {
    open(k24Low, 4.0);
    SC_Window *text = addText(0.5, 0.25);
    SC_Window *trace = SC_AddTraceWindow(1.0, 1.0, -1.0, 1.0, 0, &status);
    ASSERT_EQ(status, SC_OK);
    // A copy whose kind claims text while its detail pointer still leads to the trace's record.
    // Its refusal shows that the window's own kind is not enough for SC_Text, which would
    // otherwise treat a trace record as a text queue.
    SC_Window mislabelled = *trace;  // says text, holds a trace record
    mislabelled.kind = sc::SC_TEXT;
    for (SC_Window *w : {trace, &mislabelled, static_cast<SC_Window *>(nullptr)}) {
        reportedErrors().clear();
        status = -1;
        SC_Text(w, "AB", &status);
        EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
        EXPECT_EQ(reportedErrors(),
                  std::vector<std::string>{"SC_Text(): Incorrect window type for this function."});
    }
    EXPECT_TRUE(queued(text).empty());
}

TEST_F(TextWindows, OutOfMemoryQueuesNothingAndKeepsNothing) {
    open(k24Low, 4.0);
    SC_Window *w = addText(0.5, 0.25);
    SC_Text(w, "kept", &status);
    for (long failing : {1, 2}) {  // the item, then its copy of the text
        SCOPED_TRACE("allocation " + std::to_string(failing));
        reportedErrors().clear();
        // With the second allocation failing, the item already exists when the copy of the text
        // cannot be made. An unchanged block count shows that the item was released again.
        const long live = sc::liveBlocks();
        sc::failAllocationAfter(failing);
        SC_Text(w, "lost", &status);
        sc::failAllocationAfter(0);
        EXPECT_EQ(status, SC_ERR_MEMORY);
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Text(): Out of memory."});
        EXPECT_EQ(sc::liveBlocks(), live);
        EXPECT_EQ(queued(w), std::vector<std::string>{"kept"});
    }
}

TEST_F(TextWindows, QueuedTextIsACopyAtTheTruncatedRow) {
    open(k24Low, 4.0);
    SC_Window *w = addText(0.5, 0.25);
    char buffer[] = "AB";
    setPosition(5.9);
    SC_Text(w, buffer, &status);
    EXPECT_EQ(status, SC_OK);
    // Changing the caller's buffer after the call must not reach the queue, which still has to
    // read "AB".
    std::strcpy(buffer, "XY");
    setPosition(7.2);
    SC_Text(w, "second", &status);
    ASSERT_EQ(queued(w), (std::vector<std::string>{"AB", "second"}));
    const sc::TextItem *first = detailOf(w)->firstItem;
    EXPECT_NE(first->text, buffer);
    // The start row is the exact position cut down, not currentRow: 5.9 gives row 5, although it
    // rounds to 6.
    EXPECT_EQ(first->row, 5);
    EXPECT_EQ(first->nextChar, 0);
    EXPECT_EQ(first->next->row, 7);
}

TEST_F(TextWindows, NothingIsWrittenBeforeTheBandIsComplete) {
    open(k24Low, 4.0);
    // The glyph scale is height / 32 times the rows per unit. At this mode's 180 rows a unit, 8/45
    // gives exactly 1.0, so glyph units equal dot rows.
    SC_Window *w = addText(0.5, 8.0 / 45.0);
    SC_Text(w, ".", &status);
    // Row 23 is still inside the 24-row band. One more row completes it, and only then is the
    // string written and taken off the queue.
    moveRows(23.0);
    EXPECT_TRUE(bandDots().empty());
    ASSERT_EQ(queued(w), std::vector<std::string>{"."});
    EXPECT_EQ(detailOf(w)->firstItem->nextChar, 0);
    moveRows(1.0);
    EXPECT_TRUE(queued(w).empty());
}

TEST_F(TextWindows, TextQueuedBeyondTheBandWaitsForItsBand) {
    open(k24Low, 4.0);
    SC_Window *w = addText(0.5, 8.0 / 45.0);
    TallRaster want(96);
    // The reference counts rows from the start of the chart, whereas a queued item's row counts
    // from the current band. Row 29 here is therefore row 5 once the first 24 rows are printed.
    want.drawText("A", 29, w->lowColumn, 1.0, 1.0);
    setPosition(29.3);
    SC_Text(w, "A", &status);
    EXPECT_EQ(detailOf(w)->firstItem->row, 29);
    SC_Update();  // prints the first band
    ASSERT_EQ(queued(w), std::vector<std::string>{"A"});
    EXPECT_EQ(detailOf(w)->firstItem->row, 5);
    EXPECT_EQ(detailOf(w)->firstItem->nextChar, 0);
    moveRows(40.0);
    EXPECT_EQ(differences(closeAndDecode(k24Low), want), "");
}

// At scale 1.0 the A runs from row 10 over the first band's end; B then starts
// at row 31 and is carried into a third band that its strokes never reach.
TEST_F(TextWindows, TwoCharactersWalkAcrossThreeBands) {
    open(k24Low, 2.0);
    SC_Window *w = addText(0.5, 8.0 / 45.0);
    const int16_t column = w->lowColumn;
    TallRaster want(96);
    // The call inside the check also draws the reference. The A advances 21 rows, from 10 to 31,
    // and the B 19 more, to 50.
    EXPECT_EQ(want.drawText("AB", 10, column, 1.0, 1.0), 50);
    setPosition(10.0);
    SC_Text(w, "AB", &status);
    const sc::TextItem *item = detailOf(w)->firstItem;
    // Reaches row 24, the end of the first band. The A is unfinished, so nextChar stays 0 and its
    // origin becomes 10 - 24 = -14, from where the next band draws it again with the earlier rows
    // cut off.
    moveRows(14.0);
    EXPECT_EQ(sc::chart.glyphRowScale, 1.0);
    EXPECT_EQ(sc::chart.glyphColumnScale, 1.0);
    ASSERT_EQ(queued(w).size(), 1u);
    EXPECT_EQ(item->nextChar, 0);
    EXPECT_EQ(item->row, -14);
    moveRows(24.0);
    // Stops the test if the item has left the queue, since the pointer taken above is read next.
    ASSERT_EQ(queued(w).size(), 1u);
    EXPECT_EQ(item->nextChar, 1);
    // The A is done, and the B's origin at chart row 31 lies 17 rows before the third band, which
    // starts at row 48.
    EXPECT_EQ(item->row, -17);
    moveRows(24.0);
    EXPECT_TRUE(queued(w).empty());

    const DecodedChart printed = closeAndDecode(k24Low);
    // The moves end at row 72, after three whole bands, and closing prints a fourth, which matches
    // the 96 rows of the reference.
    ASSERT_EQ(printed.bands.size(), 4u);
    EXPECT_EQ(differences(printed, want), "");
    EXPECT_TRUE(printed.dot(26, column + 7)) << "the A's first point, in the second band";
}

TEST_F(TextWindows, FinishedItemsLeaveTheQueueWhereverTheyStand) {
    // A lone dot ends within the first band while four letters do not, so the finished item is
    // unlinked from the head, the middle and the tail in turn. The last two cases remove several
    // in one update, down to an empty queue.
    const struct {
        const char *texts[3];
        std::vector<std::string> left;
    } cases[] = {
        {{".", "AAAA", "BBBB"}, {"AAAA", "BBBB"}},
        {{"AAAA", ".", "BBBB"}, {"AAAA", "BBBB"}},
        {{"AAAA", "BBBB", "."}, {"AAAA", "BBBB"}},
        {{".", "AAAA", ".."}, {"AAAA"}},
        {{".", "..", "..."}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.texts[0]) + " " + c.texts[1] + " " + c.texts[2]);
        open(k24Low, 2.0);
        SC_Window *w = addText(0.5, 8.0 / 45.0);
        for (const char *t : c.texts) SC_Text(w, t, &status);
        moveRows(24.0);
        EXPECT_EQ(queued(w), c.left);
        SC_Close();
    }
}

TEST_F(TextWindows, StringsAtTheSameRowOverprint) {
    open(k9High, 3.0);
    SC_Window *w = addText(0.5, 0.375);
    const double scale = 0.375 / 32.0;
    TallRaster want(200);
    want.drawText("OX", 3, w->lowColumn, scale * 144, scale * 120);
    const long alone = want.dotCount();
    // Also draws the second string over the first. Ending short of the raster's 200 rows means the
    // reference is not cut off, and the next check makes sure the strokes add dots, since
    // otherwise losing the second string would go unnoticed.
    ASSERT_LT(want.drawText("/-/", 3, w->lowColumn, scale * 144, scale * 120), want.rows());
    ASSERT_GT(want.dotCount(), alone);
    setPosition(3.0);
    SC_Text(w, "OX", &status);
    SC_Text(w, "/-/", &status);
    // Bounded at 280 rows, so a queue that never empties fails the check below instead of hanging
    // the test.
    for (int k = 0; k < 40 && !queued(w).empty(); ++k) moveRows(7.0);
    EXPECT_TRUE(queued(w).empty());
    EXPECT_EQ(differences(closeAndDecode(k9High), want), "");
}

TEST_F(TextWindows, UnfinishedTextEndsWithTheLastBand) {
    open(k9Low, 3.0);
    SC_Window *w = addText(0.5, 0.5);
    const double rowScale = 0.5 / 32 * 72, columnScale = 0.5 / 32 * 60;
    // The 8-row raster cuts the strokes at the band's end just as the printer band does, so it
    // holds what may appear on paper. The two dot counts confirm that the text really continues
    // beyond it and has something within it.
    TallRaster whole(400), firstBand(8);
    whole.drawText("Cut short", 2, w->lowColumn, rowScale, columnScale);
    firstBand.drawText("Cut short", 2, w->lowColumn, rowScale, columnScale);
    ASSERT_GT(whole.dotCount(), firstBand.dotCount());
    ASSERT_GT(firstBand.dotCount(), 0);
    setPosition(2.0);
    SC_Text(w, "Cut short", &status);
    // Only row 5 of 8 is reached, so no band is complete and the single printed one comes from
    // closing the chart. The rest of the string is dropped.
    moveRows(3.0);
    const DecodedChart printed = closeAndDecode(k9Low);
    ASSERT_EQ(printed.bands.size(), 1u);
    EXPECT_EQ(differences(printed, firstBand), "");
}

// Every character, in two windows of different heights, written in uneven
// steps and in jumps over several band ends, in every printer mode. The
// heights make scales that are exact binary fractions in every mode: then each
// point rounds alike from any origin, and the bands add up dot for dot. (At
// other scales a point close below a half may round one row apart on the two
// sides of a band end.)
TEST_F(TextWindows, PrintedBandsAddUpToTheWholeText) {
    std::string all;
    for (int c = 32; c <= 126; ++c) all += static_cast<char>(c);
    // Covers a control character, a byte that is never valid in UTF-8, and characters of two and
    // three bytes. The literal is split before the C because C is a hex digit and would otherwise
    // be read as part of the \xb0 escape.
    const char *line = "Band ends: 0123456789 ~^*/&[] \x01\xff \xc2\xb0" "C \xe2\x80\x94 \xe4\xb8\x80.";
    for (const Mode &mode : kAllModes) {
        SCOPED_TRACE(mode.name);
        // Drops the previous mode's output, which would otherwise be decoded together with this
        // chart.
        capture = {};
        open(mode, 3.0);
        SC_Window *big = addText(0.5, 0.375);
        SC_Window *small = addText(SC_NextOffset + 0.1, 0.125);
        // Strings start at the truncated row, so 3.7 means row 3, where the reference is drawn
        // too.
        setPosition(3.7);
        SC_Text(big, all.c_str(), &status);
        SC_Text(small, line, &status);
        const double rowsPerUnit = sc::chart.rowsPerUnit, columnsPerUnit = sc::chart.columnsPerUnit;
        // Tall enough for the longer string in every mode, which the check on its end row
        // confirms. The heights give 3/256 and 1/256 units per glyph unit, both exact in binary.
        TallRaster want(4000);
        const int16_t end = want.drawText(all.c_str(), 3, big->lowColumn, 0.375 / 32 * rowsPerUnit,
                                          0.375 / 32 * columnsPerUnit);
        want.drawText(line, 3, small->lowColumn, 0.125 / 32 * rowsPerUnit, 0.125 / 32 * columnsPerUnit);
        ASSERT_LT(end, want.rows());
        const int bandRows = sc::chart.bandRows;
        for (int step = 0; !queued(big).empty(); ++step) {
            ASSERT_LT(step, 2000);
            // Nine steps of 5.3 rows, then one that crosses at least three band ends in a single
            // update, so that bands completed together are each written too.
            moveRows(step % 10 == 9 ? 3 * bandRows + 1 : 5.3);  // now and then over several band ends at once
        }
        EXPECT_TRUE(queued(small).empty());
        const DecodedChart printed = closeAndDecode(mode);
        // The paper must reach past the end of the longer string, or its last characters could not
        // have been printed.
        EXPECT_GE(static_cast<long>(printed.bands.size()) * printed.bandRows, end);
        EXPECT_EQ(differences(printed, want), "");
    }
}

}  // namespace
