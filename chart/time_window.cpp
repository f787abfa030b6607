// Time windows: a solid axis, major ticks every interval with host-formatted
// labels queued into the window's own text window, minor ticks between.
#include <cmath>

#include "chart_internal.h"

namespace sc {

namespace {

long tickSteps = 0;

// The minor ticks of the interval that begins at row t, each at its row
// summed up from t. Ticks closer than a row fall on rows already drawn, and
// those long before the band on none: as soon as two ticks share a row, or
// more ticks than the band has rows lie before it, the walk jumps from each
// row drawn to the first division on a later row, so the work of a band stays
// bounded by its rows whatever the divisions.
void drawMinorTicks(const TimeDetail *d, double t, double divisionRows) {
    int32_t i = 1;
    int32_t nextRow = 0;  // rows before it hold a tick already, or lie before the band
    int32_t before = 0;   // ticks walked before the band
    double m = t + divisionRows;
    for (; i < d->divisions; ++i) {
        ++tickSteps;
        const int32_t minor = roundToRow(m);
        if (minor >= chart.bandRows) return;
        if (minor >= 0) {
            if (minor < nextRow) break;  // on a row drawn already
            dottedRow(0, static_cast<int16_t>(minor), d->axisColumn, d->minorTickTo);
            nextRow = minor + 1;
        } else if (++before > chart.bandRows) {
            break;
        }
        m = divisionRows + m;
    }
    const auto rowOf = [&](int32_t k) { return roundToRow(t + k * divisionRows); };
    // The first division from `from` on whose row is `row` or later: estimated,
    // then put right where the estimate's rounding left it one off.
    const auto firstAtOrAfter = [&](int32_t row, int32_t from) {
        const double estimate = std::ceil((row - 0.5 - t) / divisionRows);
        int32_t k = !(estimate > from) ? from : (estimate < d->divisions ? static_cast<int32_t>(estimate) : d->divisions);
        while (k > from && rowOf(k - 1) >= row) --k;
        while (k < d->divisions && rowOf(k) < row) ++k;
        return k;
    };
    for (i = firstAtOrAfter(nextRow, i); i < d->divisions; i = firstAtOrAfter(nextRow, i + 1)) {
        ++tickSteps;
        const int32_t minor = rowOf(i);
        if (minor >= chart.bandRows) return;
        dottedRow(0, static_cast<int16_t>(minor), d->axisColumn, d->minorTickTo);
        nextRow = minor + 1;
    }
}

}  // namespace

long timeTickSteps() { return tickSteps; }

void drawTimeWindow(TimeDetail *d) {
    if (bandOpen()) return;
    if (d->kind != SC_TIME) return;
    if (!(d->intervalRows > 0.0)) return;
    dottedColumn(0, d->axisColumn, 0, static_cast<int16_t>(chart.bandRows - 1));
    const double divisionRows = d->intervalRows / d->divisions;
    // The last major tick of the previous band is laid out again: its minor
    // ticks may fall into this band, its major tick and label are not repeated.
    for (double t = d->nextTickRow; roundToInt(t) < chart.bandRows;) {
        ++tickSteps;
        d->nextTickRow = t;
        const double tNext = d->intervalRows + t;
        const int16_t row = roundToInt(t);
        if (row >= 0) {
            dottedRow(0, row, d->majorTickFrom, d->majorTickTo);
            TimeBaseAt at(d->nextTickRow);  // the label starts at the tick's row
            if (d->formatter) {
                const char *label;
                {
                    HostCallback calling;
                    label = d->formatter(d->window, d->firstTick + d->labelCount * d->interval,
                                         static_cast<int32_t>(d->labelCount));
                }
                int16_t ignored;  // SC_Text reports its own failures
                SC_Text(d->labelWindow, label, &ignored);
                ++d->labelCount;
            }
        }
        drawMinorTicks(d, t, divisionRows);
        t = tNext;
    }
    d->nextTickRow -= chart.bandRows;
}

void freeTimeDetail(TimeDetail *d) {
    if (d->kind != SC_TIME) return;
    releaseBlock(d);
}

}  // namespace sc

using namespace sc;

extern "C" SC_Window *SC_AddTimeWindow(double offset, double height, int16_t side, double interval,
                                       int16_t divisions, TimeLabelFormatter formatter,
                                       int16_t *status) {
    // Ticks less than a dot row apart would print on top of one another, one
    // formatter call each, so many per band that the chart could never go on.
    if (!(interval > 0.0) || (chartOpen() && !(interval * chart.rowsPerSecond >= 1.0))) {
        *status = SC_ERR_INTERVAL;
        reportError("SC_AddTimeWindow()", SC_ERR_INTERVAL);
        return nullptr;
    }
    if (divisions <= 0) divisions = 1;
    const double labelCharHeight = height * 0.5;
    auto *d = addWindowWithDetail<TimeDetail>(offset, height, SC_TIME, "SC_AddTimeWindow()", status, SC_TIME);
    if (!d) return nullptr;
    SC_Window *w = d->window;
    d->labelCharHeight = labelCharHeight;
    d->interval = interval;
    d->divisions = divisions;
    // Side 1: labels in the half at the offset edge, ticks below them.
    d->labelWindow = side == 1 ? SC_AddTextWindow(offset, labelCharHeight, status)
                               : SC_AddTextWindow(0.5 * height + offset, labelCharHeight, status);
    if (*status != SC_OK) return nullptr;  // reported; without an interval the window draws nothing
    d->intervalRows = interval * chart.rowsPerSecond;
    const double ticks = (side == 1 ? 0.4 : 0.6) * height * chart.columnsPerUnit;
    d->axisColumn = truncToInt16(w->lowColumn + ticks);
    d->majorTickFrom = side == 1 ? w->lowColumn : w->highColumn;
    d->majorTickTo = d->axisColumn;
    d->minorTickTo = static_cast<int16_t>((d->axisColumn + d->majorTickFrom) / 2);
    // With a phase, the layout starts from the tick before it, whose minor ticks fall into the band.
    const double phase = std::fmod(chart.timePhaseRows, d->intervalRows);
    d->nextTickRow = phase > 0.0 ? phase - d->intervalRows : 0.0;
    d->firstTick = phase > 0.0 ? phase / chart.rowsPerSecond : 0.0;
    d->formatter = formatter;
    d->labelCount = 0;
    SC_NextOffset = offset + height;
    *status = SC_OK;
    return w;
}
