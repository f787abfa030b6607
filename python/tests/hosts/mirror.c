/* The chart of test_stream.py made with the C calls: every window kind, a time
 * label function, 600 samples. Usage: mirror OUTPUT PINS HIGHRES */
#define _POSIX_C_SOURCE 200112L /* setenv */
#include <stdio.h>
#include <stdlib.h>

#include "stripchart.h"

static int errors = 0;

static int16_t onError(const char *message) {
    fprintf(stderr, "library error: %s\n", message);
    ++errors;
    return 0;
}

static const char *stamp(SC_Window *w, double seconds, int32_t count) {
    static char text[32];
    (void)w;
    snprintf(text, sizeof text, "%.1f s (%ld)", seconds, (long)count);
    return text;
}

int main(int argc, char **argv) {
    int16_t status = SC_OK;
    SC_Window *trace, *text, *title, *event;
    int i;

    if (argc != 4 || setenv("SC_LPT1", argv[1], 1) != 0) return 2;
    SC_SetErrorHandler(onError);
    SC_Init(0, (char)atoi(argv[2]), (char)atoi(argv[3]), 1.0, 4.0, 1.0, &status);
    if (status != SC_OK) return 3;
    /* As the Python Chart sets them: 2 seconds of paper held back, texts whole at the close. */
    SC_SetLookBehind(atoi(argv[2]) == 24 ? 15 : 18, &status);
    SC_SetWholeTextAtClose(1, &status);
    SC_SetYLabels(0.1, "%+.1f", 2.0, &status);
    SC_SetHorizontalGrids(4, &status);
    SC_SetTimeGrids(0.5, &status);
    title = SC_AddTitleWindow(SC_NextOffset + 0.25, 0.15, 1.0, &status);
    SC_Title(title, "MIRROR", &status);
    trace = SC_AddTraceWindow(SC_NextOffset + 0.2, 1.0, -1.0, 1.0,
                              SC_TRACE_BORDER | SC_TRACE_GRID | SC_TRACE_LABELS | SC_TRACE_CLIP | SC_TRACE_RANGE_LABELS, &status);
    event = SC_AddEventWindow(SC_NextOffset + 0.1, 0.1, SC_EVENT_BLOCK, 4, &status);
    SC_AddTimeWindow(SC_NextOffset + 0.1, 0.3, 1, 1.0, 4, stamp, &status);
    text = SC_AddTextWindow(SC_NextOffset + 0.1, 0.15, &status);
    SC_Text(text, "Hello from the host", &status);
    for (i = 0; i < 600; ++i) {
        SC_Trace(trace, (i % 100) / 50.0 - 1.0, &status);
        SC_Event(event, (int16_t)(i / 50 % 2), &status);
        if (i == 300) SC_SetTraceRange(trace, -2.0, 2.0, &status);
        SC_Update();
        SC_AdvanceTime(1.0 / 300.0);
    }
    SC_Close();
    return errors ? 4 : 0;
}
