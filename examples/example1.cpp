// example1: a chart of one to 32 generated test signals with a title and a
// time axis, as long as the operator asks for or until a key is pressed.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "example_common.h"
#include "multitrace_chart.h"
#include "stripchart.h"

// Takes the chart's settings from the operator, opens a chart and feeds it 300 samples for each
// second of chart time. A pass gives each trace its value, has the library draw, and then moves
// the time on. A waiting key only leaves the loop, so a stopped chart is closed, reported and
// checked like a finished one.
int main(int argc, char **argv) {
    handleCommandLine(argc, argv, "example1",
                      "Prints a strip chart of one to 32 generated test signals with a title and a\n"
                      "time axis. It asks for the printer type and resolution (a key from 1 to 4),\n"
                      "the paper width (4.0 to 13.6 inches), the chart duration (inches, which is\n"
                      "seconds at one inch per second) and the number of traces, and prints the\n"
                      "free memory before and after the chart.\n");
    const double sampleRate = 300.0;
    char pins = 0;
    char highRes = 0;
    const char *printerName = nullptr;
    double plotWidth = 0.0;
    double plotDuration = 0.0;
    int16_t traceCount = 0;
    int16_t status = SC_OK;

    if (!SC_PrinterReady(0)) {
        std::printf("Printer at LPT1 is not ready!\n");
        printPrinterError();
        return 1;
    }
    selectPrinter(&pins, &highRes, &printerName);
    askPlotSettings(&plotWidth, &plotDuration, &traceCount);
    // Must come before SC_Init: the first report installs the counting allocator, and the report
    // after SC_Close is compared with this one.
    printFreeMemory();

    auto **traceWindows = static_cast<SC_Window **>(std::calloc(traceCount, sizeof(SC_Window *)));
    if (!traceWindows) {
        std::printf("Insufficient memory.\n");
        return 1;
    }

    // errorExit never returns, so a call that reports an error ends the program there and `status`
    // is not tested below.
    SC_SetErrorHandler(errorExit);
    SC_Init(0, pins, highRes, 1.0, plotWidth, 1.0, &status);
    SC_SetHorizontalGrids(2, &status);
    SC_SetTimeGrids(1.0, &status);
    SC_Window *titleWindow = addMultiTraceWindows(plotWidth, traceCount, traceWindows, &status);

    char title[128];
    std::snprintf(title, sizeof title, "STRIP CHART LIBRARY EXAMPLES: %d TRACES (%s)", traceCount,
                  printerName);
    SC_Text(titleWindow, title, &status);

    // The time accumulates by addition, as a recorder's clock would.
    double chartTime = 0.0;
    // Chart time, not the wall clock, sets the length: a duration of 2.0 takes about 600 passes,
    // however long they last.
    while (chartTime < plotDuration) {
        if (console::keyWaiting()) {
            std::printf("User aborted.\n");
            break;
        }
        for (int16_t i = 0; i < traceCount; ++i) SC_Trace(traceWindows[i], testSignal(i, chartTime), &status);
        SC_Update();
        SC_AdvanceTime(1.0 / sampleRate);
        chartTime = 1.0 / sampleRate + chartTime;
    }

    SC_Close();
    std::free(traceWindows);
    printFreeMemory();
    // Asked after SC_Close, so that trouble while the chart was being closed counts too.
    return printerExitCode();
}
