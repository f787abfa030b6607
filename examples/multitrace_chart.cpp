// The multi-trace example's dialogue, signals, time stamps and layout.
#include "multitrace_chart.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "example_common.h"

namespace {

constexpr double kTitleOffset = 0.5;
constexpr double kTitleHeight = 7.0 / 36.0;
constexpr double kGap = 0.125;
constexpr double kReservedWidth = 1.375;   // everything across the paper but the traces
constexpr double kNarrowestTrace = 0.375;  // a trace with its gap
constexpr double kTimeHeight = 5.0 / 18.0;
constexpr double kPi = 3.1416;
// The longest chart whose clock still runs: the time accumulates by adding
// 1/300 s, and at 2^40 s that step is still 13 units of the last place.
constexpr double kLongestDuration = 1099511627776.0;

double askNumber(const char *prompt) {
    char line[80];
    std::printf("%s", prompt);
    if (!console::readLine(line, sizeof line)) abortDialogue();
    return std::strtod(line, nullptr);
}

}  // namespace

void askPlotSettings(double *plotWidth, double *plotDuration, int16_t *traceCount) {
    double width = askNumber("Enter plot or paper width (inches): ");
    while (!(width >= 4.0 && width <= 13.6)) {
        std::printf("\nPlot Width must be greater than 4.0 and less than 13.6 inches!\n");
        width = askNumber("Enter plot or paper width (inches): ");
    }
    std::printf("Plot width = %f inches\n", width);

    double duration = askNumber("Enter plot duration (inches): ");
    // Infinity and NaN are refused too: the chart would never end.
    while (!(duration > 0.0 && duration <= kLongestDuration)) {
        std::printf("\nPlot Duration must be a positive number!\n");
        duration = askNumber("Enter plot duration (inches): ");
    }
    std::printf("Plot duration = %f seconds\n", duration);

    const int16_t maxTraces = static_cast<int16_t>((width - kReservedWidth) / kNarrowestTrace);
    int16_t count;
    for (;;) {
        char line[80];
        std::printf("Enter number of traces [max=%d]: ", maxTraces);
        if (!console::readLine(line, sizeof line)) abortDialogue();
        // Checked before it is narrowed, so that 65537 is not taken for 1.
        const long answer = std::strtol(line, nullptr, 10);
        if (answer >= 1 && answer <= maxTraces) {
            count = static_cast<int16_t>(answer);
            break;
        }
        std::printf("\nNumber of traces must be greater than zero and less than %d!\n", maxTraces + 1);
    }
    std::printf("Number of traces = %d\n", count);

    *plotWidth = width;
    *plotDuration = duration;
    *traceCount = count;
}

double testSignal(int16_t index, double t) {
    constexpr double kFrequencies[] = {2.0, 4.0, 8.0, 16.0};
    const int k = index % 8;
    const double w = (2.0 * kPi) * t;
    const double envelope = k < 4 ? 1.0 : std::cos(w * 0.5);
    return std::sin(w * kFrequencies[k % 4]) * envelope;
}

const char *timeStamp(SC_Window *, double seconds, int32_t) {
    static char text[80];
    int minutes = 0;
    while (seconds >= 60.0) {
        seconds -= 60.0;
        ++minutes;
    }
    std::snprintf(text, sizeof text, "%02d:%02d:%05.2f", minutes / 60, minutes % 60, seconds);
    return text;
}

SC_Window *addMultiTraceWindows(double plotWidth, int16_t traceCount, SC_Window **traceWindows,
                                int16_t *status) {
    SC_Window *title = SC_AddTextWindow(kTitleOffset, kTitleHeight, status);
    const double traceHeight = (plotWidth - kReservedWidth) / traceCount - kGap;
    for (int16_t i = 0; i < traceCount; ++i)
        traceWindows[i] = SC_AddTraceWindow(SC_NextOffset + kGap, traceHeight, -1.0, 1.0,
                                            SC_TRACE_BORDER | SC_TRACE_GRID, status);
    SC_AddTimeWindow(SC_NextOffset + kGap, kTimeHeight, 0, 2.0, 5, timeStamp, status);
    return title;
}
