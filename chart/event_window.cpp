// Event windows: a two-state signal drawn as steps, a level line or boxes.
#include "chart_internal.h"

namespace sc {

namespace {

// Rebases a row to the next band by subtracting one band's height, but never goes below kNoRow.
// With bandRows at 100, row 130 becomes 30 and row 20 becomes -80.
int32_t shiftedRow(int32_t row) {
    const int32_t shifted = row - chart.bandRows;
    return shifted < kNoRow ? kNoRow : shifted;
}

}  // namespace

void drawEventWindow(EventDetail *d) {
    if (d->kind != SC_EVENT) return;
    if (chart.bandPhase == kPhaseClosing) return;
    if (d->toRow != chart.currentRow) {
        // No event at this row: the level runs on from the last drawing.
        d->fromRow = d->toRow < kMaxRow ? d->toRow + 1 : kMaxRow;
        // Equal columns make this a level stretch without an edge. With toRow 40 and currentRow
        // 60, it covers rows 41 to 60.
        d->fromColumn = d->toColumn;
        d->toRow = chart.currentRow;
    }
    const int16_t fromRow = bandRow(d->fromRow);
    const int16_t toRow = bandRow(d->toRow);
    // The state changed at toRow, so the edge between the two levels is drawn across that row.
    if (d->fromColumn != d->toColumn) dottedRow(0, toRow, d->fromColumn, d->toColumn);
    const int16_t low = d->window->lowColumn;
    const int16_t high = d->window->highColumn;
    switch (d->style) {
    case SC_EVENT_STEP:
        dottedColumn(0, d->fromColumn, fromRow, toRow);
        break;
    case SC_EVENT_BLOCK_BASELINE:
        dottedColumn(0, low, 0, static_cast<int16_t>(chart.bandRows - 1));
        [[fallthrough]];
    case SC_EVENT_BLOCK:
        // The span takes the level held before toRow: an event going low still closes its box,
        // while one going high draws only the edge.
        if (d->fromColumn > low) {
            dottedColumn(0, low, fromRow, toRow);
            dottedColumn(0, high, fromRow, toRow);
            // A negative spacing leaves the box unhatched.
            if (d->spacing >= 0) hatchRows(d->spacing, fromRow, low, toRow, high);
        }
        break;
    default:
        break;
    }
    // Rebasing waits until the drawing is done, since the calls above need rows of the present
    // band.
    if (chart.currentRow >= chart.bandRows) {
        d->fromRow = shiftedRow(d->fromRow);
        d->toRow = shiftedRow(d->toRow);
    }
}

void freeEventDetail(EventDetail *d) {
    if (d->kind != SC_EVENT) return;
    releaseBlock(d);
}

}  // namespace sc

using namespace sc;

extern "C" {

SC_Window *SC_AddEventWindow(double offset, double height, int16_t style, int16_t spacing,
                             int16_t *status) {
    *status = SC_OK;
    auto *d = addWindowWithDetail<EventDetail>(offset, height, SC_EVENT, "SC_AddEventWindow()", status, 0);
    if (!d) return nullptr;
    SC_Window *w = d->window;
    // Row -1 makes a first drawing without an event start at row 0, on the low level.
    d->toRow = d->fromRow = -1;
    d->toColumn = d->fromColumn = w->lowColumn;
    d->style = style;
    d->spacing = spacing;
    SC_NextOffset = offset + height;
    return w;
}

void SC_Event(SC_Window *w, int16_t state, int16_t *status) {
    insideCallback();  // posts at the row the time base stands at, also after a longjmp
    if (!w || w->kind != SC_EVENT || !w->detail || w->detail->kind != SC_EVENT) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_Event()", SC_ERR_WINDOW_TYPE);
        return;
    }
    auto *d = static_cast<EventDetail *>(w->detail);
    // The old end becomes the new start, so it must be saved before toRow and toColumn are
    // overwritten.
    d->fromRow = d->toRow;
    d->fromColumn = d->toColumn;
    d->toRow = chart.currentRow;
    // Zero and negative states both count as low.
    d->toColumn = state > 0 ? w->highColumn : w->lowColumn;
    *status = SC_OK;
}

}  // extern "C"
