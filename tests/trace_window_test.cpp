// Trace windows: value-to-column mapping, the range mark, the line between the
// last two points across band ends, border and grid lines, clipping, statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

sc::TraceDetail *traceOf(SC_Window *w) { return static_cast<sc::TraceDetail *>(w->detail); }

// Every column of the rows `rows` within [c0, c1], in row then column order.
std::vector<Dot> solidRows(std::set<int> rows, int c0, int c1) {
    std::vector<Dot> dots;
    for (int r : rows)
        for (int c = c0; c <= c1; ++c) dots.emplace_back(r, c);
    return dots;
}

// Puts the time base on `row` without an update, as a host that advanced time
// and posts before it updates.
void setRow(double row) {
    sc::chart.rowPosition = row;
    sc::chart.currentRow = sc::roundToInt(row);
}

class TraceWindow : public ChartTest {};

TEST_F(TraceWindow, ValuesMapLinearlyOntoTheStripAndSaturate) {
    open(k9High, 6.8);  // 816 columns at 120 per inch
    SC_Window *w = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, 0, &status);
    ASSERT_EQ(status, SC_OK);
    ASSERT_EQ(w->lowColumn, 635);
    ASSERT_EQ(w->highColumn, 755);
    const struct {
        double value;
        int16_t column;
    } cases[] = {
        {0.0, 695},        {1.0, 755},          {-1.0, 635},   {3.0, 875},     {-3.0, 515},
        {0.3, 713},        {-0.995, 635},       {-1.01, 634},  {1e6, 30000},   {-1e6, -30000},
        {INFINITY, 30000}, {-INFINITY, -30000}, {NAN, -30000}, {-NAN, -30000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sc::valueToColumn(traceOf(w), c.value), c.column) << "value " << c.value;
}

// The column the division gives by the rounding rule, saturating at +-30000.
int16_t divisionColumn(const sc::TraceDetail *d, double value) {
    const double x = d->window->lowColumn + (value - d->yMin) / d->valuePerColumn;
    if (x != x) return -30000;
    return sc::roundToInt(x > 30000.0 ? 30000.0 : (x < -30000.0 ? -30000.0 : x));
}

TEST_F(TraceWindow, MappingAgreesWithTheDivisionAlsoOnHalfColumns) {
    open(k24High, 13.6);  // 4896 columns
    // Ranges whose half columns are exact in binary and ones that are not,
    // and narrow ones far from zero, where the product loses the most.
    const struct {
        double offset, height, yMin, yMax;
    } strips[] = {{0.5, 1.0, -1.0, 1.0}, {1.0, 4.0, 0.0, 1440.0}, {0.2, 13.0, -3.3, 7.1}, {2.0, 0.5, 1e-3, 2e-3},
                  {0.1, 2.0, -1e9, 1e9}, {0.3, 1.0, 1e9, 1e9 + 1.0}, {0.3, 1.0, -7e11, -7e11 + 3.0}};
    uint64_t seed = 12345;
    const auto uniform = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    std::vector<SC_Window *> windows;
    std::vector<std::vector<double>> values;
    for (const auto &s : strips) {
        SC_Window *w = SC_AddTraceWindow(s.offset, s.height, s.yMin, s.yMax, 0, &status);
        ASSERT_EQ(status, SC_OK);
        const sc::TraceDetail *d = traceOf(w);
        const int columns = w->highColumn - w->lowColumn;
        std::vector<double> &tried = values.emplace_back(std::vector<double>{NAN, INFINITY, -INFINITY, 1e300, -1e300});
        for (int k = -2 * columns; k <= 4 * columns; ++k) {
            // The value of column k + 1/2 and its neighbours one unit in the last place away.
            const double half = s.yMin + (k + 0.5) * d->valuePerColumn;
            tried.insert(tried.end(), {half, std::nextafter(half, -INFINITY), std::nextafter(half, INFINITY)});
        }
        for (int i = 0; i < 20000; ++i) tried.push_back(s.yMin + (uniform() * 3.0 - 1.0) * (s.yMax - s.yMin));
        for (double v : tried) ASSERT_EQ(sc::valueToColumn(d, v), divisionColumn(d, v)) << "value " << v << " strip " << s.yMin;
        std::sort(tried.begin() + 5, tried.end());  // short segments for the updates below
        windows.push_back(w);
    }
    // An update maps the posted values of all seven traces side by side: the same columns.
    size_t longest = 0;
    for (const auto &v : values) longest = std::max(longest, v.size());
    for (size_t i = 0; i < longest; ++i) {
        for (size_t j = 0; j < windows.size(); ++j) SC_Trace(windows[j], values[j][i % values[j].size()], &status);
        SC_Update();
        for (size_t j = 0; j < windows.size(); ++j) {
            const sc::TraceDetail *d = traceOf(windows[j]);
            const double v = values[j][i % values[j].size()];
            ASSERT_EQ(sc::pointsOf(d).latestColumn, divisionColumn(d, v)) << "value " << v << " strip " << j;
        }
    }
}

