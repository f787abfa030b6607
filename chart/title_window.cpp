// Title windows: a caption repeated every interval, queued at its rows into
// the title's own text window.
#include <cmath>

#include "chart_internal.h"

namespace sc {

namespace {

// Repetitions less than a row apart start on the same row and print on top
// of one another: the next one that prints anything new is the first on a
// later row. Skipping to it keeps a tiny interval from taking for ever.
double rowsToNextRow(const TitleDetail *d) {
    const double gap = std::floor(d->nextRow) + 1.0 - d->nextRow;
    const double steps = std::ceil(gap / d->intervalRows);
    // An interval too small to count the steps in (a subnormal) jumps straight to the row.
    if (!std::isfinite(steps * d->intervalRows)) return gap;
    return (steps > 1.0 ? steps : 1.0) * d->intervalRows;
}

}  // namespace

void drawTitleWindow(TitleDetail *d) {
    // Only complete bands, not the closing pass.
    if (chart.currentRow < chart.bandRows) return;
    if (d->kind != SC_TITLE) return;
    if (!(d->intervalRows > 0.0)) return;
    while (d->nextRow < chart.bandRows) {
        if (d->nextRow >= 0.0) {
            TimeBaseAt at(d->nextRow);  // SC_Text takes its row from the time base
            int16_t ignored;            // SC_Text reports its own failures
            SC_Text(d->textWindow, d->text, &ignored);
        }
        d->nextRow += d->intervalRows >= 1.0 ? d->intervalRows : rowsToNextRow(d);
    }
    d->nextRow -= chart.bandRows;
}

void freeTitleDetail(TitleDetail *d) {
    if (d->kind != SC_TITLE) return;
    releaseBlock(d->text);
    releaseBlock(d);
}

}  // namespace sc

using namespace sc;

extern "C" {

SC_Window *SC_AddTitleWindow(double offset, double height, double interval, int16_t *status) {
    *status = SC_OK;
    if (!(interval > 0.0)) {
        *status = SC_ERR_INTERVAL;
        reportError("SC_AddTitleWindow()", SC_ERR_INTERVAL);
        return nullptr;
    }
    auto *d = addWindowWithDetail<TitleDetail>(offset, height, SC_TITLE, "SC_AddTitleWindow()", status, SC_TITLE);
    if (!d) return nullptr;
    SC_Window *w = d->window;
    d->intervalRows = interval * chart.rowsPerSecond;
    d->textWindow = SC_AddTextWindow(offset, height, status);
    if (*status != SC_OK) return nullptr;  // reported by SC_AddTextWindow
    SC_NextOffset = offset + height;
    return w;
}

void SC_Title(SC_Window *w, const char *text, int16_t *status) {
    *status = SC_OK;
    if (!text) return;
    if (!w || w->kind != SC_TITLE || !w->detail || w->detail->kind != SC_TITLE) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_Title()", SC_ERR_WINDOW_TYPE);
        return;
    }
    auto *d = static_cast<TitleDetail *>(w->detail);
    releaseBlock(d->text);
    d->text = copyText(text);
    if (!d->text) {
        *status = SC_ERR_MEMORY;
        reportError("SC_Title()", SC_ERR_MEMORY);
        return;
    }
    *status = SC_OK;
}

}  // extern "C"
