/* stripchart.h - multi-channel strip charts on 9-pin and 24-pin ESC/P printers.
 *
 * The library turns a live stream of values, on/off events and text into a
 * chart on continuous paper, the way a chart recorder does: the paper moves at
 * a fixed speed, time runs down the page, and each signal has its own strip of
 * columns across the paper (a window). The chart is built one band at a time
 * (one pass of the print head) and each band is printed as soon as it is
 * complete, so memory stays the same for an hour of paper as for a minute.
 *
 * The host loop:
 *
 *     SC_SetErrorHandler(handler);             optional, may come first
 *     if (!SC_PrinterReady(0)) ...             test the printer
 *     SC_Init(0, 24, 0, 1.0, 8.0, 1.0, &st);   port, pins, resolution, unit, width, speed
 *     w = SC_AddTraceWindow(SC_NextOffset + 0.125, 1.0, -1.0, 1.0, SC_TRACE_BORDER, &st);
 *     for each sample:
 *         SC_Trace(w, value, &st);             post the data of this time step
 *         SC_Update();                         draw it; print every completed band
 *         SC_AdvanceTime(1.0 / rate);          move the paper on
 *     SC_Close();                              print the last band, reset, eject
 *
 * Glossary:
 *   band        the strip of paper the head covers in one pass: 8, 16 or 24 dot
 *               rows across the whole width; the only bitmap kept in memory.
 *   row         a time step of one dot; rows count down the paper.
 *   column      a dot position across the paper, 0 at the left margin.
 *   chart unit  the length unit of every length argument, fixed by SC_Init's
 *               inchesPerUnit (1.0: inches). Paper speed is units per second.
 *   window      a strip of columns that shows one signal, text or time axis.
 *   offset      a window's distance from the high-column edge of the paper, in
 *               chart units; its height runs from there toward column 0. Read
 *               with the page turned a quarter turn counter-clockwise, time runs
 *               left to right and offsets are measured from the top.
 *
 * Conventions: every operation that can fail takes `int16_t *status` last,
 * stores a status code on every path and, on failure, calls the installed error
 * handler once with "<operation>(): <status text>". Texts passed in are copied.
 * Handles stay valid until SC_Close. One chart at a time, one thread. The
 * host's callbacks run inside library calls: SC_Update and SC_Close called
 * from an error handler or a time label formatter do nothing.
 *
 * Output goes to printer port n (0 = LPT1), whose destination is named by the
 * environment variable SC_LPT<n+1>: a file path, a character device, or
 * "lp:" / "lp:QUEUE" for the system spooler. Unset, it is the file
 * lpt<n+1>.prn in the working directory.
 */
#ifndef STRIPCHART_H
#define STRIPCHART_H

#include <stddef.h>
#include <stdint.h>

/* The library's version. A new major version may break programs built against
 * an older header; minor versions add to the interface; patches mend it. */
#define STRIPCHART_VERSION_MAJOR 1
#define STRIPCHART_VERSION_MINOR 0
#define STRIPCHART_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
enum {
    SC_OK = 0,              /* "No error." */
    SC_ERR_MEMORY = 1,      /* "Out of memory." */
    SC_ERR_WINDOW_TYPE = 2, /* "Incorrect window type for this function." */
    SC_ERR_YRANGE = 3,      /* "YMIN equals YMAX." */
    SC_ERR_OFFSET = 4,      /* "Window offset must be greater than zero." */
    SC_ERR_HEIGHT = 5,      /* "Window height must be greater than zero." */
    SC_ERR_PRINTER = 6,     /* "Invalid printer type/resolution." */
    SC_ERR_INTERVAL = 7,    /* "Time interval must be greater than zero." */
    SC_ERR_DIVISIONS = 8,   /* "Number of divisions must be greater than zero." */
    SC_ERR_NULL_STRING = 9, /* "String is a null pointer." */
    SC_ERR_CHAR_HEIGHT = 10, /* "Character height must be greater than zero." */
    SC_ERR_PAPER = 11,      /* "Invalid paper width, unit or speed." */
    SC_ERR_FORMAT = 12      /* "Label format must hold one floating-point conversion." */
};

/* Trace window options (SC_AddTraceWindow flags). */
enum {
    SC_TRACE_BORDER = 1, /* dotted border along both edges, across start and end */
    SC_TRACE_GRID = 2,   /* dotted horizontal divisions and time grid lines */
    SC_TRACE_LABELS = 4, /* value labels beside the grid; needs SC_TRACE_GRID */
    SC_TRACE_CLIP = 8    /* clip the line to the strip, with edge marks */
};

/* Event window styles (SC_AddEventWindow style). */
enum {
    SC_EVENT_STEP = 0,          /* level line and a step at every change */
    SC_EVENT_EDGES = 1,         /* only the steps */
    SC_EVENT_BLOCK = 2,         /* on periods as boxes, hatched if spacing >= 0 */
    SC_EVENT_BLOCK_BASELINE = 3 /* as SC_EVENT_BLOCK, plus the off edge throughout */
};

/* A window of the chart. Opaque: the library owns it until SC_Close. */
typedef struct SC_Window SC_Window;

/* The host's error handler: receives "<context>: <status text>", valid only
 * during the call. The returned value is ignored. */
typedef int16_t (*ErrorHandler)(const char *message);

/* The host's time label function of a time window: the text for the major tick
 * number `count` (from 0) at `seconds` = count x interval. May return the same
 * static buffer each time, an empty text or NULL (no label). */