TEST_F(TraceWindow, RangeIsTakenInEitherOrderAndEqualBoundsAreRefused) {
    open(k9High, 6.8);
    SC_Window *w = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, 0, &status);
    moveRows(16);  // past the first band, so a mark would show
    SC_SetTraceRange(w, 4.0, -2.0, &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(traceOf(w)->yMin, -2.0);
    EXPECT_EQ(traceOf(w)->yMax, 4.0);
    EXPECT_DOUBLE_EQ(traceOf(w)->valuePerColumn, 6.0 / 120.0);
    EXPECT_EQ(sc::valueToColumn(traceOf(w), 4.0), 755);

    sc::clearBand();
    SC_SetTraceRange(w, 2.0, 2.0, &status);
    EXPECT_EQ(status, SC_ERR_YRANGE);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_SetTraceRange(): YMIN equals YMAX."});
    EXPECT_EQ(traceOf(w)->yMin, -2.0);
    EXPECT_EQ(traceOf(w)->yMax, 4.0);
    EXPECT_TRUE(bandDots().empty()) << bandPicture(630, 760);
}

// The three solid rows of the range mark, in a 24-row band of 720 columns.
TEST_F(TraceWindow, RangeMarkIsThreeRowsInsideTheBand) {
    const struct {
        const char *name;
        int postAt;       // row of the one posted point; -1: none
        int thenMove;     // rows moved on (with an update) after the post
        bool lateWindow;  // window created after the first band
        std::set<int> rows;
    } cases[] = {
        {"point at row 10", 10, 0, false, {9, 10, 11}},
        {"point at row 0", 0, 0, false, {0, 1, 2}},
        {"point at the last row", 23, 0, false, {21, 22, 23}},
        {"no point yet", -1, 0, false, {0, 1, 2}},
        {"point just past the band", 24, 0, false, {0, 1, 2}},
        {"point in a printed band", 19, 10, false, {0, 1, 2}},
        {"window made after the first band", -1, 0, true, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(k24Low, 4.0);
        setRow(0);  // a new chart starts where the last one left the time base
        SC_Window *w = nullptr;
        if (!c.lateWindow) w = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, 0, &status);
        moveRows(24);
        moveRows(7);
        if (c.lateWindow) {
            w = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, 0, &status);
        } else {
            if (c.postAt >= 0) {
                setRow(c.postAt);
                SC_Trace(w, 0.5, &status);
            }
            if (c.thenMove > 0) moveRows(c.thenMove);
            sc::clearBand();
            SC_SetTraceRange(w, -1.0, 1.0, &status);  // the range in force: marked all the same
        }
        EXPECT_EQ(status, SC_OK);
        EXPECT_EQ(bandDots(), solidRows(c.rows, 449, 629)) << bandPicture(440, 640);
        SC_Close();
    }
}

TEST_F(TraceWindow, NoRangeMarkDuringTheFirstBand) {
    open(k24Low, 4.0);
    SC_Window *w = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, 0, &status);
    moveRows(5);
    SC_Trace(w, 0.2, &status);
    SC_SetTraceRange(w, -3.0, 3.0, &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_TRUE(bandDots().empty()) << bandPicture(440, 640);
}

// With the range 0 ... 120 over columns 635 ... 755, value v lies on column 635 + v.
TEST_F(TraceWindow, SecondPointJoinsTheFirstAndRepostsAtOneRowRunAlongIt) {
    open(k9High, 6.8);
    SC_Window *w = SC_AddTraceWindow(0.5, 1.0, 0.0, 120.0, 0, &status);
    moveRows(2);
    SC_Trace(w, 0.0, &status);
    SC_Update();
    EXPECT_TRUE(bandDots().empty()) << "the first point alone draws nothing\n" << bandPicture(630, 650);

    moveRows(4);
    SC_Trace(w, 2.0, &status);
    SC_Update();
    EXPECT_EQ(dotsText(bandDots()), "2,635 3,636 4,636 5,637 6,637") << bandPicture(630, 650);

    SC_Trace(w, 10.0, &status);  // again at row 6
    SC_Update();
    EXPECT_EQ(dotsText(bandDots(6, 6, 0, 815)), "6,637 6,638 6,639 6,640 6,641 6,642 6,643 6,644 6,645")
        << bandPicture(630, 650);
}

