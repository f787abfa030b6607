// Trace windows: a value per time step drawn as a waveform in its strip, with
// border, grids, clipping and gain ranging.
#include <cmath>
#include <cstddef>
#include <cfloat>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chart_internal.h"

namespace sc {

namespace {

TraceDetail *traceDetailOf(SC_Window *w) {
    if (!w || w->kind != SC_TRACE || !w->detail || w->detail->kind != SC_TRACE) return nullptr;
    return static_cast<TraceDetail *>(w->detail);
}

// Solid rows across the strip, three thick and inside the band: where the scale changed.
void drawRangeMark(const TraceDetail *d) {
    const int16_t low = d->window->lowColumn;
    const int16_t high = d->window->highColumn;
    const int16_t last = static_cast<int16_t>(chart.bandRows - 1);
    const int16_t r = d->latestRow >= 0 && d->latestRow < chart.bandRows ? bandRow(d->latestRow) : 0;
    dottedRow(0, r, low, high);
    if (r == 0) {
        dottedRow(0, 1, low, high);
        dottedRow(0, 2, low, high);
    } else if (r == last) {
        dottedRow(0, static_cast<int16_t>(last - 1), low, high);
        dottedRow(0, static_cast<int16_t>(last - 2), low, high);
    } else {
        dottedRow(0, static_cast<int16_t>(r + 1), low, high);
        dottedRow(0, static_cast<int16_t>(r - 1), low, high);
    }
}

constexpr int32_t kColumnBias = 65536;

// Truncation toward zero; INT32_MIN for a NaN or a value beyond 32 bits,
// as the processor's conversion gives it.
inline int32_t truncToInt32(double x) {
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(x));
#else
    return x > -2147483648.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : INT32_MIN;
#endif
}

// The division's column by roundToInt's rule, saturating at +-30000.
__attribute__((noinline)) int16_t exactColumn(const TraceDetail *d, double value) {
    if (d->oneColumn) return d->window->lowColumn;
    const double x = d->lowColumnValue + (value - d->yMin) / d->valuePerColumn;
    // From -0.5 on, both halves of roundToInt's rule give the same column.
    if (x >= -0.5 && x <= 30000.0) return static_cast<int16_t>(static_cast<int32_t>(x + 0.5));
    if (x > 30000.0) return 30000;
    if (!(x >= -30000.0)) return -30000;  // also a value that is not a number
    // roundToInt's rule; inside +-30000 it neither saturates nor meets a NaN.
    return static_cast<int16_t>(static_cast<int32_t>(x >= 0.0 ? x + 0.5 : x - 0.499999999));
}

// exactColumn's result without a division for nearly every value: the
// column plus kColumnBias (which keeps every value truncated positive)
// taken from the point moved a margin down and up. Where both give the same
// column, the division's point lies between them, away from a rounding
// boundary; a NaN, an infinity or a point far out gives INT32_MIN twice,
// and the bias test sends all of them to the division.
inline int16_t mapValue(const TraceDetail *d, double value) {
    const double scaled = value * d->columnsPerValue;
    const int32_t low = truncToInt32(scaled + d->columnBaseLow);
    const int32_t high = truncToInt32(scaled + d->columnBaseHigh);
    const uint32_t column = static_cast<uint32_t>(low) - static_cast<uint32_t>(kColumnBias);  // wraps below the bias
    if (low == high && column < 30000u) return static_cast<int16_t>(column);
    return exactColumn(d, value);
}

// The fast mapping's terms: the column is value * columnsPerValue + base.
// The margin covers the rounding of both ways of computing it, a few units
// in the last place of the largest term, with room to spare.
void setFastMapping(TraceDetail *d) {
    d->columnsPerValue = d->oneColumn ? 0.0 : 1.0 / d->valuePerColumn;
    const double offset = d->yMin * d->columnsPerValue;
    const double base = d->lowColumnValue + 0.5 + kColumnBias - offset;
    const double margin = 1e-6 + 64.0 * DBL_EPSILON * (std::fabs(offset) + std::fabs(d->lowColumnValue) + 200000.0);
    d->columnBaseLow = base - margin;
    d->columnBaseHigh = base + margin;
}

int32_t shiftedRow(int32_t row) { return row > kNoRow ? row - chart.bandRows : row; }

}  // namespace

