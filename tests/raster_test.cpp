// The drawing primitives: dots, clip marks, dotted rows and columns, hatching
// and the line walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "chart_fixture.h"

using namespace sctest;
using sc::drawLine;
using sc::dottedColumn;
using sc::dottedRow;
using sc::hatchRows;
using sc::plotDot;

namespace {

// Opens a band of a chosen mode and width through the ChartTest fixture, calls the drawing
// primitives and reads back which dots they left in sc::chart.band. Small cases spell out the
// expected dots as row,column text or as lists of rows or columns; the randomised and swept line
// tests compare with referenceLine, a slower walk defined here. Band and clip state are shared
// through sc::chart, so a test that draws several lines on one open chart clears the band between
// them and turns clipping off again, and a test that needs another mode closes the chart first.
class Raster : public ChartTest {
protected:
    // Limits bandDots to one row and keeps the second member of each dot, its column. The tests
    // compare the result with rising lists, so the order of bandDots matters here.
    std::vector<int> columnsOfRow(int row) {
        std::vector<int> cols;
        for (const Dot &d : bandDots(row, row, 0, sc::chart.bandColumns - 1)) cols.push_back(d.second);
        return cols;
    }
    std::vector<int> rowsOfColumn(int col) {
        std::vector<int> rows;
        for (const Dot &d : bandDots(0, sc::chart.bandRows - 1, col, col)) rows.push_back(d.first);
        return rows;
    }
};

TEST_F(Raster, PlotDotSetsOneBitAndDropsTheRest) {
    openColumns(k24Low, 100);
    plotDot(9, 5);
    // The band holds eight rows to a byte, one run of columns after another: row 9, column 5 of
    // 100 is byte 9 / 8 * 100 + 5 = 105, and bit 9 % 8 = 1 has the value 2.
    EXPECT_EQ(sc::chart.band[105], 2);
    // One step past each edge, then the 16-bit extremes. Any of these that was not dropped would
    // show as an extra dot in the list below.
    for (auto [r, c] : {Dot{-1, 5}, Dot{24, 5}, Dot{3, -1}, Dot{3, 100}, Dot{-32768, 0}, Dot{3, 32767}})
        plotDot(static_cast<int16_t>(r), static_cast<int16_t>(c));
    EXPECT_EQ(dotsText(bandDots()), "9,5");
}

TEST_F(Raster, ClipMarksLieJustInsideTheEdges) {
    openColumns(k24Low, 100);
    // The limits are given in falling order on purpose; they are stored sorted.
    sc::setClipColumns(50, 10);
    EXPECT_EQ(sc::chart.clipLow, 10);
    EXPECT_EQ(sc::chart.clipHigh, 50);
    sc::clipOn();
    // A dot beyond a limit becomes three dots running inwards from that limit: column 60 gives 50,
    // 49, 48 and column 3 gives 10, 11, 12. Column 30 lies in the range and is drawn as it is.
    plotDot(0, 60);
    plotDot(1, 3);
    plotDot(2, 30);
    sc::clipOff();
    plotDot(3, 60);
    EXPECT_EQ(dotsText(bandDots()), "0,48 0,49 0,50 1,10 1,11 1,12 2,30 3,60");
}

TEST_F(Raster, ClipRangeIsLimitedToTheBand) {
    openColumns(k24Low, 100);
    sc::setClipColumns(-5, 107);
    EXPECT_EQ(sc::chart.clipLow, 0);
    EXPECT_EQ(sc::chart.clipHigh, 99);
    sc::setClipColumns(0, 1);  // a mark at a narrow edge stays inside the band
    sc::clipOn();
    // The mark from the low limit takes columns 0, 1 and 2 although the clip range ends at 1: only
    // the band cuts a mark short. From the high limit it would take 1, 0 and -1, and -1 is
    // dropped.
    plotDot(0, -7);
    plotDot(1, 20);
    sc::clipOff();
    EXPECT_EQ(dotsText(bandDots()), "0,0 0,1 0,2 1,0 1,1");
}

TEST_F(Raster, DottedRowSpacingPerMode) {
    // Spacing 4 gives about the same pitch on paper in every mode.
    const struct {
        Mode mode;
        int16_t spacing;
        int pitch;
    } cases[] = {
        {k9Low, 4, 2},  {k9High, 4, 3}, {k24Low, 4, 4}, {k24High, 4, 8},  {k9Low, 1, 1},
        {k9Low, 3, 1},  {k9Low, 0, 1},  {k24Low, -3, 1}, {k24High, 1, 2}, {k24High, 0, 1},
    };
    // The spacing is scaled for the mode and then raised to at least 1: in k9Low 4 becomes 2 and 3
    // becomes 1, in k24High 1 becomes 2, while 0 and negative spacings give 1. The chart is closed
    // in each round so that the next mode can be opened.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode.name) + " spacing " + std::to_string(c.spacing));
        openColumns(c.mode, 40);
        // The column ends are passed high to low, so every case also checks that their order does
        // not matter.
        dottedRow(c.spacing, 3, 39, 0);
        std::vector<int> expected;
        for (int col = 0; col < 40; col += c.pitch) expected.push_back(col);
        EXPECT_EQ(columnsOfRow(3), expected);
        SC_Close();
    }
}

