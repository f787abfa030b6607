// The multi-trace example (example1): its plot dialogue, test signals, time
// stamps and window layout.
#pragma once

#include <cstdint>

#include "stripchart.h"

// The width, duration and trace count dialogue; asks again until each answer
// is in range. The end of input ends the program with "Aborted".
void askPlotSettings(double *plotWidth, double *plotDuration, int16_t *traceCount);

// The test signal of trace `index` at `t` seconds, within -1.0 ... 1.0.
double testSignal(int16_t index, double t);

// Time stamps "hh:mm:ss.ss" of the time axis; the text lives in a static buffer.
const char *timeStamp(SC_Window *window, double seconds, int32_t count);

// Adds the title window, `traceCount` trace windows (stored in traceWindows
// from the title on) and the time axis; returns the title window.
SC_Window *addMultiTraceWindows(double plotWidth, int16_t traceCount, SC_Window **traceWindows,
                                int16_t *status);
