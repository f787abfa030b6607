// Event windows: a two-state signal drawn as steps, a level line or boxes.
#include "chart_internal.h"

namespace sc {

namespace {

int16_t shiftedRow(int16_t row) {
    const int shifted = row - chart.bandRows;
    return static_cast<int16_t>(shifted < kNoRow ? kNoRow : shifted);
}

}  // namespace

void drawEventWindow(EventDetail *d) {
    if (d->kind != SC_EVENT) return;
    if (chart.bandPhase == kPhaseClosing) return;
    if (d->toRow != chart.currentRow) {
        // No event at this row: the level runs on from the last drawing.
        d->fromRow = d->toRow < INT16_MAX ? static_cast<int16_t>(d->toRow + 1) : INT16_MAX;
        d->fromColumn = d->toColumn;
        d->toRow = chart.currentRow;
    }
    if (d->fromColumn != d->toColumn) dottedRow(0, d->toRow, d->fromColumn, d->toColumn);
    const int16_t low = d->window->lowColumn;
    const int16_t high = d->window->highColumn;
    switch (d->style) {
    case SC_EVENT_STEP:
        dottedColumn(0, d->fromColumn, d->fromRow, d->toRow);
        break;
    case SC_EVENT_BLOCK_BASELINE:
        dottedColumn(0, low, 0, static_cast<int16_t>(chart.bandRows - 1));
        [[fallthrough]];
    case SC_EVENT_BLOCK:
        if (d->fromColumn > low) {
            dottedColumn(0, low, d->fromRow, d->toRow);
            dottedColumn(0, high, d->fromRow, d->toRow);
            if (d->spacing >= 0) hatchRows(d->spacing, d->fromRow, low, d->toRow, high);
        }
        break;
    default:
        break;
    }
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
    d->toRow = d->fromRow = -1;
    d->toColumn = d->fromColumn = w->lowColumn;
    d->style = style;
    d->spacing = spacing;
    SC_NextOffset = offset + height;
    return w;
}

void SC_Event(SC_Window *w, int16_t state, int16_t *status) {
    if (!w || w->kind != SC_EVENT || !w->detail || w->detail->kind != SC_EVENT) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_Event()", SC_ERR_WINDOW_TYPE);
        return;
    }
    auto *d = static_cast<EventDetail *>(w->detail);
    d->fromRow = d->toRow;
    d->fromColumn = d->toColumn;
    d->toRow = chart.currentRow;
    d->toColumn = state > 0 ? w->highColumn : w->lowColumn;
    *status = SC_OK;
}

}  // extern "C"
