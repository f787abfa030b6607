// Gaps in a trace, reference lines at fixed values, and the scale written at
// a range change, read back from the printed stream.
#include <gtest/gtest.h>

#include <cmath>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

std::string modeName(const ::testing::TestParamInfo<Mode> &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (ch == ' ') ch = '_';
    return name;
}

// Half the gap mark's length, in columns of the mode.
int markHalf(const Mode &mode) { return (mode.pins == 24 ? (mode.highRes ? 360 : 180) : (mode.highRes ? 120 : 60)) / 20; }

class TraceGap : public ChartTest, public ::testing::WithParamInterface<Mode> {};

// A run of missing values between two flat stretches: the line stops at the
// last value with a bar across it, nothing is drawn in the run, and the line
// starts again at the next value with a bar.
TEST_P(TraceGap, LeavesExactlyTheGapWithItsMarks) {
    const Mode mode = GetParam();
    for (int16_t lookBehind : {0, 2}) {
        SCOPED_TRACE(lookBehind ? "bands held" : "no bands held");
        resetLibrary();
        capture = {};
        open(mode, 4.0);
        SC_Window *w = SC_AddTraceWindow(0.25, 2.0, -1.0, 1.0, 0, &status);
        SC_SetLookBehind(lookBehind, &status);
        const auto *d = static_cast<const sc::TraceDetail *>(w->detail);
        const int low = w->lowColumn, high = w->highColumn;
        const int before = sc::valueToColumn(d, 0.5), after = sc::valueToColumn(d, -0.25);
        const int bandRows = sc::chart.bandRows;
        // The run crosses a band end; the values are posted at every row.
        const long lastBefore = 2L * bandRows - 3, firstAfter = 4L * bandRows + 5, end = 6L * bandRows;
        for (long row = 0; row <= end; ++row) {
            if (row <= lastBefore) SC_Trace(w, 0.5, &status);
            else if (row < firstAfter) SC_TraceGap(w, &status);
            else SC_Trace(w, -0.25, &status);
            ASSERT_EQ(status, SC_OK);
            moveRows(1.0);
        }
        SC_Close();
        const DecodedChart chart = decodeChart(capture.bytes, mode);
        ASSERT_EQ(chart.error, "");
        const std::vector<RowSpan> rows = rowSpans(chart, low, high);
        const int h = markHalf(mode);
        EXPECT_EQ(lineBreaks(rows, 0, lastBefore), "");
        EXPECT_EQ(lineBreaks(rows, firstAfter, end), "");
        for (long r : {lastBefore - 1, lastBefore}) {
            EXPECT_EQ(rows[r].first, before - h) << "row " << r;
            EXPECT_EQ(rows[r].last, before + h) << "row " << r;
        }
        EXPECT_EQ(rows[lastBefore - 2].first, before) << "the mark is two rows";
        for (long r = lastBefore + 1; r < firstAfter; ++r)
            EXPECT_EQ(rows[r].first, -1) << "row " << r << " lies in the gap";
        for (long r : {firstAfter, firstAfter + 1}) {
            EXPECT_EQ(rows[r].first, after - h) << "row " << r;
            EXPECT_EQ(rows[r].last, after + h) << "row " << r;
        }
        EXPECT_EQ(rows[firstAfter + 2].first, after);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TraceGap, ::testing::ValuesIn(kAllModes), modeName);

class TraceMarks : public ChartTest {};

TEST_F(TraceMarks, GapDrawsThePendingSegmentAndIgnoresWhatIsNotAPoint) {
    openColumns(k24Low, 400);
    SC_Window *w = SC_AddTraceWindow(0.25, 1.0, 0.0, 180.0, 0, &status);
    const int low = w->lowColumn;
    SC_TraceGap(w, &status);  // before the first value: nothing to end
    EXPECT_EQ(status, SC_OK);
    SC_Trace(w, 90.0, &status);
    moveRows(4.0);
    // Posted and lifted before an update: the segment to it is drawn all the same.
    SC_Trace(w, 130.0, &status);
    SC_TraceGap(w, &status);
    SC_TraceGap(w, &status);  // a second gap at once changes nothing
    const int h = 180 / 20;
    EXPECT_FALSE(bandDot(0, low + 89)) << "no mark where the trace began\n" << bandPicture(low + 80, low + 140);
    EXPECT_TRUE(bandDot(2, low + 110)) << bandPicture(low + 80, low + 140);
    EXPECT_EQ(bandDots(4, 4, 0, 399).size(), static_cast<size_t>(2 * h + 1)) << bandPicture(low + 80, low + 140);
    EXPECT_EQ(bandDots(3, 3, low + 130 - h, low + 130 + h).size(), static_cast<size_t>(2 * h + 1));
    moveRows(3.0);
    SC_Trace(w, 10.0, &status);
    SC_Update();
    EXPECT_EQ(bandDots(5, 6, 0, 399), std::vector<Dot>{}) << "no line across the gap";
    EXPECT_EQ(bandDots(7, 8, 0, 399).size(), static_cast<size_t>(4 * h + 2));
    SC_TraceGap(SC_AddTextWindow(2.0, 0.25, &status), &status);
    EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
    EXPECT_EQ(reportedErrors().back(), "SC_TraceGap(): Incorrect window type for this function.");
}

TEST_F(TraceMarks, LevelLinesAreDashedAndFollowTheScale) {
    for (const Mode &mode : kAllModes) {
        SCOPED_TRACE(mode.name);
        resetLibrary();
        capture = {};
        open(mode, 4.0);
        SC_Window *w = SC_AddTraceWindow(0.25, 2.0, 0.0, 100.0, 0, &status);
        const auto *d = static_cast<const sc::TraceDetail *>(w->detail);
        SC_AddTraceLevel(w, 80.0, &status);
        ASSERT_EQ(status, SC_OK);
        SC_AddTraceLevel(w, 150.0, &status);  // outside the range until it changes
        const int at80 = sc::valueToColumn(d, 80.0);
        const int bandRows = sc::chart.bandRows;
        const long change = 3L * bandRows + 5;
        for (long row = 0; row < change; ++row) moveRows(1.0);
        SC_Trace(w, 5.0, &status);  // the change shows at this point's row
        SC_SetTraceRange(w, 0.0, 200.0, &status);
        const int at80New = sc::valueToColumn(d, 80.0), at150 = sc::valueToColumn(d, 150.0);
        const int low = w->lowColumn, high = w->highColumn;
        for (int k = 0; k < 3 * bandRows; ++k) moveRows(1.0);
        SC_Close();

        const DecodedChart chart = decodeChart(capture.bytes, mode);
        ASSERT_EQ(chart.error, "");
        const int dash = mode.pins == 9 && !mode.highRes ? 2 : 4;
        const long rows = static_cast<long>(chart.bands.size()) * bandRows;
        std::string wrong;
        for (long r = 0; r < rows; ++r) {
            const bool on = (r % bandRows / dash) % 2 == 0;
            const bool old = r < change, mark = r >= change - 1 && r <= change + 1;
            if (mark) continue;
            const auto expect = [&](int col, bool want) {
                if (chart.dot(r, col) != want && wrong.size() < 200)
                    wrong += "row " + std::to_string(r) + " column " + std::to_string(col) + "; ";
            };
            expect(at80, old && on);
            expect(at80New, !old && on);
            expect(at150, !old && on);
            expect(low + 1, false);
            expect(high - 1, false);
        }
        EXPECT_EQ(wrong, "");
    }
}

TEST_F(TraceMarks, AddTraceLevelNeedsATrace) {
    open(k9High, 4.0);
    SC_AddTraceLevel(nullptr, 1.0, &status);
    EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
    SC_Window *w = SC_AddTraceWindow(0.25, 2.0, 0.0, 100.0, 0, &status);
    for (int i = 0; i < 40; ++i) SC_AddTraceLevel(w, i, &status);  // the list grows
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(static_cast<const sc::TraceDetail *>(w->detail)->levelCount, 40);
    const long live = sc::liveBlocks();
    sc::failAllocationAfter(1);
    for (int i = 40; i < 200 && status == SC_OK; ++i) SC_AddTraceLevel(w, i, &status);
    EXPECT_EQ(status, SC_ERR_MEMORY);
    EXPECT_EQ(reportedErrors().back(), "SC_AddTraceLevel(): Out of memory.");
    EXPECT_EQ(sc::liveBlocks(), live);
}

// The texts queued into the label windows' own text windows, from the oldest.
std::vector<Queued> labelQueue(const sc::TraceDetail *d, int label) {
    const auto *title = static_cast<const sc::TitleDetail *>(d->labels[label]->detail);
    std::vector<Queued> out;
    for (const sc::TextItem *i = static_cast<const sc::TextDetail *>(title->textWindow->detail)->firstItem; i; i = i->next)
        out.push_back({i->row, i->text});
    return out;
}

TEST_F(TraceMarks, RangeLabelsAreWrittenAtTheChange) {
    for (int16_t flag : {0, static_cast<int>(SC_TRACE_RANGE_LABELS)}) {
        SCOPED_TRACE(flag ? "with range labels" : "without");
        resetLibrary();
        capture = {};
        open(k24Low, 4.0);
        SC_SetYLabels(0.1, "%+.0f", 1000.0, &status);  // no repetition during the test
        SC_Window *w = SC_AddTraceWindow(0.5, 2.0, -1.0, 1.0,
                                         static_cast<int16_t>(SC_TRACE_GRID | SC_TRACE_LABELS | flag), &status);
        ASSERT_EQ(status, SC_OK);
        const auto *d = static_cast<const sc::TraceDetail *>(w->detail);
        SC_SetTraceRange(w, -2.0, 2.0, &status);  // in the first band: its repetition shows it
        moveRows(24.0 * 3);
        moveRows(10.0);
        SC_Trace(w, 0.0, &status);
        SC_SetTraceRange(w, -4.0, 4.0, &status);
        ASSERT_EQ(status, SC_OK);
        const std::vector<Queued> expected =
            flag ? std::vector<Queued>{{10, "+4"}} : std::vector<Queued>{};
        EXPECT_EQ(labelQueue(d, 0), expected);
        EXPECT_EQ(labelQueue(d, 2).size(), expected.size());
        // The top label's half beyond the strip, clear of the grid and the range mark.
        const int c0 = w->highColumn + 2, c1 = d->labels[0]->highColumn;
        moveRows(24.0 * 3);
        SC_Close();
        const DecodedChart chart = decodeChart(capture.bytes, k24Low);
        ASSERT_EQ(chart.error, "");
        // At the start of the chart, and at the change.
        const std::vector<RowSpan> rows = rowSpans(chart, c0, c1);
        long first = 0, atChange = 0;
        for (long r = 0; r < 24; ++r) first += rows[r].first >= 0;
        for (long r = 82; r < 24 * 6; ++r) atChange += rows[r].first >= 0;
        EXPECT_GT(first, 5);
        if (flag) {
            EXPECT_GT(atChange, 5);
        } else {
            EXPECT_EQ(atChange, 0);
        }
    }
}

TEST_F(TraceMarks, RangeLabelsRestartTheRepetitionFromTheChange) {
    open(k24Low, 4.0);
    // Labels every 100 rows; the range changes at row 90, ten rows before the repetition was due.
    SC_SetYLabels(0.1, "%+.0f", 100.0 / sc::chart.rowsPerSecond, &status);
    SC_Window *w = SC_AddTraceWindow(0.5, 2.0, -1.0, 1.0,
                                     SC_TRACE_GRID | SC_TRACE_LABELS | SC_TRACE_RANGE_LABELS, &status);
    ASSERT_EQ(status, SC_OK);
    const auto *d = static_cast<const sc::TraceDetail *>(w->detail);
    moveRows(90.0);
    SC_Trace(w, 0.0, &status);
    SC_SetTraceRange(w, -4.0, 4.0, &status);
    ASSERT_EQ(status, SC_OK);
    // Written at the change (row 90, 18 into the fourth band), and repeated an
    // interval on from there, not at row 100 beside it.
    EXPECT_EQ(labelQueue(d, 0), (std::vector<Queued>{{18, "+4"}}));
    for (int i = 0; i <= 2; ++i)
        EXPECT_EQ(static_cast<const sc::TitleDetail *>(d->labels[i]->detail)->nextRow, 18.0 + 100.0) << i;
}

TEST_F(TraceMarks, RangeLabelsWaitForALabelStillBeingWritten) {
    open(k24Low, 4.0);
    // A repetition at row 24 (the second band's start), then a change three
    // rows on, while that label is still being written across the band.
    SC_SetYLabels(0.1, "%+.0f", 24.0 / sc::chart.rowsPerSecond, &status);
    SC_Window *w = SC_AddTraceWindow(0.5, 2.0, -1000.0, 1000.0,
                                     SC_TRACE_GRID | SC_TRACE_LABELS | SC_TRACE_RANGE_LABELS, &status);
    ASSERT_EQ(status, SC_OK);
    const auto *d = static_cast<const sc::TraceDetail *>(w->detail);
    moveRows(27.0);
    const std::vector<Queued> old = labelQueue(d, 0);
    ASSERT_EQ(old.size(), 1u);
    ASSERT_EQ(old[0].text, "+1000");
    SC_Trace(w, 0.0, &status);
    SC_SetTraceRange(w, -4000.0, 4000.0, &status);
    ASSERT_EQ(status, SC_OK);
    const std::vector<Queued> queue = labelQueue(d, 0);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[1].text, "+4000");
    // The new label begins after the old one's last character and a space.
    const auto *td = static_cast<const sc::TextDetail *>(
        static_cast<const sc::TitleDetail *>(d->labels[0]->detail)->textWindow->detail);
    sc::setCharHeight(td->charHeight);
    int32_t oldEnd = queue[0].row;
    for (const char *c = queue[0].text.c_str() + static_cast<const sc::TextItem *>(td->firstItem)->nextChar; *c; ++c)
        oldEnd += sc::glyphAdvance(static_cast<char32_t>(*c));
    EXPECT_GE(queue[1].row, oldEnd + sc::glyphAdvance(U' '));
    EXPECT_GT(queue[1].row, 3) << "written over the old label at the change";
}

}  // namespace
