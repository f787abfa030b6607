// The feature showcase example (example2): its windows, texts, signal and
// time stamps.
#pragma once

#include <cstdint>

#include "stripchart.h"

// The windows the program writes into; the two time axes are not kept.
struct ShowcaseWindows {
    SC_Window *title;
    SC_Window *traceCaption[3];
    SC_Window *trace[3];  // gain ranging; no clipping; clipping
    SC_Window *eventCaption;
    SC_Window *event[3];  // steps; edges; hatched blocks
    SC_Window *characterLine;
    SC_Window *fontSample[3];  // large, medium, small
};

// Lays the 17 windows out across the paper, from the title down.
void addShowcaseWindows(ShowcaseWindows *windows, int16_t *status);

// Queues the title, the captions, the line of every printable character and
// the three font samples.
void queueShowcaseTexts(const ShowcaseWindows &windows, const char *printerName, int16_t *status);

// The signal at `t` seconds: amplitude 0.5, two periods per second.
double showcaseSignal(double t);

// Time stamps "hh:mm:ss.ss (count)"; the text lives in a static buffer.
const char *timeStampWithCount(SC_Window *window, double seconds, int32_t count);
