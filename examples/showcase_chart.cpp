// The feature showcase's layout, texts, signal and time stamps.
#include "showcase_chart.h"

#include <cmath>
#include <cstdio>

namespace {

// Builds the chart's layout from the title on: the later windows are placed relative to
// SC_NextOffset, so the order of the calls is their order across the paper. The handles kept in
// ShowcaseWindows are then used to queue the texts, so addShowcaseWindows must run first. The
// signal and the time stamps are worked out while the chart runs, the stamps through a function
// pointer handed to both time axes.
constexpr double kGap = 0.125;
// Heights are in inches, written as fractions of 72 points: 5/36 is 10 points, 5/18 is 20.
constexpr double kCaptionHeight = 5.0 / 36.0;
constexpr double kTraceHeight = 1.0;
constexpr double kEventHeight = 0.125;
constexpr double kTimeHeight = 5.0 / 18.0;
constexpr int16_t kTraceFlags = SC_TRACE_BORDER | SC_TRACE_GRID | SC_TRACE_LABELS;

// Holds the title first and then the character line; SC_Text copies each.
char titleAndCharacters[128];

}  // namespace

void addShowcaseWindows(ShowcaseWindows *w, int16_t *status) {
    w->title = SC_AddTextWindow(0.5, 7.0 / 36.0, status);
    SC_AddTimeWindow(SC_NextOffset + kGap, kTimeHeight, 1, 2.0, 5, timeStampWithCount, status);
    // The flags differ in the third trace only, so the same samples show what clipping does.
    constexpr int16_t kFlags[] = {kTraceFlags, kTraceFlags, kTraceFlags | SC_TRACE_CLIP};
    for (int i = 0; i < 3; ++i) {
        w->traceCaption[i] = SC_AddTextWindow(SC_NextOffset + kGap, kCaptionHeight, status);
        w->trace[i] = SC_AddTraceWindow(SC_NextOffset + kGap, kTraceHeight, -1.0, 1.0, kFlags[i], status);
    }
    w->eventCaption = SC_AddTextWindow(SC_NextOffset + kGap, kCaptionHeight, status);
    w->event[0] = SC_AddEventWindow(SC_NextOffset + kGap, kEventHeight, SC_EVENT_STEP, 0, status);
    w->event[1] = SC_AddEventWindow(SC_NextOffset + kGap, kEventHeight, SC_EVENT_EDGES, 0, status);
    // The last argument is the spacing, which only the block style is given here.
    w->event[2] = SC_AddEventWindow(SC_NextOffset + kGap, kEventHeight, SC_EVENT_BLOCK, 4, status);
    SC_AddTimeWindow(SC_NextOffset + kGap, kTimeHeight, 0, 2.0, 5, timeStampWithCount, status);
    w->characterLine = SC_AddTextWindow(SC_NextOffset + 0.25, 1.0 / 6.0, status);
    w->fontSample[0] = SC_AddTextWindow(SC_NextOffset + kGap, 1.0 / 6.0, status);
    w->fontSample[1] = SC_AddTextWindow(SC_NextOffset + kGap, 5.0 / 36.0, status);
    w->fontSample[2] = SC_AddTextWindow(SC_NextOffset + kGap, 1.0 / 9.0, status);
}

void queueShowcaseTexts(const ShowcaseWindows &w, const char *printerName, int16_t *status) {
    std::snprintf(titleAndCharacters, sizeof titleAndCharacters, "STRIP CHART LIBRARY EXAMPLES [%s]",
                  printerName);
    SC_Text(w.title, titleAndCharacters, status);
    SC_Text(w.traceCaption[0], "Trace Window with gain ranging:", status);
    SC_Text(w.traceCaption[1], "Trace Window with no clipping:", status);
    SC_Text(w.traceCaption[2], "Trace Window with clipping:", status);
    SC_Text(w.eventCaption, "Event Windows:", status);
    // The title is already queued, so its buffer is free again. Codes 33 to 127 are 95 characters,
    // 96 bytes with the terminator, within the 128.
    int length = 0;
    for (int code = 33; code <= 127; ++code) titleAndCharacters[length++] = static_cast<char>(code);
    titleAndCharacters[length] = '\0';
    SC_Text(w.characterLine, titleAndCharacters, status);
    for (SC_Window *sample : w.fontSample) SC_Text(sample, "Text Window: Scalable fonts", status);
}

// At 0.125 s the argument is about 1.5708, a quarter turn, and the result peaks at 0.5.
double showcaseSignal(double t) { return 0.5 * std::sin((6.2832 * t) / 0.5); }

const char *timeStampWithCount(SC_Window *, double seconds, int32_t count) {
    // The next call overwrites the text, so a caller must use or copy it before then.
    static char text[80];
    int minutes = 0;
    // Whole minutes are taken off first: 4505.5 seconds leave 75 minutes and 5.5 seconds, printed
    // as 01:15:05.50 and the count.
    while (seconds >= 60.0) {
        seconds -= 60.0;
        ++minutes;
    }
    std::snprintf(text, sizeof text, "%02d:%02d:%05.2f (%ld)", minutes / 60, minutes % 60, seconds,
                  static_cast<long>(count));
    return text;
}