// A segment from row 20 to a row in a later band, posted after time moved on:
// each band it crosses gets its slice of one diagonal.
TEST_F(TraceWindow, SegmentAcrossBandEndsIsDrawnIntoEachBand) {
    for (int toRow : {30, 70}) {
        SCOPED_TRACE("to row " + std::to_string(toRow));
        capture.bytes.clear();
        open(k24Low, 4.0);
        setRow(0);  // a new chart starts where the last one left the time base
        SC_Window *w = SC_AddTraceWindow(0.5, 1.0, 0.0, 180.0, 0, &status);
        moveRows(20);
        SC_Trace(w, 0.0, &status);
        SC_Update();
        setRow(toRow);
        SC_Trace(w, toRow - 20.0, &status);
        SC_Update();
        SC_Close();

        const DecodedChart chart = decodeChart(capture.bytes, k24Low);
        ASSERT_EQ(chart.error, "");
        ASSERT_EQ(chart.bands.size(), static_cast<size_t>(toRow / 24 + 1));
        long wrong = 0;
        for (long r = 0; r < 24L * static_cast<long>(chart.bands.size()); ++r)
            for (int c = 0; c < chart.columns; ++c) {
                const bool want = r >= 20 && r <= toRow && c == 449 + (r - 20);
                if (chart.dot(r, c) != want && wrong++ < 5)
                    ADD_FAILURE() << "row " << r << " column " << c << (want ? " missing" : " unexpected");
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Border and grid as printed: every row of the chart compared with the lines
// that should cross it.
struct FrameCase {
    const char *name;
    Mode mode;
    double width;
    double height;  // at offset 0.5
    int span;       // highColumn - lowColumn that height gives
    int16_t flags;
    int16_t divisions;
    double gridSeconds;
    long hostRows;               // rows the host runs, one update per row, before SC_Close
    int rowLineStep;             // column pitch of a dotted row with spacing 4 in this mode
    std::vector<long> rowLines;  // chart rows carrying a dotted line across the strip
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class TraceFrame : public ChartTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(TraceFrame, LinesFallOnTheirRowsInEveryBand) {
    const FrameCase &c = GetParam();
    open(c.mode, c.width);
    SC_SetHorizontalGrids(c.divisions, &status);
    SC_SetTimeGrids(c.gridSeconds, &status);
    SC_Window *w = SC_AddTraceWindow(0.5, c.height, -1.0, 1.0, c.flags, &status);
    ASSERT_EQ(status, SC_OK);
    const int low = w->lowColumn, high = w->highColumn;
    ASSERT_EQ(high - low, c.span);
    const int bandRows = sc::chart.bandRows;
    const int columnLineStep = bandRows == 8 ? 2 : 4;
    for (long r = 0; r < c.hostRows; ++r) moveRows(1);
    SC_Close();

    std::set<int> columnLines;
    if (c.flags & SC_TRACE_BORDER) columnLines = {low, high};
    if (c.flags & SC_TRACE_GRID)
        for (int k = 1; k < c.divisions; ++k) columnLines.insert(low + k * ((high - low) / c.divisions));
    const std::set<long> rowLines(c.rowLines.begin(), c.rowLines.end());

    const DecodedChart chart = decodeChart(capture.bytes, c.mode);
    ASSERT_EQ(chart.error, "");
    ASSERT_EQ(chart.bands.size(), static_cast<size_t>(c.hostRows / bandRows + 1));
    long wrongRows = 0;
    for (long r = 0; r < bandRows * static_cast<long>(chart.bands.size()); ++r) {
        std::set<int> want;
        if (r % columnLineStep == 0) want = columnLines;
        if (rowLines.count(r))
            for (int col = low; col <= high; ++col)
                if (col % c.rowLineStep == 0) want.insert(col);
        std::set<int> got;
        for (int col = 0; col < chart.columns; ++col)
            if (chart.dot(r, col)) got.insert(col);
        if (got != want && wrongRows++ < 5) {
            std::vector<Dot> g, e;
            for (int col : got) g.emplace_back(r, col);
            for (int col : want) e.emplace_back(r, col);
            ADD_FAILURE() << "row " << r << "\n got:  " << dotsText(g) << "\n want: " << dotsText(e);
        }
    }
    EXPECT_EQ(wrongRows, 0);
}

constexpr int16_t kBorderGrid = SC_TRACE_BORDER | SC_TRACE_GRID;

// A span of 121 with 4 divisions puts the lines along at +30, +60 and +90.
INSTANTIATE_TEST_SUITE_P(
    Frames, TraceFrame,
    ::testing::Values(
        // A border moves the first time line to one interval after the start:
        // row 72 is row 0 of the tenth 8-row band. The end line is the last
        // row of the band SC_Close prints.
        FrameCase{"BorderAndGrid", k9Low, 3.0, 1.5, 90, kBorderGrid, 2, 1.0, 200, 2, {0, 72, 144, 207}},
        FrameCase{"GridAloneStartsAtRowZero", k9Low, 3.0, 1.5, 90, SC_TRACE_GRID, 2, 1.0, 100, 2, {0, 72}},
        // 43.2 rows apart: the fraction is carried from band to band.
        FrameCase{"FractionalIntervalDoesNotDrift",
                  k9High,
                  3.0,
                  120.5 / 120.0,
                  121,
                  kBorderGrid,
                  4,
                  0.3,
                  300,
                  3,
                  {0, 43, 86, 130, 173, 216, 259, 302, 303}},
        FrameCase{"OneDivisionHasNoLinesAlong",
                  k24High,
                  2.0,
                  0.5,
                  180,
                  kBorderGrid,
                  1,
                  0.25,
                  100,
                  8,
                  {0, 45, 90, 119}},
        // Never a complete band: the end line, but no start line.
        FrameCase{"ChartShorterThanABand", k24Low, 2.0, 0.5, 90, SC_TRACE_BORDER, 2, 1.0, 10, 4, {23}},
        FrameCase{"LabelsWithoutGridAreIgnored",
                  k24Low,
                  2.0,
                  0.5,
                  90,
                  SC_TRACE_BORDER | SC_TRACE_LABELS,
                  2,
                  1.0,
                  30,
                  4,
                  {0, 47}}),
    [](const ::testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

// A host that posts more often than it updates can leave both points of a
// segment on the row after the band: nothing is drawn outside the band, and
// the vector pass draws what the renderer draws, for each way of meeting it.
TEST_F(TraceWindow, PointsOnTheRowAfterTheBandDrawAsTheRendererDraws) {
    const struct {
        const char *name;
        double rows[2];  // where the two posts before the band's update go
    } kCases[] = {{"both on the row after", {24, 24}},
                  {"from the last row", {23, 24}},
                  {"from the row after on", {24, 25}},
                  {"both beyond it", {25, 26}}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const auto chartOf = [&](bool vector) {
            resetLibrary();
            sc::useVectorTracePass(vector);
            capture.bytes.clear();
            open(k24Low, 8.0);
            std::vector<SC_Window *> traces;
            for (int i = 0; i < 11; ++i)
                traces.push_back(SC_AddTraceWindow(0.3 + 0.6 * i, 0.5, -1.0, 1.0, i % 2 ? SC_TRACE_CLIP : 0, &status));
            for (int band = 0; band < 3; ++band) {
                setRow(20);
                for (size_t i = 0; i < traces.size(); ++i) SC_Trace(traces[i], -0.5 + 0.09 * i, &status);
                SC_Update();
                for (int k = 0; k < 2; ++k) {
                    setRow(c.rows[k]);
                    // Columns from 3 to 15 apart: short segments, some across a clip edge.
                    for (size_t i = 0; i < traces.size(); ++i)
                        SC_Trace(traces[i], -0.4 + 0.09 * i + 0.02 * k * (1 + i % 6), &status);
                }
                SC_Update();
            }
            SC_Close();
            sc::useVectorTracePass(true);
            return capture.bytes;
        };
        const std::vector<uint8_t> rendered = chartOf(false);
        EXPECT_GT(rendered.size(), 1000u);
        EXPECT_EQ(chartOf(true), rendered);
    }
}

// Traces are drawn eight to a step in the order they were made, in runs of
// trace windows next to each other in the window list. Whatever breaks the
// runs (other windows, value labels, a trace added while the chart runs,
// more traces than the first lanes hold), every trace is drawn as alone.
TEST_F(TraceWindow, EveryTraceIsDrawnWhateverTheOrderOfTheWindows) {
    struct Placed {
        bool trace;
        double offset;
        int16_t flags;
    };
    std::vector<Placed> layout;
    double offset = 0.2;
    for (int i = 0; i < 41; ++i, offset += 0.3) {
        if (i % 7 == 3) layout.push_back({false, offset + 0.21, 0});  // a text window between two traces
        const int16_t flags = i % 5 == 0 ? SC_TRACE_CLIP | SC_TRACE_BORDER : i == 17 ? SC_TRACE_GRID | SC_TRACE_LABELS : 0;
        layout.push_back({true, offset, flags});
    }
    const auto chartOf = [&](bool tracesFirst, bool vector) {
        resetLibrary();  // each chart from the same time base
        sc::useVectorTracePass(vector);
        capture.bytes.clear();
        open(k24Low, 13.6);
        std::vector<SC_Window *> traces;
        for (int pass = 0; pass < 2; ++pass)
            for (const Placed &p : layout) {
                if (tracesFirst ? (pass == 0) != p.trace : pass == 1) continue;
                if (p.trace) traces.push_back(SC_AddTraceWindow(p.offset, 0.2, -1.0, 1.0, p.flags, &status));
                else SC_AddTextWindow(p.offset, 0.05, &status);
                EXPECT_EQ(status, SC_OK);
            }
        // Traces made first in one chart and last in the other are matched by offset.
        std::sort(traces.begin(), traces.end(),
                  [](const SC_Window *a, const SC_Window *b) { return a->lowColumn < b->lowColumn; });
        Lcg random{7};
        std::vector<double> values(traces.size() + 3, 0.0);
        for (int sample = 0; sample < 900; ++sample) {
            if (sample == 400) {
                // Made while the chart runs, after a text window.
                SC_AddTextWindow(13.45, 0.05, &status);
                for (int k = 0; k < 3; ++k) traces.push_back(SC_AddTraceWindow(12.5 + 0.3 * k, 0.2, -1.0, 1.0, 0, &status));
            }
            if (sample == 650) SC_SetTraceRange(traces[9], -2.0, 0.5, &status);
            // Now and then another trace's range, between two posts.
            else if (sample % 37 == 0)
                SC_SetTraceRange(traces[static_cast<size_t>(sample) % traces.size()], -1.0 - sample % 3 * 0.25, 1.0, &status);
            for (size_t i = 0; i < traces.size(); ++i) {
                // Mostly one post of a small step; now and then a jump, a value
                // beyond the range, no post at all or two before the update.
                const int posts = random.between(0, 40) == 0 ? 0 : random.between(0, 40) == 0 ? 2 : 1;
                for (int k = 0; k < posts; ++k) {
                    const int step = random.between(0, 30);
                    values[i] = step == 0 ? random.between(-150, 150) / 100.0
                                          : std::clamp(values[i] + (step - 15) / 400.0, -1.0, 1.0);
                    SC_Trace(traces[i], values[i], &status);
                }
            }
            SC_Update();
            SC_AdvanceTime(1.0 / 300);
        }
        SC_Close();
        sc::useVectorTracePass(true);
        return capture.bytes;
    };
    const std::vector<uint8_t> interleaved = chartOf(false, true);
    EXPECT_GT(interleaved.size(), 100000u);
    EXPECT_EQ(chartOf(true, true), interleaved);
    EXPECT_EQ(chartOf(false, false), interleaved);
}

// A time step's values posted in one call draw what one call per value draws:
// split where a group of eight lanes is cut, all at once (whole groups), and
// with each group's handles in reverse order.
TEST_F(TraceWindow, ValuesOfATimeStepPostedInOneCallAsByOneCallEach) {
    enum Posting { kOneEach, kSplit, kAllAtOnce, kReversed };
    const auto chartOf = [&](Posting posting) {
        resetLibrary();  // each chart from the same time base
        capture.bytes.clear();
        open(k24Low, 8.0);
        std::vector<SC_Window *> traces;
        for (int i = 0; i < 20; ++i)
            traces.push_back(SC_AddTraceWindow(0.2 + 0.35 * i, 0.3, -1.0, 1.0, i % 3 == 0 ? SC_TRACE_CLIP : 0, &status));
        Lcg random{11};
        std::vector<double> values(traces.size());
        for (int sample = 0; sample < 600; ++sample) {
            for (double &v : values) v = random.between(-1200, 1200) / 1000.0;
            if (posting == kSplit) {
                SC_TraceValues(traces.data(), values.data(), 13, &status);
                EXPECT_EQ(status, SC_OK);
                SC_TraceValues(traces.data() + 13, values.data() + 13, 7, &status);
                EXPECT_EQ(status, SC_OK);
                SC_TraceValues(nullptr, nullptr, 0, &status);  // nothing to post
                EXPECT_EQ(status, SC_OK);
            } else if (posting == kAllAtOnce) {
                SC_TraceValues(traces.data(), values.data(), 20, &status);
                EXPECT_EQ(status, SC_OK);
            } else if (posting == kReversed) {
                std::vector<SC_Window *> handles(traces.rbegin(), traces.rend());
                std::vector<double> reversed(values.rbegin(), values.rend());
                SC_TraceValues(handles.data(), reversed.data(), 20, &status);
                EXPECT_EQ(status, SC_OK);
            } else {
                for (size_t i = 0; i < traces.size(); ++i) SC_Trace(traces[i], values[i], &status);
            }
            SC_Update();
            SC_AdvanceTime(1.0 / 300);
        }
        SC_Close();
        return capture.bytes;
    };
    const std::vector<uint8_t> oneEach = chartOf(kOneEach);
    EXPECT_GT(oneEach.size(), 10000u);
    EXPECT_EQ(chartOf(kSplit), oneEach);
    EXPECT_EQ(chartOf(kAllAtOnce), oneEach);
    EXPECT_EQ(chartOf(kReversed), oneEach);
}

TEST_F(TraceWindow, ValuesOfATimeStepStopAtAHandleOfAnotherKind) {
    open(k24Low, 8.0);
    SC_Window *first = SC_AddTraceWindow(1.0, 0.5, -1.0, 1.0, 0, &status);
    SC_Window *text = SC_AddTextWindow(2.0, 0.5, &status);
    SC_Window *last = SC_AddTraceWindow(3.0, 0.5, -1.0, 1.0, 0, &status);
    setRow(5);
    SC_Window *windows[] = {first, text, last};
    const double values[] = {0.25, 0.5, 0.75};
    SC_TraceValues(windows, values, 3, &status);
    EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_TraceValues(): Incorrect window type for this function."});
    EXPECT_EQ(sc::pointsOf(traceOf(first)).latestRow, 5);
    EXPECT_EQ(sc::pointsOf(traceOf(first)).latestValue, 0.25);
    EXPECT_EQ(sc::pointsOf(traceOf(last)).latestRow, sc::kNoRow);  // after the text window: not posted

    // No arrays for a positive count: refused, nothing posted.
    reportedErrors().clear();
    for (int k = 0; k < 2; ++k) {
        SC_TraceValues(k == 0 ? nullptr : windows, k == 0 ? values : nullptr, 1, &status);
        EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
    }
    EXPECT_EQ(reportedErrors().size(), 2u);
    EXPECT_EQ(sc::pointsOf(traceOf(first)).previousRow, sc::kNoRow);
    SC_TraceValues(windows, values, -3, &status);  // a count below zero posts nothing either
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(sc::pointsOf(traceOf(first)).previousRow, sc::kNoRow);
}

// Eight handles at once stop the same way: at a handle of another kind among
// a full group's, and at a null one where a group is not yet full.
TEST_F(TraceWindow, EightValuesStopAtTheFirstHandleThatIsNoTrace) {
    open(k24Low, 8.0);
    std::vector<SC_Window *> traces;
    for (int i = 0; i < 13; ++i) traces.push_back(SC_AddTraceWindow(0.2 + 0.5 * i, 0.4, -1.0, 1.0, 0, &status));
    SC_Window *text = SC_AddTextWindow(7.0, 0.5, &status);
    const double values[8] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    const struct {
        size_t firstTrace;   // the group's handles from here
        int other;           // the handle replaced
        SC_Window *by;
    } kCases[] = {{0, 5, text}, {0, 0, text}, {0, 7, nullptr}, {8, 5, nullptr}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "from trace " << c.firstTrace << ", handle " << c.other);
        reportedErrors().clear();
        SC_Window *handles[8] = {};
        for (int k = 0; k < 8; ++k) handles[k] = c.firstTrace + k < traces.size() ? traces[c.firstTrace + k] : nullptr;
        handles[c.other] = c.by;
        const int32_t row = static_cast<int32_t>(10 + c.firstTrace + c.other);  // a row of its own for each case
        setRow(row);
        SC_TraceValues(handles, values, 8, &status);
        EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
        EXPECT_EQ(reportedErrors().size(), 1u);
        for (int k = 0; k < 8; ++k) {
            if (c.firstTrace + k >= traces.size()) break;
            const sc::TracePoints p = sc::pointsOf(traceOf(traces[c.firstTrace + k]));
            if (k < c.other) {
                EXPECT_EQ(p.latestRow, row) << k;
                EXPECT_EQ(p.latestValue, values[k]) << k;
            } else {
                EXPECT_NE(p.latestRow, row) << k;
            }
        }
    }
}

// 1000 seconds at 72 rows per second is 72000 rows, far beyond a 16-bit row.
TEST_F(TraceWindow, GridIntervalBeyondSixteenBitRows) {
    open(k9Low, 1.0);  // 60 columns
    SC_SetHorizontalGrids(1, &status);
    SC_SetTimeGrids(1000.0, &status);
    SC_Window *w = SC_AddTraceWindow(0.1, 0.5, -1.0, 1.0, SC_TRACE_GRID, &status);
    ASSERT_EQ(status, SC_OK);
    const int low = w->lowColumn, high = w->highColumn;
    for (int k = 0; k < 90; ++k) moveRows(800);  // 100 bands per update
    moveRows(1);
    SC_Close();

    const DecodedChart chart = decodeChart(capture.bytes, k9Low);
    ASSERT_EQ(chart.error, "");
    std::vector<long> rowsWithDots;
    for (long r = 0; r < 8L * static_cast<long>(chart.bands.size()); ++r)
        for (int c = 0; c < chart.columns; ++c)
            if (chart.dot(r, c)) {
                rowsWithDots.push_back(r);
                break;
            }
    EXPECT_EQ(rowsWithDots, (std::vector<long>{0, 72000}));
    for (int c = low; c <= high; ++c) EXPECT_EQ(chart.dot(72000, c), c % 2 == 0) << "column " << c;
}

// Lines closer than a row apart: every row carries one, and the band completes.
TEST_F(TraceWindow, GridIntervalBelowOneRowFillsEveryRow) {
    open(k24Low, 2.0);
    SC_SetHorizontalGrids(1, &status);
    SC_SetTimeGrids(1e-12, &status);
    SC_Window *w = SC_AddTraceWindow(0.5, 0.5, -1.0, 1.0, SC_TRACE_GRID, &status);
    const int low = w->lowColumn, high = w->highColumn;
    for (int r = 0; r < 60; ++r) moveRows(1);
    SC_Close();

    const DecodedChart chart = decodeChart(capture.bytes, k24Low);
    ASSERT_EQ(chart.error, "");
    ASSERT_EQ(chart.bands.size(), 3u);
    const int first = low + (4 - low % 4) % 4;
    for (long r = 0; r < 72; ++r)
        for (int c = first; c <= high; c += 4) ASSERT_TRUE(chart.dot(r, c)) << "row " << r << " column " << c;
}

// From value 0 at row 0 to a value beyond the range at row 4, in the strip
// 635 ... 755 with the range -1 ... 1.
TEST_F(TraceWindow, ClippingTurnsDotsBeyondAnEdgeIntoEdgeMarks) {
    const struct {
        int16_t flags;
        double value;
        int16_t endColumn;  // where the line ends, or the first column of the edge mark
        int16_t markStep;   // 0: no mark
    } cases[] = {
        {0, 1.9, 809, 0},
        {0, -1.9, 581, 0},
        {SC_TRACE_CLIP, 3.0, 755, -1},
        {SC_TRACE_CLIP, -3.0, 635, 1},
        {SC_TRACE_CLIP, 1e9, 755, -1},
        {SC_TRACE_CLIP | SC_TRACE_BORDER, -1e9, 635, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + ", value " + std::to_string(c.value));
        open(k9High, 6.8);
        setRow(0);  // a new chart starts where the last one left the time base
        SC_Window *w = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, c.flags, &status);
        SC_Trace(w, 0.0, &status);
        SC_Update();
        moveRows(4);
        SC_Trace(w, c.value, &status);
        SC_Update();
        EXPECT_EQ(sc::chart.clipEnabled, 0);
        for (int r = 0; r <= 4; ++r) EXPECT_FALSE(bandDots(r, r, 0, 815).empty()) << "row " << r;
        if (c.markStep == 0) {
            EXPECT_TRUE(bandDot(4, c.endColumn));
            EXPECT_NE(bandDots(0, 4, 0, 634).size() + bandDots(0, 4, 756, 815).size(), 0u);
        } else {
            EXPECT_TRUE(bandDots(0, 4, 0, 634).empty()) << dotsText(bandDots(0, 4, 0, 634));
            EXPECT_TRUE(bandDots(0, 4, 756, 815).empty()) << dotsText(bandDots(0, 4, 756, 815));
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(bandDot(4, c.endColumn + k * c.markStep)) << "mark dot " << k;
        }
        SC_Close();
    }
}

TEST_F(TraceWindow, SegmentsAreTheLinesBetweenThePointsClippedToTheStrip) {
    // Random posts within a band, some beyond the range, with and without
    // clipping, in strips inside the band and reaching past its edges: the
    // renderer sets the dots drawLine sets for each segment.
    Lcg random{99u};
    const struct {
        double offset, height;
    } strips[] = {{0.5, 1.0}, {0.01, 0.3}, {6.5, 2.0}};
    for (int round = 0; round < 60; ++round) {
        const auto &strip = strips[round % 3];
        const int16_t flags = round % 2 ? SC_TRACE_CLIP : 0;
        SCOPED_TRACE("round " + std::to_string(round));
        open(k24Low, 6.8);
        setRow(0);
        SC_Window *w = SC_AddTraceWindow(strip.offset, strip.height, -1.0, 1.0, flags, &status);
        ASSERT_EQ(status, SC_OK);
        struct Point {
            int row, column;
        };
        std::vector<Point> points;
        int row = 0;
        for (;;) {
            const double value = random.between(-1500, 1500) / 1000.0;  // a third of them beyond the range
            SC_Trace(w, value, &status);
            points.push_back({row, sc::valueToColumn(traceOf(w), value)});
            SC_Update();
            row += random.between(0, 2);
            if (row >= 24) break;  // the band stays unprinted
            setRow(row);
        }
        const std::vector<Dot> drawn = bandDots();
        sc::clearBand();
        for (size_t k = 1; k < points.size(); ++k) {
            const Point &a = points[k - 1], &b = points[k];
            if (a.row == b.row && a.column == b.column) continue;
            if (flags & SC_TRACE_CLIP) {
                sc::setClipColumns(w->lowColumn, w->highColumn);
                sc::clipOn();
            }
            sc::drawLine(static_cast<int16_t>(a.row), static_cast<int16_t>(a.column), static_cast<int16_t>(b.row),
                         static_cast<int16_t>(b.column));
            sc::clipOff();
        }
        ASSERT_EQ(dotsText(drawn), dotsText(bandDots()));
        EXPECT_EQ(sc::chart.clipEnabled, 0);
        SC_Close();
    }
}

TEST_F(TraceWindow, CreationTakesTheChartSettingsOfItsMoment) {
    open(k9Low, 8.0);
    const struct {
        int16_t flags;
        double gridRows, nextGridRow;
        bool labels;
    } cases[] = {
        {0, 0.0, 0.0, false},
        {SC_TRACE_BORDER, 0.0, 0.0, false},
        {SC_TRACE_GRID, 72.0, 0.0, false},
        {kBorderGrid, 72.0, 72.0, false},
        {SC_TRACE_LABELS | SC_TRACE_BORDER, 0.0, 0.0, false},
        {SC_TRACE_LABELS | SC_TRACE_GRID, 72.0, 0.0, true},
    };
    std::vector<SC_Window *> made;
    for (const auto &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        status = -1;
        SC_NextOffset = 0.0;
        SC_Window *w = SC_AddTraceWindow(1.0, 0.5, -1.0, 1.0, c.flags, &status);
        ASSERT_NE(w, nullptr);
        made.push_back(w);
        EXPECT_EQ(status, SC_OK);
        EXPECT_EQ(SC_NextOffset, 1.5);
        const sc::TraceDetail *d = traceOf(w);
        EXPECT_EQ(d->kind, sc::SC_TRACE);
        EXPECT_EQ(d->window, w);
        EXPECT_EQ(sc::pointsOf(d).previousRow, sc::kNoRow);
        EXPECT_EQ(sc::pointsOf(d).latestRow, sc::kNoRow);
        EXPECT_EQ(d->divisions, 2);
        EXPECT_DOUBLE_EQ(d->gridRows, c.gridRows);
        EXPECT_DOUBLE_EQ(d->nextGridRow, c.nextGridRow);
        EXPECT_EQ(d->labels != nullptr, c.labels);
    }
    SC_SetHorizontalGrids(4, &status);
    SC_Window *after = SC_AddTraceWindow(1.0, 0.5, -1.0, 1.0, 0, &status);
    EXPECT_EQ(traceOf(made[0])->divisions, 2);
    EXPECT_EQ(traceOf(after)->divisions, 4);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(TraceWindow, CreationFailuresReportWithTheirContext) {
    const struct {
        const char *name;
        double offset, height, yMin, yMax;
        int16_t flags;
        long failAllocation;  // 0: none
        int16_t status;
        const char *message;
        int16_t windowsLeft;  // windows in the list afterwards
    } cases[] = {
        {"offset zero", 0.0, 1.0, -1, 1, 0, 0, SC_ERR_OFFSET,
         "SC_AddTraceWindow(): Window offset must be greater than zero.", 0},
        {"offset tested first", -1.0, 0.0, -1, 1, 0, 0, SC_ERR_OFFSET,
         "SC_AddTraceWindow(): Window offset must be greater than zero.", 0},
        {"height zero", 0.5, 0.0, -1, 1, 0, 0, SC_ERR_HEIGHT,
         "SC_AddTraceWindow(): Window height must be greater than zero.", 0},
        {"equal bounds", 0.5, 1.0, 2, 2, 0, 0, SC_ERR_YRANGE, "SC_SetTraceRange(): YMIN equals YMAX.", 1},
        {"no trace lanes", 0.5, 1.0, -1, 1, 0, 1, SC_ERR_MEMORY, "SC_AddTraceWindow(): Out of memory.", 0},
        {"no window record", 0.5, 1.0, -1, 1, 0, 2, SC_ERR_MEMORY, "SC_AddTraceWindow(): Out of memory.", 0},
        {"no detail record", 0.5, 1.0, -1, 1, 0, 3, SC_ERR_MEMORY, "SC_AddTraceWindow(): Out of memory.", 1},
        {"label offset not above zero", 0.05, 1.0, -1, 1, SC_TRACE_GRID | SC_TRACE_LABELS, 0, SC_ERR_OFFSET,
         "SC_AddTitleWindow(): Window offset must be greater than zero.", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(k9Low, 8.0);
        setRow(0);  // a new chart starts where the last one left the time base
        SC_NextOffset = 7.0;
        status = SC_OK;
        sc::failAllocationAfter(c.failAllocation);
        EXPECT_EQ(SC_AddTraceWindow(c.offset, c.height, c.yMin, c.yMax, c.flags, &status), nullptr);
        sc::failAllocationAfter(0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{c.message});
        EXPECT_EQ(SC_NextOffset, 7.0);
        EXPECT_EQ(sc::chart.windowCount, c.windowsLeft);
        moveRows(3);  // a window left behind draws no trace
        EXPECT_TRUE(bandDots().empty());
        SC_Close();
        reportedErrors().clear();
    }
}

TEST_F(TraceWindow, WithoutAChartThereIsNoPrinterModeToPlaceAWindowIn) {
    EXPECT_EQ(SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, 0, &status), nullptr);
    EXPECT_EQ(status, SC_ERR_PRINTER);
    EXPECT_EQ(reportedErrors(),
              std::vector<std::string>{"SC_AddTraceWindow(): Invalid printer type/resolution."});
}

TEST_F(TraceWindow, OtherHandlesAreRefused) {
    open(k9Low, 8.0);
    SC_Window *text = SC_AddTextWindow(0.5, 0.2, &status);
    ASSERT_EQ(status, SC_OK);
    for (SC_Window *w : {static_cast<SC_Window *>(nullptr), text}) {
        reportedErrors().clear();
        status = SC_OK;
        SC_SetTraceRange(w, -1.0, 1.0, &status);
        EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
        status = SC_OK;
        SC_Trace(w, 0.5, &status);
        EXPECT_EQ(status, SC_ERR_WINDOW_TYPE);
        EXPECT_EQ(reportedErrors(),
                  (std::vector<std::string>{"SC_SetTraceRange(): Incorrect window type for this function.",
                                            "SC_Trace(): Incorrect window type for this function."}));
    }
    EXPECT_EQ(text->kind, sc::SC_TEXT);
    EXPECT_EQ(static_cast<sc::TextDetail *>(text->detail)->firstItem, nullptr);
}

// A strip that lies at column 0 and is narrower than a column: no scale, but
// every value lands on that column.
TEST_F(TraceWindow, OneColumnStripTakesEveryValueToItsColumn) {
    open(k9Low, 8.0);  // 480 columns
    SC_Window *w = SC_AddTraceWindow(478.5 / 60.0, 0.01, -1.0, 1.0, 0, &status);
    ASSERT_EQ(status, SC_OK);
    ASSERT_EQ(w->lowColumn, 0);
    ASSERT_EQ(w->highColumn, 0);
    for (double v : {-5.0, -1.0, 0.0, 1.0, 7.0}) EXPECT_EQ(sc::valueToColumn(traceOf(w), v), 0) << v;
    SC_Trace(w, -5.0, &status);
    SC_Update();
    moveRows(3);
    SC_Trace(w, 5.0, &status);
    SC_Update();
    EXPECT_EQ(dotsText(bandDots()), "0,0 1,0 2,0 3,0");
    moveRows(8);
    SC_SetTraceRange(w, 0.0, 1.0, &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_TRUE(reportedErrors().empty());
}

}  // namespace