TEST_F(Raster, DottedRowsShareTheirColumnsAndStayInTheBand) {
    openColumns(k24Low, 40);
    // Dots lie on multiples of the spacing counted from column 0, not from the start of the range:
    // 5 to 17 gives 8, 12, 16. That keeps rows drawn over different ranges in line with each
    // other.
    dottedRow(4, 2, 5, 17);
    dottedRow(4, 5, -20, 60);
    dottedRow(4, -1, 0, 39);
    dottedRow(4, 24, 0, 39);
    EXPECT_EQ(columnsOfRow(2), (std::vector<int>{8, 12, 16}));
    EXPECT_EQ(columnsOfRow(5), (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36}));
    // Three dots in row 2 and ten in row 5; rows -1 and 24 lie outside the band and must add none.
    EXPECT_EQ(bandDots().size(), 13u);
}

TEST_F(Raster, DottedColumnCountsMultiplesFromRowZero) {
    openColumns(k24Low, 10);
    dottedColumn(4, 1, 3, 20);
    dottedColumn(4, 2, 20, 3);
    dottedColumn(4, 3, -10, 34);
    // Spacing 0 counts as 1, so each row of the range is set.
    dottedColumn(0, 4, 5, 7);
    EXPECT_EQ(rowsOfColumn(1), (std::vector<int>{4, 8, 12, 16, 20}));
    EXPECT_EQ(rowsOfColumn(2), rowsOfColumn(1));
    EXPECT_EQ(rowsOfColumn(3), (std::vector<int>{0, 4, 8, 12, 16, 20}));
    EXPECT_EQ(rowsOfColumn(4), (std::vector<int>{5, 6, 7}));
    SC_Close();
    openColumns(k9Low, 10);  // spacings are halved in 8-row bands
    dottedColumn(4, 1, 0, 7);
    dottedColumn(1, 2, 0, 7);
    EXPECT_EQ(rowsOfColumn(1), (std::vector<int>{0, 2, 4, 6}));
    EXPECT_EQ(rowsOfColumn(2), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Raster, HatchRowsStepByTheUndividedSpacing) {
    openColumns(k24Low, 30);
    // The corners are row 10, column 20 and row 1, column 0. Spacing 3 applies both ways: rows 3,
    // 6 and 9 are hatched, with dots at columns 0, 3 and so on up to 18.
    hatchRows(3, 10, 20, 1, 0);
    for (int r = 0; r < 24; ++r) {
        std::vector<int> expected;
        if (r == 3 || r == 6 || r == 9)
            for (int c = 0; c <= 20; c += 3) expected.push_back(c);
        EXPECT_EQ(columnsOfRow(r), expected) << "row " << r;
    }
    SC_Close();
    openColumns(k24Low, 30);
    hatchRows(0, -5, 2, 30, 4);  // spacing 0 hatches every row, clipped to the band
    EXPECT_EQ(bandDots().size(), 24u * 3u);
}

TEST_F(Raster, LineWalk) {
    const struct {
        int16_t r0, c0, r1, c1;
        const char *dots;
    } cases[] = {
        {0, 0, 4, 2, "0,0 1,1 2,1 3,2 4,2"},
        {4, 2, 0, 0, "0,0 1,1 2,1 3,2 4,2"},
        {5, 7, 5, 7, ""},
        {2, 9, 2, 5, "2,5 2,6 2,7 2,8 2,9"},
        {1, 3, 3, 3, "1,3 2,3 3,3"},
        {0, 0, 2, 6, "0,0 0,1 1,2 1,3 1,4 2,5 2,6"},
        {-5, 10, 3, 18, "0,15 1,16 2,17 3,18"},
        {20, 1, 29, 1, "20,1 21,1 22,1 23,1"},
    };
    // The first two cases are one line drawn from either end and must give the same dots, since
    // the walk always starts at the smaller row. A line of no length draws nothing. A line that
    // enters from outside keeps the dots it would have had: from -5,10 it reaches row 0 at column
    // 15.
    for (const auto &c : cases) {
        openColumns(k24Low, 40);
        drawLine(c.r0, c.c0, c.r1, c.c1);
        EXPECT_EQ(dotsText(bandDots()), c.dots) << c.r0 << "," << c.c0 << " to " << c.r1 << "," << c.c1;
        SC_Close();
    }
}

// The plain walk, dot by dot with the midpoint error in double precision, and
// every dot tested against the band and the clip range: what drawLine must
// draw, however it gets there.
std::vector<Dot> referenceLine(int r0, int c0, int r1, int c1, bool clip, int clipLow, int clipHigh) {
    std::vector<Dot> dots;
    const int rows = sc::chart.bandRows, columns = sc::chart.bandColumns;
    auto put = [&](int r, int c) {
        if (r < 0 || r >= rows) return;
        // The clip test comes before the column test, so a dot outside the band's columns still
        // leaves a mark while clipping is on.
        if (clip && (c > clipHigh || c < clipLow)) {
            const int first = c > clipHigh ? clipHigh : clipLow, step = c > clipHigh ? -1 : 1;
            for (int k = 0; k < 3; ++k)
                if (first + k * step >= 0 && first + k * step < columns) dots.emplace_back(r, first + k * step);
            return;
        }
        if (c >= 0 && c < columns) dots.emplace_back(r, c);
    };
    // Walking from the smaller row makes a line independent of its direction where the error ties,
    // and means the row never falls during the walk.
    if (r0 > r1) std::swap(r0, r1), std::swap(c0, c1);
    const int aRow = r1 - r0, aCol = std::abs(c1 - c0), colStep = c1 > c0 ? 1 : (c1 < c0 ? -1 : 0);
    if (aRow == 0 && aCol == 0) return dots;
    int r = r0, c = c0;
    put(r, c);
    const int major = std::max(aRow, aCol), minor = std::min(aRow, aCol);
    // Starting at half the major length rounds to the nearest dot, and a tie steps sideways. For
    // 0,0 to 4,2 the error starts at 2 and reaches 4 on the first step, giving 1,1; the next step
    // gives 2,1. Halves are exact in a double.
    double err = major / 2.0;
    for (int i = 0; i < major; ++i) {
        err += minor;
        const bool side = err >= major;
        if (side) err -= major;
        if (aRow >= aCol) ++r, c += side ? colStep : 0;
        else c += colStep, r += side ? 1 : 0;
        // Rows only grow, so nothing after this point can lie in the band.
        if (r >= rows) break;
        put(r, c);
    }
    // Clipped dots of one row repeat the same mark, so duplicates are removed before the
    // comparison as text.
    std::sort(dots.begin(), dots.end());
    dots.erase(std::unique(dots.begin(), dots.end()), dots.end());
    return dots;
}

TEST_F(Raster, EveryLineMatchesThePlainWalk) {
    // Lines inside the band, across its edges and beyond the clip range, in
    // every direction and slope.
    openColumns(k24Low, 64);
    // The fixed seed makes a failing line come back on every run.
    Lcg random{12345u};
    for (int i = 0; i < 6000; ++i) {
        const bool clip = i % 3 == 0;
        const int clipLow = random.between(-3, 30), clipHigh = random.between(clipLow, 70);
        const int span = i % 2 ? 3 : 40;  // short segments as traces draw them, and long ones
        const int r0 = random.between(-6, 29);
        int c0 = random.between(-10, 74);
        int r1 = r0 + random.between(-span, span), c1 = c0 + random.between(-span, span);
        // To and from a value far out of range, over a few rows or many.
        if (i % 10 == 4) c1 = random.between(0, 1) ? 30000 : -30000;
        if (i % 10 == 7) c0 = random.between(0, 1) ? 30000 : -30000;
        // Combined with a column 30000 away, this gives very flat lines, with many thousands of
        // columns to a row.
        if (i % 20 == 4 || i % 20 == 7) r1 = r0 + random.between(-2, 2);
        // From far below the band, as a tall glyph's strokes are drawn in its later bands.
        if (i % 10 == 9) r1 = random.between(-30000, -8), c1 = c0 + random.between(-span, span) * (i % 30 == 9 ? 500 : 1);
        sc::clearBand();
        if (clip) {
            sc::setClipColumns(static_cast<int16_t>(clipLow), static_cast<int16_t>(clipHigh));
            sc::clipOn();
        }
        drawLine(static_cast<int16_t>(r0), static_cast<int16_t>(c0), static_cast<int16_t>(r1), static_cast<int16_t>(c1));
        sc::clipOff();
        // The limits are read back from the chart because setClipColumns may have cut them to the
        // band: -3 becomes 0 and 70 becomes 63.
        const std::vector<Dot> expected =
            referenceLine(r0, c0, r1, c1, clip, sc::chart.clipLow, sc::chart.clipHigh);
        ASSERT_EQ(dotsText(bandDots()), dotsText(expected))
            << r0 << "," << c0 << " to " << r1 << "," << c1 << (clip ? " clipped" : "");
    }
}

TEST_F(Raster, LinesFromBelowTheBandMatchThePlainWalk) {
    // The walk over rows below the band is skipped, not taken: every start
    // row, end row and slope, clipped and not, against the dot-by-dot walk.
    openColumns(k24Low, 64);
    for (const int r0 : {-1, -2, -3, -5, -8, -13, -21, -34, -55, -300, -30000}) {
        for (int r1 = -1; r1 < 28; ++r1) {
            // Columns 9 to 34 are tried one by one, because steep lines from column 20 end there;
            // farther out every seventh is enough to vary the slope.
            for (int c1 = -40; c1 <= 104; c1 += std::abs(c1 - 20) < 14 ? 1 : 7) {
                for (const bool clip : {false, true}) {
                    sc::clearBand();
                    if (clip) {
                        sc::setClipColumns(12, 40);
                        sc::clipOn();
                    }
                    drawLine(static_cast<int16_t>(r0), 20, static_cast<int16_t>(r1), static_cast<int16_t>(c1));
                    sc::clipOff();
                    ASSERT_EQ(dotsText(bandDots()), dotsText(referenceLine(r0, 20, r1, c1, clip, 12, 40)))
                        << r0 << ",20 to " << r1 << "," << c1 << (clip ? " clipped" : "");
                }
            }
        }
    }
}

TEST_F(Raster, ShortLinesSetTheWalksDotsOrNothing) {
    // One- and two-row lines near every edge of the band and of the column
    // range: set as the plain walk sets them when all their dots are inside,
    // refused with nothing drawn otherwise.
    openColumns(k24Low, 64);
    Lcg random{777u};
    int drawn = 0, refused = 0, inWords = 0, acrossEnds = 0;
    for (int i = 0; i < 20000; ++i) {
        const int lowest = random.between(0, 20), highest = random.between(lowest, 63);
        const int r0 = random.between(-2, 24), r1 = r0 + random.between(0, i % 5 == 0 ? 3 : 1);
        const int c0 = random.between(-4, 67), c1 = c0 + random.between(-12, 12);
        if (r0 == r1 && c0 == c1) continue;
        sc::clearBand();
        const bool set = sc::shortLine(sc::chart.band, sc::chart.bandBytes, sc::chart.bandColumns, sc::chart.bandRows,
                                       r0, c0, r1, c1, lowest, highest);
        // The rows come in rising order, so r0 and r1 alone bound them. The clip limits decide
        // only whether the line is accepted; they never produce marks here.
        const bool inside = r0 >= 0 && r1 < 24 && r1 - r0 <= 1 && std::min(c0, c1) >= lowest &&
                            std::max(c0, c1) <= highest;
        ASSERT_EQ(set, inside) << r0 << "," << c0 << " to " << r1 << "," << c1 << " in " << lowest << ".." << highest;
        const std::vector<Dot> expected = set ? referenceLine(r0, c0, r1, c1, false, 0, 0) : std::vector<Dot>{};
        ASSERT_EQ(dotsText(bandDots()), dotsText(expected)) << r0 << "," << c0 << " to " << r1 << "," << c1;
        ++(set ? drawn : refused);
        // Spans of up to sixteen columns inside the band, also from the row
        // before the band or to the row after it: set in words.
        if (std::abs(c1 - c0) < 16 && std::min(c0, c1) >= 0 && std::max(c0, c1) < 64 && r1 - r0 <= 1 &&
            r0 >= -1 && r1 <= 24 && r1 >= 0 && r0 < 24) {
            // shortLine may have drawn into the band, and its dots would hide any that
            // shortWordLine leaves out.
            sc::clearBand();
            uint8_t *const band = sc::chart.band;
            sc::shortWordLine(band, 64, 24, r0, c0, r1, c1);
            ASSERT_EQ(dotsText(bandDots()), dotsText(referenceLine(r0, c0, r1, c1, false, 0, 0)))
                << "in words: " << r0 << "," << c0 << " to " << r1 << "," << c1;
            ++inWords;
            if (r0 < 0 || r1 >= 24) ++acrossEnds;
        }
    }
    // The counts prove that the random lines reached each path often enough; without them a branch
    // that was never taken would pass unnoticed.
    EXPECT_GT(drawn, 2000);
    EXPECT_GT(refused, 2000);
    EXPECT_GT(inWords, 1000);
    EXPECT_GT(acrossEnds, 100);
}

TEST_F(Raster, LineAcrossSixtyThousandColumns) {
    openColumns(k24Low, 100);
    // The columns differ by 60000, more than 16 bits signed can hold. The walk steps to row 1 at
    // column -20000, to row 2 at column 0 and to row 3 at column 20000, so the whole band lies on
    // row 2.
    drawLine(0, -30000, 3, 30000);
    EXPECT_EQ(columnsOfRow(0), std::vector<int>{});
    EXPECT_EQ(columnsOfRow(1), std::vector<int>{});
    EXPECT_EQ(columnsOfRow(2).size(), 100u);
    EXPECT_EQ(columnsOfRow(3), std::vector<int>{});
    sc::clearBand();
    sc::setClipColumns(10, 50);
    sc::clipOn();
    drawLine(0, -30000, 3, 30000);
    sc::clipOff();
    std::vector<int> row2 = {};
    for (int c = 10; c <= 50; ++c) row2.push_back(c);
    // Rows 0 and 1 pass only left of the range and row 3 only right of it, so each leaves one
    // mark. The marks of row 2 fall on columns its line sets anyway.
    EXPECT_EQ(columnsOfRow(0), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(columnsOfRow(1), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(columnsOfRow(2), row2);
    EXPECT_EQ(columnsOfRow(3), (std::vector<int>{48, 49, 50}));
}

TEST_F(Raster, ExtremeEndPointsDoNotOverflow) {
    openColumns(k24Low, 50);
    // Differences of 65535 arise here. This diagonal has equal rows and columns and so crosses the
    // band; the next one passes row 0 at column -1 and misses it.
    drawLine(-32768, -32768, 32767, 32767);
    drawLine(32767, -32768, -32768, 32767);
    dottedRow(INT16_MAX, 0, INT16_MIN, INT16_MAX);
    dottedColumn(INT16_MIN, INT16_MAX, INT16_MIN, INT16_MAX);
    hatchRows(INT16_MAX, INT16_MIN, INT16_MIN, INT16_MAX, INT16_MAX);
    EXPECT_FALSE(bandDots().empty());
}

}  // namespace
