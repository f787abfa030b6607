/* A C host: compiles against the public header as C, links the library, and
 * prints a short chart of every window kind into the file named by argv[1]. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stripchart.h"

static int errors = 0;

static int16_t onError(const char *message) {
    fprintf(stderr, "library error: %s\n", message);
    ++errors;
    return 0;
}

/* Counts what the library holds, as a host on a small system would. */
static size_t held = 0;

static void *counted(void *user, size_t bytes) {
    void *block = malloc(bytes);
    if (block) *(size_t *)user += bytes;
    return block;
}

static void uncounted(void *user, void *block, size_t bytes) {
    *(size_t *)user -= bytes;
    free(block);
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
    long size;
    unsigned char head[9], tail[10];
    FILE *f;
    int i;
    double value;

    if (argc != 2 || setenv("SC_LPT1", argv[1], 1) != 0) return 2;
    SC_SetErrorHandler(onError);
    SC_SetAllocator(counted, uncounted, &held);
    if (!SC_PrinterReady(0)) return 3;
    SC_Init(0, 24, 0, 1.0, 4.0, 1.0, &status);
    if (status != SC_OK) return 4;
    SC_SetYLabels(0.1, "%+.1f", 2.0, &status);
    title = SC_AddTitleWindow(0.25, 0.15, 1.0, &status);
    SC_Title(title, "C HOST", &status);
    trace = SC_AddTraceWindow(SC_NextOffset + 0.2, 1.0, -1.0, 1.0,
                              SC_TRACE_BORDER | SC_TRACE_GRID | SC_TRACE_LABELS | SC_TRACE_CLIP, &status);
    event = SC_AddEventWindow(SC_NextOffset + 0.1, 0.1, SC_EVENT_BLOCK, 4, &status);
    SC_AddTimeWindow(SC_NextOffset + 0.1, 0.3, 1, 1.0, 4, stamp, &status);
    text = SC_AddTextWindow(SC_NextOffset + 0.1, 0.15, &status);
    SC_Text(text, "Hello from C \xc2\xb1 0.5 \xc2\xb0" "C", &status);
    /* Three bands held back, a reference line, a gap; texts end with the chart. */
    SC_SetLookBehind(3, &status);
    SC_AddTraceLevel(trace, 0.5, &status);
    SC_SetWholeTextAtClose(0, &status);
    for (i = 0; i < 600; ++i) {
        value = (i % 100) / 50.0 - 1.0;
        if (i >= 200 && i < 220) SC_TraceGap(trace, &status);
        else if (i % 2) SC_TraceValues(&trace, &value, 1, &status);
        else SC_Trace(trace, value, &status);
        SC_Event(event, (int16_t)(i / 50 % 2), &status);
        SC_Update();
        SC_AdvanceTime(1.0 / 300.0);
    }
    if (held == 0) return 12;
    SC_Close();
    if (errors || !SC_PrinterReady(0)) return 5;
    if (held != 0) {
        fprintf(stderr, "%lu bytes still held after SC_Close\n", (unsigned long)held);
        return 13;
    }

    f = fopen(argv[1], "rb");
    if (!f) return 6;
    if (fread(head, 1, sizeof head, f) != sizeof head) return 7;
    fseek(f, -(long)sizeof tail, SEEK_END);
    if (fread(tail, 1, sizeof tail, f) != sizeof tail) return 8;
    size = ftell(f);
    fclose(f);
    /* reset, the 15 bands of 2 seconds, the closing band (3C + 9 bytes each of
     * 720 columns), reset, form feed */
    if (memcmp(head, "\x1b@\x1bU\x01\x1b" "9\x1bO", 9) != 0) return 9;
    if (memcmp(tail, "\x1b@\x1bU\x01\x1b" "9\x1bO\x0c", 10) != 0) return 10;
    if (size != 9 + 16 * (3 * 720 + 9) + 10) {
        fprintf(stderr, "chart of %ld bytes\n", size);
        return 11;
    }
    puts("C host chart complete");
    return 0;
}
