/* stripchart.h - multi-channel strip charts on 9-pin and 24-pin ESC/P printers.
 *
 * The library turns a live stream of values, on/off events and text into a
 * chart on continuous paper, the way a chart recorder does: the paper moves at
 * a fixed speed, time runs down the page, and each signal has its own strip of
 * columns across the paper (a window). The chart is built one band at a time
 * (one pass of the print head) and each band is printed as soon as it is
 * complete, so memory stays the same for an hour of paper as for a minute.
 * The header is plain C; C and C++ hosts include it alike.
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
 * SC_Update belongs in every time step. A window keeps only what the next
 * update needs: a trace window its last two values (a line joins them), an
 * event window its last two states, a title window its latest caption. Of
 * three values posted between two updates the line skips the middle one, and
 * of two event changes the first shows no step; every text queued with
 * SC_Text is written.
 * Time may advance by many bands between updates: SC_Update then draws and
 * prints every band in turn, and data posted after the advance lies at its
 * own row.
 *
 * Printer modes (pins, highRes) and their dots; choose the sample rate from
 * the rows: at paperSpeed units per second a chart has paperSpeed x
 * inchesPerUnit x rows-per-inch rows per second, one time step of a trace
 * per row at most.
 *
 *     pins  highRes  columns/inch  rows/inch  rows/band  ESC * density
 *       9      0          60          72          8           0
 *       9      1         120         144         16           1
 *      24      0         180         180         24          39
 *      24      1         360         180         24          40
 *
 * Defaults that SC_Init installs (change them with the setters, before the
 * windows that should take them): a time grid line every chart unit of paper
 * (1 / paperSpeed seconds), 2 horizontal divisions across a trace window, and
 * value labels 10/72 unit high (0.1388888888888889) in the format "%+0.2f",
 * repeated every 11 seconds. SC_NextOffset is 0 and the window list empty.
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
 * Text: every text passed in is UTF-8; a byte that does not begin or continue a
 * valid UTF-8 sequence is read as a Latin-1 character, so Latin-1 texts print
 * too. The stroke font has ASCII, the Latin-1 letters and signs (U+00A0 to
 * U+00FF), the other letters of Western European languages (the OE ligatures,
 * S and Z with caron, Y with diaeresis), and the signs of units and titles
 * beyond them: en and em dash, typographic quotes, bullet, ellipsis, euro,
 * minus, Greek mu and omega, ohm. Control codes print as "?", as they always
 * have; any other character without a glyph prints as a box.
 *
 * Conventions: every operation that can fail takes `int16_t *status` last,
 * stores a status code on every path and, on failure, calls the installed error
 * handler once with "<operation>(): <status text>". Texts passed in are copied.
 * Handles stay valid until SC_Close. A window that reaches past the paper is
 * made all the same; its dots beyond the paper are dropped.
 *
 * One chart, one thread: the library keeps one process-wide chart and no
 * locks, so every call comes from the same thread (or is serialised by the
 * host), and a second SC_Init first ends the chart that is open. Only the
 * printer's state (SC_PrinterStatus, SC_PrinterError) may be read from any
 * thread, and SC_AbandonPrinter called from any thread or signal handler.
 *
 * Callbacks (the error handler, a time window's label formatter, an output
 * tap) run synchronously inside the library call that needs them. A callback
 * may post data, change settings and add windows; SC_Update and SC_Close
 * called from it do nothing, and SC_Init from it fails with
 * SC_ERR_IN_CALLBACK while a chart is open, since the call that called out
 * still uses the windows. A callback may also leave by longjmp: that abandons
 * the library call it ran in (the band it was drawing may be left partly
 * drawn), and the next call made from the frame that caught the jump, or from
 * any frame no deeper than the abandoned call, finds the library as that call
 * found it; SC_Update, SC_Close and SC_Init work again, so the abandoned chart
 * can still be closed, printed and ejected.
 *
 * Waiting on the printer: none, while the chart runs. SC_Update hands each
 * completed band to the port: a file or /dev/null takes it at once; any
 * other destination gets it from a thread of the library, through a queue
 * in memory and, past the queue, a spool file, so that a printer that stalls
 * (paper out, off-line, a busy print server) or goes away (switched off,
 * unplugged, a reader or a connection gone) holds up nothing and loses
 * nothing while the spool has room. A destination that went away is opened
 * again at intervals (up to 4 s apart), set up again with the chart's reset,
 * and given again the band it had not taken whole. After a write the thread
 * waits up to 2 ms for more (less once 64 KiB wait), so a band reaches a
 * working printer within a few milliseconds. SC_Close (and an SC_Init that
 * ends an open chart) waits until the chart's bytes are delivered, as long
 * as the destination takes bytes or comes back within the time limit
 * (SC_SetPrinterTimeout); then, or when the host calls SC_AbandonPrinter,
 * the rest is given up and SC_PrinterError says how much.
 *
 * Output goes to printer port n (0 = LPT1), whose destination is named by the
 * environment variable SC_LPT<n+1>: a file path, a character device (any
 * path under /dev/ is one, there or not), a FIFO, "lp:" / "lp:QUEUE" for the
 * system spooler (one job per chart), or "tcp:HOST[:PORT]" for a network
 * printer's raw port (9100 unless named; IPv6 addresses in brackets). Unset,
 * it is the file lpt<n+1>.prn in the working directory. SC_Init opens (or
 * connects to) it at once; one that cannot be used is reported then by
 * SC_PrinterReady, SC_PrinterStatus and SC_PrinterError, and the chart runs
 * on without it (a device, FIFO or network printer is waited for).
 */
