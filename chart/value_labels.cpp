// Value labels of trace windows: one title window per grid line, showing the
// value that lies on it, refreshed whenever the range changes.
#include <cstdio>

#include "chart_internal.h"

namespace sc {

namespace {

// Label texts are cut at 79 characters.
void formatLabel(char (&text)[80], const char *format, double value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (std::snprintf(text, sizeof text, format, value) < 0) text[0] = '\0';
#pragma GCC diagnostic pop
}

}  // namespace

void createValueLabels(TraceDetail *d, double offset, double height, double yMin, double yMax,
                       int16_t *status) {
    *status = SC_OK;
    if (!(d->flags & SC_TRACE_LABELS)) return;
    const int16_t n = d->divisions;
    const double offsetStep = height / n;
    const double valueStep = (yMax - yMin) / n;
    d->labels = static_cast<SC_Window **>(allocZeroed(sizeof(SC_Window *) * (static_cast<size_t>(n) + 2)));
    // A chart whose default format could not be copied labels with that default.
    d->labelFormatCopy = d->labels ? copyText(chart.labelFormat ? chart.labelFormat : kDefaultLabelFormat) : nullptr;
    if (!d->labels || !d->labelFormatCopy) {
        *status = SC_ERR_MEMORY;
        reportError("SC_AddTraceWindow()", SC_ERR_MEMORY);
        return;
    }
    double pos = offset;
    for (int i = 0; i <= n; ++i) {
        SC_Window *w = SC_AddTitleWindow(pos - chart.labelHeight / 2.0, chart.labelHeight,
                                         chart.labelInterval, status);
        d->labels[i] = w;
        if (*status != SC_OK) return;
        char text[80];
        formatLabel(text, d->labelFormatCopy, yMax - i * valueStep);
        SC_Title(w, text, status);
        if (*status != SC_OK) return;
        pos += offsetStep;
    }
    d->labels[n + 1] = nullptr;
}

void refreshValueLabels(TraceDetail *d, int16_t *status) {
    *status = SC_OK;
    if (!d->labels) return;
    const double valueStep = (d->yMax - d->yMin) / d->divisions;
    for (int i = 0; i <= d->divisions && d->labels[i]; ++i) {
        char text[80];
        formatLabel(text, d->labelFormatCopy, d->yMax - i * valueStep);
        SC_Title(d->labels[i], text, status);
        if (*status != SC_OK) return;
    }
}

void queueRangeLabels(const TraceDetail *d, int16_t row) {
    if (!d->labels) return;
    // A label of the old scale still being written (a repetition just before
    // the change) is finished first, with a space after it: the new numbers
    // written over its end would read as one, "4000020000".
    int32_t start = row;
    for (int i = 0; i <= d->divisions && d->labels[i]; ++i) {
        const SC_Window *label = d->labels[i];
        if (label->kind != SC_TITLE || !label->detail) continue;
        const auto *title = static_cast<const TitleDetail *>(label->detail);
        const SC_Window *text = title->textWindow;
        if (!text || text->kind != SC_TEXT || !text->detail) continue;
        const auto *td = static_cast<const TextDetail *>(text->detail);
        const int32_t end = textEndRow(td);
        if (end == INT32_MIN) continue;
        setCharHeight(td->charHeight);
        const int32_t after = end + glyphAdvance(U' ');
        if (after > start) start = after;
    }
    TimeBaseAt at(start);  // SC_Text takes its row from the time base
    for (int i = 0; i <= d->divisions && d->labels[i]; ++i) {
        const SC_Window *label = d->labels[i];
        if (label->kind != SC_TITLE || !label->detail) continue;
        auto *title = static_cast<TitleDetail *>(label->detail);
        int16_t ignored;  // SC_Text reports its own failures
        SC_Text(title->textWindow, title->text, &ignored);
        // The repetitions go on from the change: one due soon after would
        // write the same numbers again beside these, "2000020000".
        if (title->nextRow < start + title->intervalRows) title->nextRow = start + title->intervalRows;
    }
}

}  // namespace sc
