// Drawing primitives into the band: clip marks, dotted rows and columns,
// hatching and straight lines. Dots outside the band are dropped.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "chart_internal.h"

namespace sc {

namespace {

// The first multiple of `step` at or above `low`, multiples counted from 0, so
// that dotted lines of one spacing share their dots.
int firstMultiple(int low, int step) {
    const int rem = low % step;
    if (rem == 0) return low;
    return rem > 0 ? low + (step - rem) : low - rem;
}

// The dots of a dotted column over a whole band, one byte per group row; the
// pattern last asked for is kept (the same few are asked for at every band end).
constexpr int kPatternGroups = 3;
struct ColumnPattern {
    int spacing;
    int divisor;
    int rows;
    uint8_t bits[kPatternGroups];
};
ColumnPattern lastPattern;

const uint8_t *columnPattern(int spacing, int rows) {
    ColumnPattern &p = lastPattern;
    if (p.spacing != spacing || p.divisor != chart.dotStepDivisor || p.rows != rows) {
        p.spacing = spacing;
        p.divisor = chart.dotStepDivisor;
        p.rows = rows;
        int step = spacing / chart.dotStepDivisor;
        if (step <= 0) step = 1;
        for (uint8_t &b : p.bits) b = 0;
        for (int r = 0; r < rows; r += step) p.bits[r >> 3] |= static_cast<uint8_t>(1u << (r & 7));
    }
    return p.bits;
}

}  // namespace

__attribute__((noinline)) void fillRun(uint8_t *groupRow, uint8_t bit, int from, int to) {
    for (int c = from; c <= to; ++c) groupRow[c] |= bit;
}

void Raster::clipMark(uint8_t *groupRow, uint8_t bit, int col) const {
    // The high edge is tested first.
    const int first = col > clipHigh ? clipHigh : clipLow;
    const int step = col > clipHigh ? -1 : 1;
    for (int k = 0; k < 3; ++k) {
        const int c = first + k * step;
        if (c >= 0 && c < bandColumns) groupRow[c] |= bit;
    }
}

void setClipColumns(int16_t a, int16_t b) {
    int16_t low = a < b ? a : b;
    int16_t high = a < b ? b : a;
    if (low < 0) low = 0;
    if (high >= chart.bandColumns) high = static_cast<int16_t>(chart.bandColumns - 1);
    chart.clipLow = low;
    chart.clipHigh = high;
}

namespace {

// dottedColumn over any rows.
__attribute__((noinline)) void dottedColumnRows(int spacing, int col, int rowA, int rowB) {
    int step = spacing / chart.dotStepDivisor;
    if (step <= 0) step = 1;
    int low = rowA < rowB ? rowA : rowB;
    int high = rowA < rowB ? rowB : rowA;
    if (low < 0) low = 0;
    if (high > chart.bandRows - 1) high = chart.bandRows - 1;
    const Raster raster = Raster::current();
    if (!raster.clip && col >= 0 && col < raster.bandColumns) {
        // Every dot is inside: step straight from one to the next.
        for (int r = firstMultiple(low, step); r <= high; r += step)
            raster.band[(r >> 3) * raster.bandColumns + col] |= static_cast<uint8_t>(1u << (r & 7));
        return;
    }
    for (int r = firstMultiple(low, step); r <= high; r += step) raster.plot(r, col);
}

}  // namespace

void dottedColumn(int16_t spacing, int16_t col, int16_t rowA, int16_t rowB) {
    if (rowA == 0 && rowB == chart.bandRows - 1) return dottedBandColumns(spacing, col, 0, 1);
    dottedColumnRows(spacing, col, rowA, rowB);
}

// The whole band's height, as every border and grid column at a band end:
// one OR per group row.
void dottedBandColumns(int16_t spacing, int first, int step, int count) {
    const int rows = chart.bandRows;
    if (chart.clipEnabled || rows > 8 * kPatternGroups || (rows & 7) != 0) {
        for (int k = 0; k < count; ++k)
            dottedColumnRows(spacing, first + k * step, 0, rows - 1);
        return;
    }
    // Read once: the stores into the band could alias the chart's fields.
    const uint8_t *pattern = columnPattern(spacing, rows);
    const uint8_t bits[kPatternGroups] = {pattern[0], pattern[1], pattern[2]};
    const int columns = chart.bandColumns, groups = rows >> 3;
    uint8_t *const band = chart.band;
    for (int k = 0, col = first; k < count; ++k, col += step) {
        if (col < 0 || col >= columns) continue;  // beyond the paper
        uint8_t *p = band + col;
        p[0] |= bits[0];
        if (groups > 1) p[columns] |= bits[1];
        if (groups > 2) p[2 * columns] |= bits[2];
    }
}

void dottedRow(int16_t spacing, int16_t row, int16_t colA, int16_t colB) {
    if (row < 0 || row >= chart.bandRows) return;
    const int s = spacing / chart.dotStepDivisor;
    // The same spacing gives about the same pitch on paper along both axes.
    int step = static_cast<int>(s * chart.columnsPerUnit / chart.rowsPerUnit + 0.5);
    if (step <= 0) step = 1;
    int low = colA < colB ? colA : colB;
    int high = colA < colB ? colB : colA;
    if (low < 0) low = 0;
    if (high > chart.bandColumns - 1) high = chart.bandColumns - 1;
    if (chart.clipEnabled) {
        const Raster raster = Raster::current();
        for (int c = firstMultiple(low, step); c <= high; c += step) raster.plot(row, c);
        return;
    }
    // Columns are inside the band: step through the group's bytes directly.
    uint8_t *groupRow = chart.band + (row >> 3) * chart.bandColumns;
    const uint8_t bit = static_cast<uint8_t>(1u << (row & 7));
    for (int c = firstMultiple(low, step); c <= high; c += step) groupRow[c] |= bit;
}

void hatchRows(int16_t spacing, int16_t rowA, int16_t colA, int16_t rowB, int16_t colB) {
    const int step = spacing <= 0 ? 1 : spacing;  // rows step by the undivided spacing
    const int16_t lowCol = colA < colB ? colA : colB;
    const int16_t highCol = colA < colB ? colB : colA;
    int low = rowA < rowB ? rowA : rowB;
    int high = rowA < rowB ? rowB : rowA;
    if (high > chart.bandRows - 1) high = chart.bandRows - 1;
    if (low < 0) low = 0;  // rows above the band would be dropped by dottedRow
    for (int r = firstMultiple(low, step); r <= high; r += step)
        dottedRow(static_cast<int16_t>(step), static_cast<int16_t>(r), lowCol, highCol);
}

namespace {

// A line of three rows or more whose every dot lies in the band and inside
// the clip range: no dot needs a test. The error term is the midpoint one
// doubled, so it stays an integer (every value it takes is a whole or half
// number).
__attribute__((noinline)) void lineInside(uint8_t *const band, const int columns, int row, int col, int32_t aRow,
                                          int32_t aCol, int colStep) {
    uint8_t *groupRow = band + (row >> 3) * columns;
    uint8_t bit = static_cast<uint8_t>(1u << (row & 7));
    groupRow[col] |= bit;
    if (aRow >= aCol) {
        // Rows are the major axis: one dot per row.
        int32_t err = aRow;
        for (int32_t i = 0; i < aRow; ++i) {
            ++row;
            err += 2 * aCol;
            if (err >= 2 * aRow) {
                col += colStep;
                err -= 2 * aRow;
            }
            band[(row >> 3) * columns + col] |= static_cast<uint8_t>(1u << (row & 7));
        }
        return;
    }
    // Columns are the major axis: the dots of each row form one run, whose
    // length follows from the error term.
    int32_t err = aCol;
    int32_t left = aCol;
    while (left > 0) {
        // Steps until the row moves on: the first k with err + k * 2aRow >= 2aCol.
        int32_t k = (2 * aCol - err + 2 * aRow - 1) / (2 * aRow);
        if (k < 1) k = 1;
        if (k > left) {
            if (colStep > 0) fillRun(groupRow, bit, col + 1, col + left);
            else fillRun(groupRow, bit, col - left, col - 1);
            return;
        }
        if (colStep > 0) fillRun(groupRow, bit, col + 1, col + k - 1);
        else fillRun(groupRow, bit, col - k + 1, col - 1);
        col += k * colStep;
        err += k * 2 * aRow - 2 * aCol;
        ++row;
        groupRow = band + (row >> 3) * columns;
        bit = static_cast<uint8_t>(1u << (row & 7));
        groupRow[col] |= bit;
        left -= k;
    }
}

// Any other line, dot by dot: the walk over rows below the band is skipped
// (their dots are dropped), it stops at the band's end, and each dot is
// tested as plotDot tests it.
__attribute__((noinline)) void lineWalk(int rowA, int colA, int32_t aRow, int32_t aCol, int colStep) {
    const Raster raster = Raster::current();
    const int bandRows = raster.bandRows;
    const int rowStep = aRow > 0 ? 1 : 0;
    int row = rowA;
    int col = colA;
    raster.plot(row, col);
    // The midpoint error term, doubled to stay an integer. After s steps of
    // the major axis the minor one has moved (err + s * 2 * minor) / (2 * major).
    if (aRow >= aCol) {
        int32_t err = aRow;
        int32_t i = 0;
        if (row < -1) {
            // To row -1, where the next step enters the band.
            const int64_t steps = -1 - static_cast<int64_t>(row);
            if (steps >= aRow) return;
            const int64_t moved = (err + steps * 2 * aCol) / (2 * aRow);
            col += static_cast<int>(moved) * colStep;
            err = static_cast<int32_t>(err + steps * 2 * aCol - moved * 2 * aRow);
            row = -1;
            i = static_cast<int32_t>(steps);
        }
        for (; i < aRow; ++i) {
            row += rowStep;
            err += 2 * aCol;
            if (err >= 2 * aRow) {
                col += colStep;
                err -= 2 * aRow;
            }
            if (row >= bandRows) return;
            raster.plot(row, col);
        }
    } else {
        // Beyond the clip edge each dot of a row repeats the mark of the first,
        // and beyond the band's edge unclipped each is dropped: a line to a
        // value far out (column 30000) skips those dots rather than walking
        // them, up to the row's end or the edge, and ends where no dot is left.
        const int beyondHigh = raster.clip ? raster.clipHigh : raster.bandColumns - 1;
        const int beyondLow = raster.clip ? raster.clipLow : 0;
        int32_t err = aCol;
        int32_t i = 0;
        if (row < 0) {
            if (aRow == 0) return;
            // The steps that stay below the band: the walk goes on from the last.
            const int64_t toBand = -static_cast<int64_t>(row) * 2 * aCol - err;
            const int64_t steps = (toBand + 2 * aRow - 1) / (2 * aRow) - 1;
            if (steps >= aCol) return;
            const int64_t moved = (err + steps * 2 * aRow) / (2 * aCol);
            row += static_cast<int>(moved);
            col += static_cast<int>(steps) * colStep;
            err = static_cast<int32_t>(err + steps * 2 * aRow - moved * 2 * aCol);
            i = static_cast<int32_t>(steps);
        }
        for (; i < aCol; ++i) {
            col += colStep;
            err += 2 * aRow;
            if (err >= 2 * aCol) {
                row += rowStep;
                err -= 2 * aCol;
            }
            if (row >= bandRows) return;
            raster.plot(row, col);
            const bool high = col > beyondHigh;
            if (!high && col >= beyondLow) continue;
            const bool away = high ? colStep > 0 : colStep < 0;
            if (away && (!raster.clip || aRow == 0)) return;
            int32_t skip = aCol - 1 - i;
            // The steps still in this row; err stays below 2 * aCol, so no overflow.
            if (aRow > 0) skip = std::min(skip, (2 * aCol - err - 1) / (2 * aRow));
            if (!away) skip = std::min(skip, high ? col - beyondHigh - 1 : beyondLow - col - 1);
            i += skip;
            col += skip * colStep;
            err += skip * 2 * aRow;
        }
    }
}

}  // namespace

void drawLine(int16_t rowA16, int16_t colA16, int16_t rowB16, int16_t colB16) {
    // 32-bit arithmetic: trace columns run anywhere in -30000 ... 30000.
    int rowA = rowA16, colA = colA16, rowB = rowB16, colB = colB16;
    if (rowA > rowB) {
        const int r = rowA, c = colA;
        rowA = rowB, colA = colB, rowB = r, colB = c;
    }
    const int32_t aRow = rowB - rowA;
    const int32_t dCol = colB - colA;
    if (aRow == 0 && dCol == 0) return;
    const int32_t aCol = dCol < 0 ? -dCol : dCol;
    const int colStep = dCol > 0 ? 1 : (dCol < 0 ? -1 : 0);

    // Rows and columns run monotonically between the end points, so the end
    // points tell whether every dot is inside.
    const int columns = chart.bandColumns;
    int lowest = 0;
    int highest = columns - 1;
    if (chart.clipEnabled) {
        if (chart.clipLow > lowest) lowest = chart.clipLow;
        if (chart.clipHigh < highest) highest = chart.clipHigh;
    }
    const int lowCol = colA < colB ? colA : colB;
    const int highCol = colA < colB ? colB : colA;
    if (rowA < 0 || rowB >= chart.bandRows || lowCol < lowest || highCol > highest) {
        lineWalk(rowA, colA, aRow, aCol, colStep);
        return;
    }
    uint8_t *const band = chart.band;
    if (shortLine(band, chart.bandBytes, columns, chart.bandRows, rowA, colA, rowB, colB, lowest, highest)) return;
    lineInside(band, columns, rowA, colA, aRow, aCol, colStep);
}

}  // namespace sc