int16_t valueToColumn(const TraceDetail *d, double value) { return mapValue(d, value); }

namespace {

// Border and grid, at a band end or at the close, then the rows move back.
__attribute__((noinline)) void completeTraceBand(TraceDetail *d) {
    const SC_Window *w = d->window;
    const int16_t last = static_cast<int16_t>(chart.bandRows - 1);
    if (d->flags & SC_TRACE_BORDER) {
        if (chart.bandPhase == kPhaseFirst) dottedRow(4, 0, w->lowColumn, w->highColumn);
        else if (chart.bandPhase == kPhaseClosing) dottedRow(4, last, w->lowColumn, w->highColumn);
        dottedColumn(4, w->lowColumn, 0, last);
        dottedColumn(4, w->highColumn, 0, last);
    }
    if (d->flags & SC_TRACE_GRID) {
        const int16_t step = static_cast<int16_t>((w->highColumn - w->lowColumn) / d->divisions);
        for (int k = 1; k < d->divisions; ++k)
            dottedColumn(4, static_cast<int16_t>(w->lowColumn + k * step), 0, last);
        if (d->gridRows >= 1.0) {
            for (int16_t r; (r = roundToInt(d->nextGridRow)) < chart.bandRows; d->nextGridRow += d->gridRows)
                if (r >= 0) dottedRow(4, r, w->lowColumn, w->highColumn);
            d->nextGridRow -= chart.bandRows;
        } else if (d->gridRows > 0.0) {
            // Lines less than a row apart cover every row from the next one on;
            // stepping through them one by one could take forever.
            const int16_t next = roundToInt(d->nextGridRow);
            for (int16_t r = next > 0 ? next : 0; r < chart.bandRows; ++r)
                dottedRow(4, r, w->lowColumn, w->highColumn);
            d->nextGridRow = 0.0;
        }
    }
    d->previousRow = shiftedRow(d->previousRow);
    d->latestRow = shiftedRow(d->latestRow);
}

}  // namespace

namespace {

// The segment between the two points, rowA <= rowB: a short one, also across
// a band end, in words; any other by drawLine within the clip range.
__attribute__((noinline)) void drawSegment(const TraceDetail *d, int rowA, int colA, int rowB, int colB) {
    const int lowCol = colA < colB ? colA : colB, highCol = colA < colB ? colB : colA;
    if (rowB - rowA <= 1 && rowA >= -1 && rowB <= chart.bandRows && rowB >= 0 && rowA < chart.bandRows &&
        lowCol >= d->insideLow && highCol <= d->insideHigh && highCol - lowCol < 16) {
        shortWordLine<true>(chart.band, chart.bandColumns, chart.bandRows, rowA, colA, rowB, colB);
        return;
    }
    if (d->flags & SC_TRACE_CLIP) {
        setClipColumns(d->window->lowColumn, d->window->highColumn);
        clipOn();
    }
    drawLine(static_cast<int16_t>(rowA), static_cast<int16_t>(colA), static_cast<int16_t>(rowB),
             static_cast<int16_t>(colB));
    clipOff();
}

// The renderer for points anywhere: before and after a band end, beyond the
// band after a long advance, or with no older point.
__attribute__((noinline)) void drawTraceAnyRows(TraceDetail *d) {
    const int bandRows = chart.bandRows;
    // A segment that reaches from this band past the 16-bit rows of drawLine
    // joins a point more than 30000 rows old: its older point is forgotten.
    if (d->latestRow > INT16_MAX && d->previousRow < bandRows) d->previousRow = kNoRow;
    // One that begins beyond the band has nothing to draw in it yet.
    if (d->latestRow >= 0 && d->previousRow > kNoRow && d->previousRow < bandRows) {
        // A segment of no length draws nothing (a host posting faster than the
        // paper moves gives many).
        if (d->previousRow != d->latestRow || d->previousColumn != d->latestColumn) {
            const int16_t rowA = bandRow(d->previousRow), rowB = bandRow(d->latestRow);
            if (rowA <= rowB) drawSegment(d, rowA, d->previousColumn, rowB, d->latestColumn);
            else drawSegment(d, rowB, d->latestColumn, rowA, d->previousColumn);
        }
    }
    if (chart.currentRow < bandRows && chart.bandPhase != kPhaseClosing) return;
    completeTraceBand(d);
}

}  // namespace

