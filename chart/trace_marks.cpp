// What a trace draws besides its line: the marks of a gap (SC_TraceGap), the
// flat line of a value held into a band about to print, and reference lines
// at fixed values (SC_AddTraceLevel).
#include <initializer_list>

#include "chart_internal.h"

namespace sc {

namespace {

TraceDetail *traceDetailOf(SC_Window *w) {
    if (!w || w->kind != SC_TRACE || !w->detail || w->detail->kind != SC_TRACE) return nullptr;
    return static_cast<TraceDetail *>(w->detail);
}

int columnsPerInch() {
    for (const PrinterMode *m = printerModes; m->pins != 0; ++m)
        if (m->graphicsMode == chart.graphicsMode) return m->columnsPerInch;
    return 60;
}

// Clipping as the trace's line has it, for the span of one drawing.
class TraceClip {
public:
    explicit TraceClip(const TraceDetail *d) {
        if (d->flags & SC_TRACE_CLIP) {
            setClipColumns(d->window->lowColumn, d->window->highColumn);
            clipOn();
        }
    }
    ~TraceClip() { clipOff(); }
    TraceClip(const TraceClip &) = delete;
    TraceClip &operator=(const TraceClip &) = delete;
};

}  // namespace

void drawTraceLine(const TraceDetail *d, int32_t rowA, int colA, int32_t rowB, int colB) {
    const TraceClip clip(d);
    drawChartLine(rowA, colA, rowB, colB);
}

void drawHeldSegment(const TraceDetail *d, int32_t rowA, int colA, int32_t rowB, int colB) {
    const TraceClip clip(d);
    drawHeldLine(rowA, colA, rowB, colB);
}

void drawGapMark(const TraceDetail *d, int32_t row, int column, int towardData) {
    // A tenth of an inch across, within the strip whatever the value, two
    // rows thick on the side of the data so that the gap stays as it is.
    const int half = columnsPerInch() / 20;
    const int low = d->window->lowColumn, high = d->window->highColumn;
    const int c = column < low ? low : (column > high ? high : column);
    for (int32_t r : {row, row + towardData})
        for (int x = c - half > low ? c - half : low; x <= c + half && x <= high; ++x) plotChartDot(r, x);
}

void holdTraces(int32_t row) {
    const int32_t oldest = -heldRows();
    for (int s = 0; s < chart.traceCount; ++s) {
        TraceLanes &l = chart.traceLanes[s >> 3];
        const int lane = s & 7;
        const int32_t latest = l.latestRow[lane];
        if (latest <= kNoRow || latest >= row) continue;
        const TraceDetail *d = laneDetail(l, lane);
        const int column = valueToColumn(d, l.latestValue[lane]);
        // A line that is flat needs no rows before the oldest in memory.
        drawTraceLine(d, latest > oldest ? latest : oldest, column, row, column);
        l.previousRow[lane] = kNoRow;
        l.latestRow[lane] = row;
    }
}

// The held rows keep the labels of the old scale; drawn in the new one, the
// line from the last value to the next would read wrong there.
void holdTraceBefore(const TraceDetail *d, int32_t row) {
    const TracePoints p = pointsOf(d);
    if (p.latestRow <= kNoRow || p.latestRow >= 0 || p.latestRow < -heldRows()) return;
    const int column = valueToColumn(d, p.latestValue);
    drawTraceLine(d, p.latestRow, column, row, column);
    p.previousRow = kNoRow;
    p.latestRow = row;
}

void drawTraceLevels(const TraceDetail *d, int32_t from, int32_t to) {
    if (from < 0) from = 0;
    if (to >= chart.bandRows) to = chart.bandRows - 1;
    // Dashes as long as the grid's dots are apart, counted from row 0 of each
    // band, so that they run on across band ends and never look like the grid.
    const int dash = 4 / chart.dotStepDivisor;
    for (int16_t i = 0; i < d->levelCount; ++i) {
        const int column = valueToColumn(d, d->levels[i]);
        if (column < d->window->lowColumn || column > d->window->highColumn) continue;
        for (int32_t r = from; r <= to; ++r)
            if ((r / dash) % 2 == 0) plotDot(static_cast<int16_t>(r), static_cast<int16_t>(column));
    }
}

}  // namespace sc

using namespace sc;

extern "C" {

void SC_TraceGap(SC_Window *w, int16_t *status) {
    insideCallback();  // after a callback that left by longjmp, from where its call found the time base
    TraceDetail *d = traceDetailOf(w);
    if (!d) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_TraceGap()", SC_ERR_WINDOW_TYPE);
        return;
    }
    const TracePoints p = pointsOf(d);
    if (p.latestRow > kNoRow) {
        const int latest = valueToColumn(d, p.latestValue);
        // The segment to the last value, which the next update would have drawn.
        if (p.latestRow >= 0 && p.previousRow > kNoRow)
            drawTraceLine(d, p.previousRow, valueToColumn(d, p.previousValue), p.latestRow, latest);
        drawGapMark(d, p.latestRow, latest, -1);
        p.latestRow = kGapRow;
    }
    p.previousRow = kNoRow;
    *status = SC_OK;
}

void SC_AddTraceLevel(SC_Window *w, double value, int16_t *status) {
    TraceDetail *d = traceDetailOf(w);
    if (!d) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_AddTraceLevel()", SC_ERR_WINDOW_TYPE);
        return;
    }
    if (d->levelCount == d->levelCapacity) {
        const int capacity = d->levelCapacity ? d->levelCapacity * 2 : 4;
        auto *levels = capacity <= INT16_MAX ? static_cast<double *>(allocZeroed(sizeof(double) * capacity)) : nullptr;
        if (!levels) {
            *status = SC_ERR_MEMORY;
            reportError("SC_AddTraceLevel()", SC_ERR_MEMORY);
            return;
        }
        for (int16_t i = 0; i < d->levelCount; ++i) levels[i] = d->levels[i];
        releaseBlock(d->levels);
        d->levels = levels;
        d->levelCapacity = static_cast<int16_t>(capacity);
    }
    d->levels[d->levelCount++] = value;
    *status = SC_OK;
}

}  // extern "C"
