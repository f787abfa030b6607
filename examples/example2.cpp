// example2: a fixed chart that shows every kind of window: gain ranging,
// clipped and unclipped traces with value labels, event styles, two time axes
// and text at several heights.
#include <cstdio>

#include "console.h"
#include "example_common.h"
#include "showcase_chart.h"
#include "stripchart.h"

// Runs a chart of fixed length in which one sine feeds three traces and three event windows. At 3
// and 6 seconds the gain changes for all of them, but the range only for the first trace, which
// sets it apart from the other two. Grid and label settings come before the windows are added, and
// a pass writes its values, draws, then advances the time.
int main(int argc, char **argv) {
    handleCommandLine(argc, argv, "example2",
                      "Prints a fixed 9.5-second strip chart that shows every kind of window: gain\n"
                      "ranging, clipped and unclipped traces with value labels, event styles, two\n"
                      "time axes and text at several heights. It asks only for the printer type\n"
                      "and resolution (a key from 1 to 4), and prints the free memory before and\n"
                      "after the chart.\n");
    const double sampleRate = 300.0;
    char pins = 0;
    char highRes = 0;
    const char *printerName = nullptr;
    int16_t status = SC_OK;

    if (!SC_PrinterReady(0)) {
        std::printf("Printer at LPT1 is not ready!\n");
        printPrinterError();
        return 1;
    }
    selectPrinter(&pins, &highRes, &printerName);
    printFreeMemory();

    SC_SetErrorHandler(errorExit);
    SC_Init(0, pins, highRes, 1.0, 8.5, 1.0, &status);
    SC_SetHorizontalGrids(4, &status);
    SC_SetTimeGrids(1.0, &status);
    // Four divisions are 0.5 apart over -1 to 1 and 1.0 apart over -2 to 2, so one decimal is
    // enough.
    SC_SetYLabels(5.0 / 36.0, "%+0.1f", 3.0, &status);
    ShowcaseWindows windows;
    addShowcaseWindows(&windows, &status);
    queueShowcaseTexts(windows, printerName, &status);

    SC_Window *gainRanging = windows.trace[0];
    double gain = 1.0;
    double chartTime = 0.0;
    while (chartTime < 9.5) {
        if (console::keyWaiting()) {
            std::printf("User aborted.\n");
            break;
        }
        // Each switch tests the gain it changes, so it happens at one sample only.
        if (chartTime >= 3.0 && chartTime < 6.0 && gain == 1.0) {
            gain = 4.0;
            // Set before this pass traces its sample, so range and gain change together. The
            // signal's peak of 0.5 becomes 2.0, the edge of the new range; the other two traces
            // stay at -1 to 1 and overrun it.
            SC_SetTraceRange(gainRanging, -2.0, 2.0, &status);
            SC_Text(windows.traceCaption[0], "4 x Amplitude", &status);
        }
        if (chartTime >= 6.0 && gain == 4.0) {
            gain = 1.0;
            SC_SetTraceRange(gainRanging, -1.0, 1.0, &status);
            SC_Text(windows.traceCaption[0], "1/4 x Amplitude", &status);
        }
        const double sampleValue = showcaseSignal(chartTime) * gain;
        for (SC_Window *trace : windows.trace) SC_Trace(trace, sampleValue, &status);
        // Zero counts as negative: the first sample, at time 0, gives -1.
        const int16_t state = sampleValue > 0.0 ? 1 : -1;
        for (SC_Window *event : windows.event) SC_Event(event, state, &status);
        SC_Update();
        SC_AdvanceTime(1.0 / sampleRate);
        chartTime = 1.0 / sampleRate + chartTime;
    }

    // Closed before the report, so that blocks given back here are out of its count.
    SC_Close();
    printFreeMemory();
    return printerExitCode();
}