namespace {

// Nearly always at an update the older point lies in the band
// on the newer one's row or the row before, the segment spans a few columns
// and the band is not complete: drawn here in two word stores with no
// branch on its shape. False for any other case.
__attribute__((always_inline)) inline bool drawCommonSegment(TraceDetail *d, uint8_t *band, int columns,
                                                             int bandRows) {
    const int32_t previousRow = d->previousRow, latestRow = d->latestRow;
    if (!(previousRow >= 0 && static_cast<uint32_t>(latestRow - previousRow) <= 1 && latestRow < bandRows))
        return false;
    const int latestColumn = d->latestColumn, previousColumn = d->previousColumn;
    // A segment of no length draws nothing (a host posting faster than the
    // paper moves gives many): cheaper to leave than to store.
    if (previousRow == latestRow && previousColumn == latestColumn) return true;
    const int low = previousColumn < latestColumn ? previousColumn : latestColumn;
    const int high = previousColumn < latestColumn ? latestColumn : previousColumn;
    if (low < d->insideLow || high > d->insideHigh || high - low >= 16) return false;
    shortWordLine(band, columns, bandRows, previousRow, previousColumn, latestRow, latestColumn);
    return true;
}

inline bool bandOpen() { return chart.currentRow < chart.bandRows && chart.bandPhase != kPhaseClosing; }

}  // namespace

void drawTraceWindow(TraceDetail *d) {
    if (d->kind != SC_TRACE) return;
    if (!(bandOpen() && drawCommonSegment(d, chart.band, chart.bandColumns, chart.bandRows))) drawTraceAnyRows(d);
}

SC_Window *drawTraceWindows(SC_Window *w) {
    // Read once for the run: drawing a trace moves neither the band nor the time base.
    uint8_t *const band = chart.band;
    const int columns = chart.bandColumns;
    const int bandRows = chart.bandRows;
    const bool open = bandOpen();
    for (; w && w->kind == SC_TRACE; w = w->next) {
        auto *d = static_cast<TraceDetail *>(w->detail);
        if (!d || d->kind != SC_TRACE) continue;
        if (!(open && drawCommonSegment(d, band, columns, bandRows))) drawTraceAnyRows(d);
    }
    return w;
}

void freeTraceDetail(TraceDetail *d) {
    if (d->kind != SC_TRACE) return;
    releaseBlock(d->labels);
    releaseBlock(d->labelFormatCopy);
    releaseBlock(d);
}

namespace {

// The two points are laid out alike, the first field of each opening its bytes.
// The record's base has fields too, so offsetof is conditionally supported; g++ supports it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define SC_POINT_OFFSET(field) (offsetof(TraceDetail, field) - offsetof(TraceDetail, latestRow))
#define SC_PREVIOUS_OFFSET(field) (offsetof(TraceDetail, field) - offsetof(TraceDetail, previousRow))
constexpr size_t kPointBytes = SC_POINT_OFFSET(latestValue) + sizeof(double);
static_assert(SC_PREVIOUS_OFFSET(latestRow) == kPointBytes && SC_PREVIOUS_OFFSET(previousColumn) == SC_POINT_OFFSET(latestColumn) &&
              SC_PREVIOUS_OFFSET(previousValue) == SC_POINT_OFFSET(latestValue));
#undef SC_POINT_OFFSET
#undef SC_PREVIOUS_OFFSET
#pragma GCC diagnostic pop

// The value becomes the latest point, the latest one the previous.
inline void postValue(SC_Window *w, double value, int16_t *status) {
    TraceDetail *d = traceDetailOf(w);
    if (!d) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_Trace()", SC_ERR_WINDOW_TYPE);
        return;
    }
    __builtin_memcpy(&d->previousRow, &d->latestRow, kPointBytes);
    d->latestRow = chart.currentRow;
    d->latestValue = value;
    d->latestColumn = mapValue(d, value);
    *status = SC_OK;
}

