/* A host built against the installed package: prints one second of a chart
 * into the file named by argv[1] and checks that all of it arrived. */
#include <stdio.h>
#include <stdlib.h>

#include <stripchart.h>

/* The header's version is the package's (given by the consumer's build). */
#ifdef EXPECTED_VERSION_MAJOR
#if STRIPCHART_VERSION_MAJOR != EXPECTED_VERSION_MAJOR || STRIPCHART_VERSION_MINOR != EXPECTED_VERSION_MINOR || \
    STRIPCHART_VERSION_PATCH != EXPECTED_VERSION_PATCH
#error "the installed header's version is not the package's"
#endif
#endif

int main(int argc, char **argv) {
    int16_t status = SC_OK;
    SC_Window *trace;
    FILE *f;
    long size;
    int i;

    if (argc != 2 || setenv("SC_LPT1", argv[1], 1) != 0) return 2;
    if (!SC_PrinterReady(0)) return 3;
    SC_Init(0, 9, 0, 1.0, 4.0, 1.0, &status);
    if (status != SC_OK) return 4;
    trace = SC_AddTraceWindow(0.5, 2.0, -1.0, 1.0, SC_TRACE_BORDER | SC_TRACE_GRID, &status);
    if (status != SC_OK) return 5;
    for (i = 0; i < 300; ++i) {
        SC_Trace(trace, (i % 60) / 30.0 - 1.0, &status);
        SC_Update();
        SC_AdvanceTime(1.0 / 300.0);
    }
    SC_Close();
    if (!SC_PrinterReady(0)) return 6;

    f = fopen(argv[1], "rb");
    if (!f || fseek(f, 0, SEEK_END) != 0) return 7;
    size = ftell(f);
    fclose(f);
    /* reset, 9 bands of 72 rows per second and the closing one (240 columns
     * and 9 bytes each), reset, form feed */
    printf("installed stripchart %d.%d.%d: %ld bytes\n", STRIPCHART_VERSION_MAJOR, STRIPCHART_VERSION_MINOR,
           STRIPCHART_VERSION_PATCH, size);
    return size == 9 + 10 * (240 + 9) + 10 ? 0 : 8;
}