#ifndef STRIPCHART_H
#define STRIPCHART_H

#include <stddef.h>
#include <stdint.h>

/* The library's version. A new major version may break programs built against
 * an older header; minor versions add to the interface; patches mend it. */
#define STRIPCHART_VERSION_MAJOR 1
#define STRIPCHART_VERSION_MINOR 1
#define STRIPCHART_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes, stored through every `status` argument. Each call below
 * lists the codes it can store; SC_OK is stored on success. */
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
    SC_ERR_FORMAT = 12,     /* "Label format must hold one floating-point conversion." */
    SC_ERR_IN_CALLBACK = 13 /* "Not allowed while a callback is running." */
};

/* Trace window options (SC_AddTraceWindow flags). */
enum {
    SC_TRACE_BORDER = 1, /* dotted border along both edges, across start and end */
    SC_TRACE_GRID = 2,   /* dotted horizontal divisions and time grid lines */
    SC_TRACE_LABELS = 4, /* value labels beside the grid; needs SC_TRACE_GRID */
    SC_TRACE_CLIP = 8,   /* clip the line to the strip, with edge marks */
    SC_TRACE_RANGE_LABELS = 16 /* with SC_TRACE_LABELS: the new scale's labels also
                                  at every range change, beside its mark (or
                                  just after an old label still being written) */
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
 * during the call. The returned value is ignored. It may return or leave by
 * longjmp (see Callbacks above). */
typedef int16_t (*ErrorHandler)(const char *message);

/* The host's time label function of a time window: the text for the major tick
 * number `count` (from 0) at `seconds` = count x interval, called when the
 * band holding the tick is printed. May return the same static buffer each
 * time, an empty text or NULL (no label); the text is copied. */
typedef const char *(*TimeLabelFormatter)(SC_Window *window, double seconds, int32_t count);

/* The offset just past the most recently added window, in chart units.
 * Place the next window at SC_NextOffset plus a gap. SC_Init sets it to 0. */
extern double SC_NextOffset;

/* --- Error reporting -------------------------------------------------- */

/* Installs `handler` (NULL removes it). Any time, also before SC_Init;
 * SC_Init and SC_Close keep it. */
void SC_SetErrorHandler(ErrorHandler handler);

/* The text of a status code: a constant string, never to be freed. Any code
 * other than 0 to 13 gives "Unrecognized error code.". Any time. */
const char *SC_ErrorText(int16_t code);

/* --- Memory -------------------------------------------------------------- */

/* The host's allocator. SC_AllocFunc returns a block of at least `bytes`
 * bytes, aligned for any type, or NULL when there is no memory (the call that
 * needed it then fails with SC_ERR_MEMORY); the library clears it itself.
 * SC_FreeFunc takes a block back, with the `bytes` it was asked for. `user`
 * is the pointer given to SC_SetAllocator, passed back unchanged. */
typedef void *(*SC_AllocFunc)(void *user, size_t bytes);
typedef void (*SC_FreeFunc)(void *user, void *block, size_t bytes);

/* Every heap block the library allocates from now on comes from `allocate`,
 * and goes back through the `release` and `user` it came with, even after the
 * allocator is replaced; the sizes include a small head per block, so the two
 * functions see exactly what the library holds. With NULL for either, the C
 * library's malloc and free are used again. Any time, also before SC_Init;
 * kept across SC_Init and SC_Close. The library holds no block while no chart
 * is open, except a label format set with SC_SetYLabels outside a chart. */
void SC_SetAllocator(SC_AllocFunc allocate, SC_FreeFunc release, void *user);

/* --- Printer ------------------------------------------------------------ */

/* 1 when printer `port` reports none of time-out, I/O error and out of paper,
 * else 0; a port without a printer gives 0. Sends nothing; any time, from the
 * host's thread. Without a chart it tests the destination (a file's folder,
 * a device's status, a FIFO's reader, `lp` and `lpstat`'s queue, a network
 * printer's connection) and SC_PrinterError says what it found. During a
 * chart it is 0 while the printer is away, out of paper, off-line or failed.
 * After a chart whose bytes could not all be delivered it reports 0 until
 * the next chart on that port or another destination is named. */
int16_t SC_PrinterReady(int16_t port);

/* A copy of the printer stream: receives every byte sent to `port`, in order,
 * as it is queued for the destination (after each band at the latest), on the
 * host's thread inside the library call that sent it, whether or not the
 * printer has taken it yet. `user` is passed back.
 * SC_Update and SC_Close called from the tap do nothing. NULL removes it. */
typedef void (*SC_OutputTap)(void *user, const uint8_t *bytes, size_t count);
void SC_SetOutputTap(int16_t port, SC_OutputTap tap, void *user);

/* --- Printer buffer ----------------------------------------------------- */

/* Each port queues its chart's bytes and a thread of the library hands them
 * to the destination, so SC_Update does not wait for a slow printer. Past the
 * queue, bands wait in the spool file (SC_SetPrinterSpool); only a full
 * spool loses chart. The thread runs no host code and ends with the chart.
 * On a FIFO, SC_PrinterReady opens it without waiting and keeps it open for
 * the next chart on it, so its reader sees no end of file before the chart
 * (a chart that opens elsewhere lets it go); after a chart it reports that
 * chart's outcome. */

/* Bytes of `port`'s chart that the library holds and the destination has not
 * taken yet (its queue, its spool, and what a pipe's reader or a network
 * peer has not taken); 0 when all have gone, nothing was sent, or there is
 * no such port. Any time, from the host's thread; does not wait. A host can show it
 * ("printer 2 bands behind"). */
int64_t SC_PrinterPending(int16_t port);

/* The most bytes `port` may queue in memory, for charts that start
 * afterwards; bands past it go to the spool file. A value of 0 or less
 * restores the default: the environment variable SC_LPT<n+1>_BUFFER (bytes,
 * read when a chart starts), else 4 MiB. Does not wait. Memory for a chart's
 * output stays within this plus 320 KiB. */
void SC_SetPrinterBuffer(int16_t port, int64_t bytes);

/* How long, in seconds, SC_Close waits for a destination that takes no byte
 * (stalled, or away) before it gives the rest of the chart up, on every port
 * from now on (default 60; 0 gives up at once; INFINITY waits for ever;
 * negative or NaN restores the default). While the chart runs no time limit
 * applies: a stalled printer's bands wait in the spool. Does not wait
 * itself. SC_Close waits until every byte is delivered (a spooler must also
 * read it all and exit 0) as long as the destination keeps taking bytes or
 * comes back within the limit. A chart given up sets the I/O-error status
 * that SC_PrinterReady reports, its spooler is killed and reaped, the rest
 * of its bytes are discarded and counted in SC_PrinterError, and the call
 * returns. */
void SC_SetPrinterTimeout(double seconds);

/* --- Printer state ------------------------------------------------------ */

/* What the printer on a port is doing (SC_PrinterStatus). */
enum {
    SC_PRINTER_READY = 0,        /* taking bytes, or nothing waits for it */
    SC_PRINTER_STALLED = 1,      /* open, but has taken no byte for a while */
    SC_PRINTER_PAPER_OUT = 2,    /* stalled, and the device says it is out of paper */
    SC_PRINTER_OFF_LINE = 3,     /* stalled, and the device says it is off-line */
    SC_PRINTER_DISCONNECTED = 4, /* gone (unplugged, reader or connection gone): opened again at intervals */
    SC_PRINTER_FAILED = 5        /* cannot be used, or chart was lost: SC_PrinterError says why */
};

/* The state of the printer on `port`. While a chart is open it is the
 * printer's state now; after a chart, FAILED if that chart lost bytes, else
 * READY. `seconds` (may be NULL) receives how long bytes have waited without
 * the printer taking any (0 when ready). Any thread, any time (but not in a
 * signal handler: it takes the port's lock for a moment); sends nothing. */
int16_t SC_PrinterStatus(int16_t port, double *seconds);

/* Why the printer on `port` is not ready, or what the last chart lost:
 * "<destination>: <reason>", e.g. "/dev/usb/lp0: No such file or directory",
 * "lp: command not found", "printer.lab:9100: Connection refused"; "" when
 * nothing is wrong. The text stays valid until the same thread calls
 * SC_PrinterError again. Any thread, any time; does not wait. */
const char *SC_PrinterError(int16_t port);

/* Gives up the rest of the open chart's output on `port`: what is queued or
 * spooled is discarded, later bytes of the chart too, and an SC_Close waiting
 * for the printer returns at once; SC_PrinterError then says how much was
 * not printed. For a host that must not wait for a slow printer (a second
 * Ctrl-C). Safe in a signal handler and from any thread; without an open
 * chart on the port it does nothing. */
void SC_AbandonPrinter(int16_t port);

/* Where bands go that do not fit the port's queue while the printer takes
 * nothing: a spool file in `directory` (NULL: $TMPDIR, else /tmp), removed as
 * it is made and closed with the chart, of at most `bytes` (less than 0: the
 * default, the environment variable SC_LPT<n+1>_SPOOL in bytes, else 1 GiB;
 * 0: no spool file). Its disk space is given back as the printer takes the
 * bands. A chart whose output outgrows queue and spool loses the rest, and
 * SC_PrinterError says how much. For charts that start afterwards; does not
 * wait. */
void SC_SetPrinterSpool(int16_t port, const char *directory, int64_t bytes);

/* --- Chart set-up ------------------------------------------------------- */

/* Opens a chart on `port` (0 = LPT1) for a printer with `pins` (9 or 24) at
 * `highRes` (0 or 1); only their low 8 bits count. A chart that is open is
 * ended first, exactly as SC_Close ends it (its handles become invalid). The printer is then reset, also
 * when the call goes on to fail, and the defaults above are installed.
 * inchesPerUnit: the chart unit in inches; paperWidth: printable width in
 * units; paperSpeed: units of paper per second; all three finite and greater
 * than 0, and the width from 1 to 32767 columns (see the modes above). The
 * chart's time base goes on from where the previous chart's stood.
 * Status: SC_ERR_PRINTER (no such mode), SC_ERR_PAPER (unit, width or speed
 * outside those ranges), SC_ERR_MEMORY (no memory for the band), or
 * SC_ERR_IN_CALLBACK (called from a running callback while a chart is
 * open: nothing changes). After any other failure no chart is open:
 * SC_AdvanceTime, SC_Update and SC_Close do nothing, and window calls give
 * SC_ERR_PRINTER, until an SC_Init succeeds. */
void SC_Init(int16_t port, char pins, char highRes, double inchesPerUnit, double paperWidth,
             double paperSpeed, int16_t *status);

/* Time grid interval of trace windows created afterwards, in seconds; with a
 * chart open. Status: SC_ERR_INTERVAL when `interval` is not greater than 0
 * (the setting stays). */
void SC_SetTimeGrids(double interval, int16_t *status);

/* Where the time grid lines of trace windows and the major ticks of time
 * windows created afterwards fall: `seconds` after the first row of the
 * band they are made in (the chart's start, for windows made before the
 * first SC_Update), then every interval; a phase of an interval or more
 * counts modulo the interval. For a host whose chart begins between two round
 * times. The formatter of a time window gets the chart time of each tick,
 * phase included. 0, the default that SC_Init sets, puts the first grid line
 * one interval after a trace's start line (at its start without a border)
 * and the first major tick at the start. With a chart open.
 * Status: SC_ERR_INTERVAL when `seconds` is negative or not a finite number
 * (the setting stays). */
void SC_SetTimePhase(double seconds, int16_t *status);

/* Horizontal divisions of trace windows created afterwards, 1 to 32767; with
 * a chart open. Status: SC_ERR_DIVISIONS for a value below 1, which sets 1. */
void SC_SetHorizontalGrids(int16_t divisions, int16_t *status);

/* Value labels made afterwards: character height in units (greater than 0),
 * a printf format with literal text, %% and exactly one conversion of a
 * double (f F e E g G a A, with flags and at most two digits of width and of
 * precision; labels are cut at 79 characters), repeat interval in seconds
 * (greater than 0). The format is copied. With a chart open.
 * Status: SC_ERR_NULL_STRING (format NULL), SC_ERR_FORMAT, SC_ERR_CHAR_HEIGHT,
 * SC_ERR_INTERVAL (each test runs; the last that fails decides), or
 * SC_ERR_MEMORY; on any failure the settings stay. */
void SC_SetYLabels(double charHeight, const char *format, double interval, int16_t *status);

/* Look-behind: keeps up to `bands` completed bands unprinted, so that a
 * trace's line from a point in them to the next value is drawn whole, however
 * slowly the trace is posted. A band is then printed `bands` bands after it
 * was completed: a latency of bands x rows-per-band / rows-per-second seconds
 * (see the printer modes), and memory of `bands` more bands. A trace that has
 * no value for longer holds its last value: its line runs flat into the band
 * after the one that has to be printed, and the next value is joined from
 * there, so the line stays unbroken (lift the pen with SC_TraceGap). 0, the
 * default that SC_Init sets, prints every band as soon as it is complete, and a
 * line from a point in a printed band shows only its part in the band being
 * built. `bands` is taken as 0 below 0 and as 1024 above. Lowering it prints
 * the oldest held bands at once; SC_Close prints them all, oldest first. With
 * a chart open; not from a callback.
 * Status: SC_ERR_PRINTER (no chart), SC_ERR_MEMORY (no memory for the bands;
 * the setting stays), SC_ERR_IN_CALLBACK. */
void SC_SetLookBehind(int16_t bands, int16_t *status);

/* With `whole` not 0, SC_Close goes on past the chart's last band, on blank
 * paper, until every text it has begun (a time label, a title repetition, an
 * annotation queued with SC_Text) is written whole, up to 32767 dot rows past
 * the last band; other windows draw nothing there. 0, the default that SC_Init
 * sets, ends the paper with the last band, cutting such texts short. With a
 * chart open.
 * Status: SC_ERR_PRINTER (no chart). */
void SC_SetWholeTextAtClose(int16_t whole, int16_t *status);

/* --- Main loop and end -------------------------------------------------- */

/* Lets every window draw at the current row and prints every completed band,
 * however many the time base has passed since the last update. Call it at
 * every time step (see the host loop). Without an open chart, or from a
 * running callback, it does nothing. Never waits for the printer. */
void SC_Update(void);

/* Moves the paper on by `seconds`; draws and prints nothing, the next
 * SC_Update does. Ignored unless greater than 0, without an open chart, or
 * when it would take the time base past 2^30 - 65536 rows (about 69 days of
 * paper at 180 rows per second) from the band being built. */
void SC_AdvanceTime(double seconds);

/* Completes and prints the last band, releases every window, resets the
 * printer and ejects the page. Every handle becomes invalid. Once per chart;
 * without an open chart, or from a running callback, it does nothing. Waits
 * until the chart is delivered, the port's time limit passes or
 * SC_AbandonPrinter is called. */
void SC_Close(void);

/* --- Windows ------------------------------------------------------------ */

/* Window calls need an open chart (else SC_ERR_PRINTER and NULL). Offsets
 * and heights are in chart units and must be greater than 0 (SC_ERR_OFFSET,
 * then SC_ERR_HEIGHT); SC_ERR_MEMORY also when 32767 windows exist. A window
 * call that fails returns NULL and leaves SC_NextOffset; one that succeeds
 * sets it to offset + height. Posting calls take a handle of their own kind
 * (else SC_ERR_WINDOW_TYPE, nothing changes). */

/* A waveform strip: yMin on its low edge, yMax on its high edge, in either
 * order; `flags` from SC_TRACE_*, other bits ignored. The strip copies the
 * current grid and label settings.
 * Status: SC_ERR_OFFSET, SC_ERR_HEIGHT, SC_ERR_MEMORY, SC_ERR_YRANGE (yMin
 * equals yMax), SC_ERR_PRINTER. */
SC_Window *SC_AddTraceWindow(double offset, double height, double yMin, double yMax,
                             int16_t flags, int16_t *status);

/* Changes the value range (either order) and, once the first band is
 * printed, marks the row where it changed with a bar across the strip; with
 * SC_TRACE_RANGE_LABELS the new value labels are written from that row too.
 * Status: SC_ERR_WINDOW_TYPE, SC_ERR_YRANGE (yMin equals yMax; the range
 * stays), SC_ERR_MEMORY (value labels could not be renewed). */
void SC_SetTraceRange(SC_Window *w, double yMin, double yMax, int16_t *status);

/* Posts a value at the current row; the next SC_Update draws the line from
 * the value before. Any double: values beyond the range run past the strip
 * (clipped with SC_TRACE_CLIP), NaN and infinities lie far beyond it. A line
 * from a point more than about 30000 rows back is not drawn.
 * Status: SC_ERR_WINDOW_TYPE. */
void SC_Trace(SC_Window *w, double value, int16_t *status);

/* Lifts the trace's pen: the line stops at the last value posted, and the
 * next value starts it again with no line joining the two. A short bar across
 * the trace marks both ends of the break (the end only where the band of the
 * last value is still in memory: the band being built, or one held back by
 * SC_SetLookBehind). Before the first value, and again right after a gap,
 * it changes nothing. For missing data: a sensor that did not answer, a NaN.
 * Status: SC_ERR_WINDOW_TYPE. */
void SC_TraceGap(SC_Window *w, int16_t *status);

/* Adds a reference line along the trace's strip at `value` (an alarm limit):
 * a line of short dashes across every band from the current one on, moved to
 * the new scale's column from the row of a range change. Values outside the
 * range draw nothing until a range takes them in. Any number of levels.
 * Status: SC_ERR_WINDOW_TYPE, SC_ERR_MEMORY. */
void SC_AddTraceLevel(SC_Window *w, double value, int16_t *status);

/* Posts values[i] to windows[i] for each i below count, as that many SC_Trace
 * calls would: for a host that samples its channels together, one call per
 * time step instead of one per trace. Handles in the order their traces
 * were made post fastest. It stops at the first handle that is not a trace
 * window's (the values before it are posted) and posts nothing when count
 * is positive and either array is NULL.
 * Status: SC_ERR_WINDOW_TYPE. */
void SC_TraceValues(SC_Window *const *windows, const double *values, int16_t count, int16_t *status);

/* A strip for text written along the time axis; characters are as high as
 * the window. Status: SC_ERR_OFFSET, SC_ERR_HEIGHT, SC_ERR_MEMORY,
 * SC_ERR_PRINTER. */
SC_Window *SC_AddTextWindow(double offset, double height, int16_t *status);

/* Queues a copy of `text` at the current row; it is written when its band is
 * printed, carried on into the next bands as far as it reaches. NULL or
 * empty text queues nothing (SC_OK, the handle is not looked at).
 * Status: SC_ERR_WINDOW_TYPE, SC_ERR_MEMORY (nothing queued). */
void SC_Text(SC_Window *w, const char *text, int16_t *status);

/* A caption repeated every `interval` seconds (greater than 0), from the
 * band the window is made in; it makes a text window of its own right after
 * it. Status: SC_ERR_INTERVAL (checked first), SC_ERR_OFFSET, SC_ERR_HEIGHT,
 * SC_ERR_MEMORY, SC_ERR_PRINTER. */
SC_Window *SC_AddTitleWindow(double offset, double height, double interval, int16_t *status);

/* Sets or replaces the caption of a title window (copied); it shows from
 * the next repetition on. NULL changes nothing (SC_OK).
 * Status: SC_ERR_WINDOW_TYPE, SC_ERR_MEMORY (the window then has no caption). */
void SC_Title(SC_Window *w, const char *text, int16_t *status);

/* A time axis: a major tick every `interval` seconds with a label from
 * `formatter` (may be NULL), `divisions` - 1 minor ticks between (a value
 * below 1 means 1; ticks closer than a row share it); `side` 1 puts the
 * labels at the offset edge, any other value at the far edge. The labels go
 * into a text window of its own, half as high, made right after it.
 * Status: SC_ERR_INTERVAL (not greater than 0, or major ticks less than a
 * dot row apart; checked first), SC_ERR_OFFSET, SC_ERR_HEIGHT,
 * SC_ERR_MEMORY, SC_ERR_PRINTER. */
SC_Window *SC_AddTimeWindow(double offset, double height, int16_t side, double interval,
                            int16_t divisions, TimeLabelFormatter formatter, int16_t *status);

/* An on/off strip in one of the SC_EVENT_* styles (any other value draws as
 * SC_EVENT_EDGES); `spacing` is the hatch spacing in rows of the block styles
 * (0 fills the block, negative: no hatch). It starts off.
 * Status: SC_ERR_OFFSET, SC_ERR_HEIGHT, SC_ERR_MEMORY, SC_ERR_PRINTER. */
SC_Window *SC_AddEventWindow(double offset, double height, int16_t style, int16_t spacing,
                             int16_t *status);

/* Posts the state at the current row: greater than 0 is on, else off. The
 * next SC_Update draws the level since the last state and the step.
 * Status: SC_ERR_WINDOW_TYPE. */
void SC_Event(SC_Window *w, int16_t state, int16_t *status);

#ifdef __cplusplus
}
#endif

#endif /* STRIPCHART_H */