// A post while a host callback may run: `frame` is SC_Trace's own.
__attribute__((noinline)) void postAfterCallout(const void *frame, SC_Window *w, double value, int16_t *status) {
    calloutRunning(frame);
    postValue(w, value, status);
}

}  // namespace

}  // namespace sc

using namespace sc;

extern "C" {

SC_Window *SC_AddTraceWindow(double offset, double height, double yMin, double yMax, int16_t flags,
                             int16_t *status) {
    auto *d = addWindowWithDetail<TraceDetail>(offset, height, SC_TRACE, "SC_AddTraceWindow()", status, SC_TRACE);
    if (!d) return nullptr;
    SC_Window *w = d->window;
    d->previousRow = d->latestRow = kNoRow;
    d->divisions = chart.horizontalDivisions;
    d->flags = flags;
    d->oneColumn = w->highColumn == w->lowColumn;
    d->lowColumnValue = w->lowColumn;
    d->insideLow = 0;
    d->insideHigh = static_cast<int16_t>(chart.bandColumns - 1);
    if (flags & SC_TRACE_CLIP) {
        // The clip range drawLine would use: the strip's columns within the band.
        const int16_t low = w->lowColumn < w->highColumn ? w->lowColumn : w->highColumn;
        const int16_t high = w->lowColumn < w->highColumn ? w->highColumn : w->lowColumn;
        if (low > d->insideLow) d->insideLow = low;
        if (high < d->insideHigh) d->insideHigh = high;
    }
    if (flags & SC_TRACE_GRID) {
        d->gridRows = chart.timeGridRows;
        // With a border the start line is drawn; the grid begins one interval on.
        d->nextGridRow = (flags & SC_TRACE_BORDER) ? chart.timeGridRows : 0.0;
        if (flags & SC_TRACE_LABELS) {
            createValueLabels(d, offset, height, yMin, yMax, status);
            if (*status != SC_OK) return nullptr;
        }
    }
    SC_SetTraceRange(w, yMin, yMax, status);
    if (*status != SC_OK) return nullptr;
    SC_NextOffset = offset + height;
    *status = SC_OK;
    return w;
}

void SC_SetTraceRange(SC_Window *w, double yMin, double yMax, int16_t *status) {
    TraceDetail *d = traceDetailOf(w);
    if (!d) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_SetTraceRange()", SC_ERR_WINDOW_TYPE);
        return;
    }
    if (yMin > yMax) {
        const double t = yMin;
        yMin = yMax;
        yMax = t;
    }
    if (yMin == yMax) {
        *status = SC_ERR_YRANGE;
        reportError("SC_SetTraceRange()", SC_ERR_YRANGE);
        return;
    }
    // A strip one column wide has no scale: every value maps to that column.
    const int columns = w->highColumn - w->lowColumn;
    d->valuePerColumn = (yMax - yMin) / (columns != 0 ? columns : 1);
    d->yMax = yMax;
    d->yMin = yMin;
    setFastMapping(d);
    d->previousColumn = mapValue(d, d->previousValue);
    d->latestColumn = mapValue(d, d->latestValue);
    if (chart.bandPhase != kPhaseFirst && chartOpen()) drawRangeMark(d);
    if (d->flags & SC_TRACE_LABELS) {
        refreshValueLabels(d, status);
        if (*status != SC_OK) return;
    }
    *status = SC_OK;
}

void SC_Trace(SC_Window *w, double value, int16_t *status) {
    // Posts at the row the time base stands at, also after a longjmp. The test
    // of the frame is out of line, so that the common post saves no registers.
    if (chart.callbackDepth > 0) {
        postAfterCallout(__builtin_frame_address(0), w, value, status);
        return;
    }
    postValue(w, value, status);
}

}  // extern "C"
