/* record()'s work done by a C host: TRACES trace windows on 8 in of paper, each
 * sample's values of every trace posted in one SC_TraceValues call, then update
 * and advance, read from the same float64 file the Python side records (channel
 * after channel).
 * Usage: record_host DATA TRACES SAMPLES RATE OUTPUT; prints the seconds taken
 * of CPU time (the writer thread's too) from the first post to the end of
 * SC_Close (the span the Python side times). */
#define _POSIX_C_SOURCE 200112L /* setenv, clock_gettime */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "stripchart.h"

static int16_t onError(const char *message) {
    fprintf(stderr, "library error: %s\n", message);
    exit(3);
}

int main(int argc, char **argv) {
    int16_t status = SC_OK;
    SC_Window *windows[64];
    double values[64];
    struct timespec start, end;
    long traces, samples, s, k;
    double rate, step, *data;
    FILE *f;

    if (argc != 6) return 2;
    traces = atol(argv[2]);
    samples = atol(argv[3]);
    rate = atof(argv[4]);
    if (traces < 1 || traces > 64 || samples < 1 || !(rate > 0.0)) return 2;
    data = malloc((size_t)(traces * samples) * sizeof *data);
    f = fopen(argv[1], "rb");
    if (!data || !f || fread(data, sizeof *data, (size_t)(traces * samples), f) != (size_t)(traces * samples)) return 4;
    fclose(f);
    if (setenv("SC_LPT1", argv[5], 1) != 0) return 5;
    SC_SetErrorHandler(onError);
    step = 1.0 / rate;

    SC_Init(0, 24, 0, 1.0, 8.0, 1.0, &status);
    /* The Python chart's defaults: 2 s of look-behind (360 rows at 1 in/s, 15
     * bands of 24 rows) and the texts written whole at the close. */
    SC_SetLookBehind(15, &status);
    SC_SetWholeTextAtClose(1, &status);
    for (k = 0; k < traces; ++k)
        windows[k] = SC_AddTraceWindow(SC_NextOffset + 0.03, 7.5 / traces - 0.03, -1.0, 1.0,
                                       SC_TRACE_BORDER | SC_TRACE_GRID, &status);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    for (s = 0; s < samples; ++s) {
        for (k = 0; k < traces; ++k) values[k] = data[k * samples + s];
        SC_TraceValues(windows, values, (int16_t)traces, &status);
        SC_Update();
        SC_AdvanceTime(step);
    }
    SC_Close();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);

    printf("%.6f\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    free(data);
    return 0;
}