typedef const char *(*TimeLabelFormatter)(SC_Window *window, double seconds, int32_t count);

/* The offset just past the most recently added window, in chart units.
 * Place the next window at SC_NextOffset plus a gap. SC_Init sets it to 0. */
extern double SC_NextOffset;

/* --- Error reporting -------------------------------------------------- */

/* Installs `handler` (NULL removes it). Any time; survives SC_Init/SC_Close. */
void SC_SetErrorHandler(ErrorHandler handler);

/* The text of a status code; "Unrecognized error code." for unknown codes. */
const char *SC_ErrorText(int16_t code);

/* --- Printer ------------------------------------------------------------ */

/* 1 when printer `port` reports none of time-out, I/O error and out of paper,
 * else 0. Sends nothing; any time. After a chart whose bytes could not all be
 * delivered it reports 0 until the next chart on that port. */
int16_t SC_PrinterReady(int16_t port);

/* A copy of the printer stream: receives every byte sent to `port`, in order,
 * as it is handed to the destination (after each band at the latest), on the
 * host's thread inside the library call that sent it. `user` is passed back.
 * SC_Update and SC_Close called from the tap do nothing. NULL removes it. */
typedef void (*SC_OutputTap)(void *user, const uint8_t *bytes, size_t count);
void SC_SetOutputTap(int16_t port, SC_OutputTap tap, void *user);

/* --- Chart set-up ------------------------------------------------------- */

/* Opens a chart on `port` for a printer with `pins` (9 or 24) at `highRes`
 * (0 or 1). The printer is reset first, also when the call then fails.
 * inchesPerUnit: the chart unit in inches; paperWidth: printable width in
 * units; paperSpeed: units of paper per second.
 * Status: SC_OK, SC_ERR_PRINTER, SC_ERR_PAPER or SC_ERR_MEMORY. */
void SC_Init(int16_t port, char pins, char highRes, double inchesPerUnit, double paperWidth,
             double paperSpeed, int16_t *status);

/* Time grid interval of trace windows created afterwards, in seconds.
 * Status: SC_OK or SC_ERR_INTERVAL. */
void SC_SetTimeGrids(double interval, int16_t *status);

/* Horizontal divisions of trace windows created afterwards. A value below 1
 * sets 1 and gives SC_ERR_DIVISIONS. */
void SC_SetHorizontalGrids(int16_t divisions, int16_t *status);

/* Value labels made afterwards: character height in units, a printf format
 * with exactly one floating-point conversion, repeat interval in seconds.
 * Status: SC_OK, SC_ERR_NULL_STRING, SC_ERR_FORMAT, SC_ERR_CHAR_HEIGHT,
 * SC_ERR_INTERVAL or SC_ERR_MEMORY (the last failing test decides). */
void SC_SetYLabels(double charHeight, const char *format, double interval, int16_t *status);

/* --- Main loop and end -------------------------------------------------- */

/* Lets every window draw at the current row and prints every completed band. */
void SC_Update(void);

/* Moves the paper on by `seconds` (ignored unless greater than 0). */
void SC_AdvanceTime(double seconds);

/* Completes and prints the last band, releases every window, resets the
 * printer and ejects the page. Every handle becomes invalid. */
void SC_Close(void);

/* --- Windows ------------------------------------------------------------ */

/* A waveform strip: yMin on its low edge, yMax on its high edge; `flags` from
 * SC_TRACE_*. Returns NULL on failure.
 * Status: SC_OK, SC_ERR_OFFSET, SC_ERR_HEIGHT, SC_ERR_MEMORY, SC_ERR_YRANGE. */
SC_Window *SC_AddTraceWindow(double offset, double height, double yMin, double yMax,
                             int16_t flags, int16_t *status);

/* Changes the value range (either order) and marks the row where it changed. */
void SC_SetTraceRange(SC_Window *w, double yMin, double yMax, int16_t *status);

/* Posts a value at the current row; the next SC_Update draws it. */
void SC_Trace(SC_Window *w, double value, int16_t *status);

/* A strip for text written along the time axis; characters are as high as
 * the window. */
SC_Window *SC_AddTextWindow(double offset, double height, int16_t *status);

/* Queues `text` at the current row. NULL or empty text queues nothing. */
void SC_Text(SC_Window *w, const char *text, int16_t *status);

/* A caption repeated every `interval` seconds. */
SC_Window *SC_AddTitleWindow(double offset, double height, double interval, int16_t *status);

/* Sets or replaces the caption of a title window. NULL changes nothing. */
void SC_Title(SC_Window *w, const char *text, int16_t *status);

/* A time axis: a major tick every `interval` seconds with a label from
 * `formatter` (may be NULL), `divisions` - 1 minor ticks between; `side` 1
 * puts the labels at the offset edge, any other value at the far edge.
 * SC_ERR_INTERVAL also for ticks that would lie less than a dot row apart. */
SC_Window *SC_AddTimeWindow(double offset, double height, int16_t side, double interval,
                            int16_t divisions, TimeLabelFormatter formatter, int16_t *status);

/* An on/off strip in one of the SC_EVENT_* styles; `spacing` is the hatch
 * spacing in rows of the block styles (negative: no hatch). */
SC_Window *SC_AddEventWindow(double offset, double height, int16_t style, int16_t spacing,
                             int16_t *status);

/* Posts the state at the current row: greater than 0 is on, else off. */
void SC_Event(SC_Window *w, int16_t state, int16_t *status);

#ifdef __cplusplus
}
#endif

#endif /* STRIPCHART_H */
