// Text windows: queued strings written in the stroke font along the time axis,
// laid out at band ends and carried from band to band.
#include "chart_internal.h"

namespace sc {

namespace {

void unlinkAndFree(TextDetail *d, TextItem *item) {
    if (item->prev)
        item->prev->next = item->next;
    else
        d->firstItem = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else
        d->lastItem = item->prev;
    releaseBlock(item->text);
    releaseBlock(item);
}

}  // namespace

void drawTextWindow(TextDetail *d) {
    if (bandOpen()) return;
    if (d->kind != SC_TEXT) return;
    setCharHeight(d->charHeight);
    const int16_t column = d->window->lowColumn;
    for (TextItem *item = d->firstItem; item;) {
        TextItem *next = item->next;
        if (item->row >= chart.bandRows) {
            item->row -= chart.bandRows;  // begins in a later band
            item = next;
            continue;
        }
        while (item->text[item->nextChar] != '\0') {
            int length;
            const char32_t code = nextCodePoint(item->text + item->nextChar, &length);
            // Here the row lies within a band of this one, so it fits a band row.
            const int16_t r = drawGlyph(bandRow(item->row), column, code);
            if (r >= chart.bandRows) {
                // The character runs into the next band: draw it again there.
                item->row -= chart.bandRows;
                break;
            }
            item->row = r;
            item->nextChar += length;
        }
        if (item->text[item->nextChar] == '\0') unlinkAndFree(d, item);
        item = next;
    }
}

int32_t textEndRow(const TextDetail *d) {
    int32_t last = INT32_MIN;
    setCharHeight(d->charHeight);
    for (const TextItem *item = d->firstItem; item; item = item->next) {
        int64_t end = item->row;
        int length;
        for (const char *c = item->text + item->nextChar; *c && end < kMaxTextRows; c += length)
            end += glyphAdvance(nextCodePoint(c, &length)) + 1;
        if (end > last) last = end > kMaxTextRows ? kMaxTextRows : static_cast<int32_t>(end);
    }
    return last;
}

int32_t textRowsLeft() {
    int32_t most = 0;
    for (const SC_Window *w = chart.firstWindow; w; w = w->next) {
        if (w->kind != SC_TEXT || !w->detail) continue;
        const int32_t end = textEndRow(static_cast<const TextDetail *>(w->detail));
        if (end > most) most = end;
    }
    return most;
}

void finishTexts() {
    // Texts run on until they end, or as far as a character's 16-bit rows reach.
    const int32_t rows = textRowsLeft();
    for (int32_t done = 0; done < rows; done += chart.bandRows) {
        bool left = false;
        for (const SC_Window *w = chart.firstWindow; w && !left; w = w->next)
            left = w->kind == SC_TEXT && w->detail && static_cast<const TextDetail *>(w->detail)->firstItem;
        if (!left) return;
        retireBand();
        for (SC_Window *w = chart.firstWindow; w; w = w->next)
            if (w->kind == SC_TEXT && w->detail) drawTextWindow(static_cast<TextDetail *>(w->detail));
    }
}

void freeTextDetail(TextDetail *d) {
    if (d->kind != SC_TEXT) return;
    for (TextItem *item = d->firstItem; item;) {
        TextItem *next = item->next;
        releaseBlock(item->text);
        releaseBlock(item);
        item = next;
    }
    releaseBlock(d);
}

}  // namespace sc

using namespace sc;

extern "C" {

SC_Window *SC_AddTextWindow(double offset, double height, int16_t *status) {
    auto *d = addWindowWithDetail<TextDetail>(offset, height, SC_TEXT, "SC_AddTextWindow()", status, SC_TEXT);
    if (!d) return nullptr;
    SC_Window *w = d->window;
    d->charHeight = height;
    SC_NextOffset = offset + height;
    *status = SC_OK;
    return w;
}

void SC_Text(SC_Window *w, const char *text, int16_t *status) {
    insideCallback();  // posts at the row the time base stands at, also after a longjmp
    *status = SC_OK;
    if (!text || !*text) return;
    if (!w || w->kind != SC_TEXT || !w->detail || w->detail->kind != SC_TEXT) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_Text()", SC_ERR_WINDOW_TYPE);
        return;
    }
    auto *d = static_cast<TextDetail *>(w->detail);
    auto *item = static_cast<TextItem *>(allocZeroed(sizeof(TextItem)));
    if (!item) {
        *status = SC_ERR_MEMORY;
        reportError("SC_Text()", SC_ERR_MEMORY);
        return;
    }
    item->text = copyText(text);
    if (!item->text) {
        releaseBlock(item);
        *status = SC_ERR_MEMORY;
        reportError("SC_Text()", SC_ERR_MEMORY);
        return;
    }
    // Truncated, not rounded; the time base lies within the 32-bit row range.
    item->row = static_cast<int32_t>(chart.rowPosition);
    if (!d->lastItem) {
        d->firstItem = item;
    } else {
        item->prev = d->lastItem;
        d->lastItem->next = item;
    }
    d->lastItem = item;
    *status = SC_OK;
}

}  // extern "C"
