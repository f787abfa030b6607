// Look-behind: completed bands held back from the printer in a ring, so that
// a line from a point in them is drawn whole before they print, and the
// drawing of lines and dots across the held bands and the band being built.
#include "chart_internal.h"

namespace sc {

namespace {

int ringSize() { return chart.lookBehind + 1; }

// The ring index `k` bands back from the band being built (0 is `band` itself).
int ringIndex(int k) { return (chart.heldOldest + chart.heldCount - k + ringSize()) % ringSize(); }

// Prints the oldest held band, first letting each trace that has no point
// after it hold its value into the band that follows (held or being built).
void emitOldestHeld() {
    if (chart.bandPhase != kPhaseClosing) holdTraces(-static_cast<int32_t>(chart.heldCount - 1) * chart.bandRows);
    uint8_t *const building = chart.band;
    chart.band = chart.bandRing[chart.heldOldest];
    emitBand();  // prints and clears it: it becomes a spare of the ring
    chart.band = building;
    chart.heldOldest = static_cast<int16_t>((chart.heldOldest + 1) % ringSize());
    --chart.heldCount;
}

// The held band that row (below 0) lies in, and the row within it; null
// for a row older than every held band.
uint8_t *heldBandOf(int32_t row, int &rowInBand) {
    const int k = (-row + chart.bandRows - 1) / chart.bandRows;
    if (k > chart.heldCount) return nullptr;
    rowInBand = row + k * chart.bandRows;
    return chart.bandRing[ringIndex(k)];
}

void plotHeld(int32_t row, int col) {
    int r;
    uint8_t *band = heldBandOf(row, r);
    if (!band) return;
    Raster raster = Raster::current();
    raster.band = band;
    raster.plot(r, col);
}

}  // namespace

uint8_t *heldBand(int k) {
    if (k < 1 || k > chart.heldCount) return nullptr;
    return chart.bandRing[ringIndex(k)];
}

void retireBand() {
    if (!chart.bandRing) {
        emitBand();
        return;
    }
    ++chart.heldCount;  // the band just completed is held now
    if (chart.heldCount > chart.lookBehind) emitOldestHeld();
    chart.band = chart.bandRing[ringIndex(0)];  // a spare, clear
}

void flushHeldBands() {
    while (chart.heldCount > 0) emitOldestHeld();
}

void releaseBandRing() {
    if (!chart.bandRing) return;
    for (int i = 0; i < ringSize(); ++i)
        if (chart.bandRing[i] != chart.band) releaseBlock(chart.bandRing[i]);
    releaseBlock(chart.bandRing);
    chart.bandRing = nullptr;
    chart.lookBehind = 0;
    chart.heldCount = 0;
    chart.heldOldest = 0;
}

// drawLine's walk (the midpoint error term, doubled to stay an integer) over
// the rows below 0, each dot into the held band it falls in.
void drawHeldLine(int32_t rowA, int colA, int32_t rowB, int colB) {
    if (rowA > rowB) {
        const int32_t r = rowA;
        const int c = colA;
        rowA = rowB, colA = colB, rowB = r, colB = c;
    }
    if (rowA >= 0 || chart.heldCount == 0) return;
    const int32_t aRow = rowB - rowA;
    const int32_t dCol = colB - colA;
    if (aRow == 0 && dCol == 0) return;
    const int32_t aCol = dCol < 0 ? -dCol : dCol;
    const int colStep = dCol > 0 ? 1 : (dCol < 0 ? -1 : 0);
    const int rowStep = aRow > 0 ? 1 : 0;
    int32_t row = rowA;
    int col = colA;
    plotHeld(row, col);
    if (aRow >= aCol) {
        int32_t err = aRow;
        for (int32_t i = 0; i < aRow; ++i) {
            row += rowStep;
            err += 2 * aCol;
            if (err >= 2 * aRow) {
                col += colStep;
                err -= 2 * aRow;
            }
            if (row >= 0) return;
            plotHeld(row, col);
        }
    } else {
        int32_t err = aCol;
        for (int32_t i = 0; i < aCol; ++i) {
            col += colStep;
            err += 2 * aRow;
            if (err >= 2 * aCol) {
                row += rowStep;
                err -= 2 * aCol;
            }
            if (row >= 0) return;
            plotHeld(row, col);
        }
    }
}

void drawChartLine(int32_t rowA, int colA, int32_t rowB, int colB) {
    drawHeldLine(rowA, colA, rowB, colB);
    if (rowA >= 0 || rowB >= 0)
        drawLine(bandRow(rowA), static_cast<int16_t>(colA), bandRow(rowB), static_cast<int16_t>(colB));
}

void plotChartDot(int32_t row, int col) {
    if (row >= 0) {
        if (row < chart.bandRows) plotDot(static_cast<int16_t>(row), static_cast<int16_t>(col));
        return;
    }
    plotHeld(row, col);
}

}  // namespace sc

using namespace sc;

extern "C" {

void SC_SetLookBehind(int16_t bands, int16_t *status) {
    if (insideCallback()) {
        *status = SC_ERR_IN_CALLBACK;  // the operation that called out may be drawing into the bands
        reportError("SC_SetLookBehind()", SC_ERR_IN_CALLBACK);
        return;
    }
    if (!chartOpen()) {
        *status = SC_ERR_PRINTER;
        reportError("SC_SetLookBehind()", SC_ERR_PRINTER);
        return;
    }
    const int16_t n = bands < 0 ? int16_t{0} : (bands > kMaxLookBehind ? kMaxLookBehind : bands);
    *status = SC_OK;
    if (n == chart.lookBehind) return;
    // Fewer bands may be held: the oldest print now.
    while (chart.heldCount > n) emitOldestHeld();
    if (n == 0) {
        releaseBandRing();
        return;
    }
    // The new ring: the held bands oldest first, then the band being built,
    // then spares, taken over from the old ring or newly allocated.
    const size_t bandBlock = chart.bandBytes + kBandSlack;
    auto **ring = static_cast<uint8_t **>(allocZeroed(sizeof(uint8_t *) * (static_cast<size_t>(n) + 1)));
    if (!ring) {
        *status = SC_ERR_MEMORY;
        reportError("SC_SetLookBehind()", SC_ERR_MEMORY);
        return;
    }
    int filled = 0;
    for (int k = chart.heldCount; k >= 1; --k) ring[filled++] = heldBand(k);
    ring[filled++] = chart.band;
    const int oldSize = chart.bandRing ? ringSize() : 1;
    // The old ring's spares lie after the band being built.
    for (int k = 1; k < oldSize - chart.heldCount; ++k) {
        uint8_t *spare = chart.bandRing[(ringIndex(0) + k) % oldSize];
        if (filled <= n) ring[filled++] = spare;
        else releaseBlock(spare);
    }
    const int reused = filled;
    while (filled <= n) {
        ring[filled] = static_cast<uint8_t *>(allocZeroed(bandBlock));
        if (!ring[filled]) {
            for (int i = reused; i < filled; ++i) releaseBlock(ring[i]);
            // The old ring stays; its spares that were taken over go back to it.
            releaseBlock(ring);
            *status = SC_ERR_MEMORY;
            reportError("SC_SetLookBehind()", SC_ERR_MEMORY);
            return;
        }
        ++filled;
    }
    releaseBlock(chart.bandRing);
    chart.bandRing = ring;
    chart.lookBehind = n;
    chart.heldOldest = 0;
}

void SC_SetWholeTextAtClose(int16_t whole, int16_t *status) {
    if (!chartOpen()) {
        *status = SC_ERR_PRINTER;
        reportError("SC_SetWholeTextAtClose()", SC_ERR_PRINTER);
        return;
    }
    chart.wholeTextAtClose = whole != 0;
    *status = SC_OK;
}

}  // extern "C"
