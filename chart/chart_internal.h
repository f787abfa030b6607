// The library's shared state and records: ChartState, the window and detail
// records of every kind, and the internal operations the library's files (and
// the tests) call one another through. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stripchart.h"

// The library's own globals, never reached from outside what links it: so
// declared, position-independent code (the shared library, the Python
// extension) reaches them directly instead of through the GOT.
#define SC_HIDDEN __attribute__((visibility("hidden")))

namespace sc {

// Window kinds.
constexpr int16_t SC_TRACE = 1;
constexpr int16_t SC_TEXT = 2;
constexpr int16_t SC_EVENT = 3;
constexpr int16_t SC_TIME = 4;
constexpr int16_t SC_TITLE = 5;

// Band phases.
constexpr int16_t kPhaseRunning = 0;  // at least one band has been printed
constexpr int16_t kPhaseFirst = 1;    // the band being built is the chart's first
constexpr int16_t kPhaseClosing = 2;  // the band being built is the last

// Row value of a trace point that does not exist; stored rows stop here.
constexpr int16_t kNoRow = -30000;
// A trace's latest row after SC_TraceGap: no point, and the next one starts
// the line again with a mark. Below kNoRow, so it is never moved.
constexpr int32_t kGapRow = kNoRow - 1;

// The head every detail record begins with.
struct DetailHeader {
    int16_t kind;       // equal to the owning window's kind
    SC_Window *window;  // the owning window
};

struct TraceLanes;

}  // namespace sc

// The window record; opaque to hosts.
struct SC_Window {
    int16_t kind;              // window kind; 0 until the creating call has set it
    int16_t lowColumn;         // lowest band column of the window
    int16_t highColumn;        // highest band column of the window
    int16_t traceLane;         // a trace's lane in traceLanes
    sc::DetailHeader *detail;  // the kind's detail record; null until created
    SC_Window *next;           // next window in creation order
    // A trace window's group of points (moved when the lanes grow), so that a
    // post reaches its lane in two loads; null for any other window and for a
    // trace whose record could not be made.
    sc::TraceLanes *traceLanes;
    // The next window that draws at every pass and is not a trace (events),
    // in creation order: while the band is open SC_Update visits only these
    // and the traces.
    SC_Window *nextRowWindow;
};

namespace sc {

using BandEmitter = void (*)();

// Bytes allocated past the band, always zero: the word stores of a short
// segment in the last columns of the last group row stay inside the block,
// and the trace pass ORs nothing into eight slots of 16 bytes after those.
constexpr uint32_t kSpareSlotsAt = 16;
constexpr uint32_t kBandSlack = kSpareSlotsAt + 8 * 16;

struct ChartState {
    ErrorHandler errorHandler;  // installed error handler, or null
    int16_t printerPort;        // port all output goes to; 0 is LPT1

    SC_Window *firstWindow;  // window list in creation order
    SC_Window *lastWindow;
    int16_t windowCount;
    // The windows other than traces whose renderers draw while the band is
    // open, linked by nextRowWindow in creation order.
    SC_Window *firstRowWindow;
    SC_Window *lastRowWindow;

    // The trace windows' points, eight traces to a group (trace_window.cpp).
    struct TraceLanes *traceLanes;
    int16_t traceCount;       // slots in use, in the order the traces were made
    int16_t traceLaneGroups;  // groups allocated
    // 1 + the slot of the first trace of the run of trace windows that ends
    // the window list; 0 when the last window is not a drawn trace.
    int16_t openTraceRun;

    double glyphColumnScale;  // stroke font: columns per font unit
    double glyphRowScale;     // stroke font: rows per font unit

    int16_t clipLow;      // lowest column drawn while clipping is on
    int16_t clipHigh;     // highest column drawn while clipping is on
    int16_t clipEnabled;  // 0 or 1

    uint8_t *band;       // the band bitmap; null while no chart is open
    uint32_t bandBytes;  // (bandRows / 8) * bandColumns; kBandSlack more are allocated

    double paperSpeed;     // chart units of paper per second
    double rowsPerSecond;  // dot rows per second of chart time
    int16_t bandRows;      // dot rows per band: 8, 16 or 24; 0 while no chart is open
    int16_t bandColumns;   // dot columns across the paper; 0 while no chart is open

    double rowPosition;  // paper position in rows from row 0 of the band being built
    // roundToRow(rowPosition). Wider than a band row: data posted after a long
    // advance keeps its row until SC_Update has printed the bands before it.
    int32_t currentRow;

    int16_t dotStepDivisor;  // dot spacings are divided by this: 2 for 8-row bands, else 1

    double timeGridRows;          // rows between time grid lines of new trace windows
    double timePhaseRows;         // rows from a band's first row to the first grid line and major tick of new windows
    int16_t horizontalDivisions;  // divisions across new trace windows
    char *labelFormat;            // value-label format; owned
    double labelHeight;           // value-label character height, chart units
    double labelInterval;         // seconds between value-label repetitions

    int16_t bandPhase;     // kPhaseFirst, kPhaseRunning or kPhaseClosing
    uint8_t graphicsMode;  // density code m of ESC *; 255 while no mode was found
    double columnsPerUnit;  // dot columns per chart unit
    double rowsPerUnit;     // dot rows per chart unit
    BandEmitter emitter;    // prints and clears the band in the selected mode

    int16_t callbackDepth;     // host callbacks (error handler, formatter) running now
    const void *calloutFrame;  // stack frame of the outermost of them
    bool timeBaseHeld;         // a TimeBaseAt has moved the time base
    double heldRowPosition;    // where it stood before

    // Look-behind (look_behind.cpp): completed bands kept unprinted, a ring of
    // lookBehind + 1 bitmaps; `band` is always the one after the held ones.
    uint8_t **bandRing;      // null while look-behind is off
    int16_t lookBehind;      // bands held back before they print
    int16_t heldCount;       // bands held now, 0 ... lookBehind
    int16_t heldOldest;      // ring index of the oldest held band
    bool wholeTextAtClose;   // SC_Close goes on until every text begun is written
};

extern SC_HIDDEN ChartState chart;

// True between a successful SC_Init and SC_Close.
inline bool chartOpen() { return chart.band != nullptr; }

// The band being drawn is neither complete nor closing: windows that lay
// themselves out at band ends have nothing to do.
inline bool bandOpen() { return chart.currentRow < chart.bandRows && chart.bandPhase != kPhaseClosing; }

// Marks a call into the host. SC_Update, SC_Close and SC_Init leave the
// windows alone while one runs: the operation that called out still uses them.
class HostCallback {
public:
    HostCallback();
    ~HostCallback() { --chart.callbackDepth; }
    HostCallback(const HostCallback &) = delete;
    HostCallback &operator=(const HostCallback &) = delete;
};

// Whether the host callback is still running below `frame`. One that left by
// longjmp has abandoned the operation it was called from: its frame is gone,
// and the library recovers (no callback running, the time base back where
// that operation found it) and gives false.
bool calloutRunning(const void *frame);

// Called first by every public operation that uses the time base or the
// windows: true while a host callback runs below it. Inlined, so that the
// frame is the public operation's own.
__attribute__((always_inline)) inline bool insideCallback() {
    return chart.callbackDepth > 0 && calloutRunning(__builtin_frame_address(0));
}

// --- Status and error reporting (status.cpp) ---

void reportError(const char *context, int16_t code);

// --- Memory (memory.cpp) ---
// Every heap block of the library comes from allocZeroed and goes back through
// releaseBlock, so tests can fail any one allocation and count what is live.

void *allocZeroed(size_t bytes);
void releaseBlock(void *block);
char *copyText(const char *text);  // zero-filled copy; null when out of memory

// Test hook: the nth allocation from now fails (1 = the next one); 0 disarms.
void failAllocationAfter(long n);
long allocationCount();  // allocations made since program start
long liveBlocks();       // blocks allocated and not yet released

// --- Chart set-up (chart.cpp) ---

struct PrinterMode {
    uint8_t highRes;
    uint8_t pins;  // 0 ends the table
    uint16_t columnsPerInch;
    uint16_t rowsPerInch;
    uint8_t graphicsMode;
    uint8_t bandRows;
    BandEmitter emitter;
};

extern SC_HIDDEN const PrinterMode printerModes[];

constexpr const char *kDefaultLabelFormat = "%+0.2f";

void clearBand();

// True when `format` is literal text and %% with exactly one conversion of a double.
bool labelFormatValid(const char *format);

// --- Printer commands and band emitters (printer.cpp) ---

void setPrinterPort(int16_t port);
void printerPutByte(uint8_t b);
void printerReset();
void graphicsHeader(int16_t columns);
void advancePaper();
void carriageReturn();
void endBandLine();
void formFeed();
void emitBand();
void emitBandSinglePass();
void emitBandInterleavedRows();
void emitBandAlternateColumns();
// Test hooks: the emitters use their baseline build even where a faster one
// runs; or the 16-byte shuffles (SSSE3) where the processor has them, also
// where wider ones run. False where that build cannot run here.
void useBaselineKernels(bool baselineOnly);
bool useShuffleKernels(bool on);

// --- Raster primitives (raster.cpp) ---

// The band and the clip state, read once by a primitive. The band is bytes,
// and every store through it would otherwise make the compiler read
// ChartState again.
struct Raster {
    uint8_t *band;
    int bandRows;
    int bandColumns;
    bool clip;
    int clipLow;
    int clipHigh;

    static Raster current() {
        return {chart.band, chart.bandRows, chart.bandColumns, chart.clipEnabled != 0, chart.clipLow, chart.clipHigh};
    }

    // Sets one dot, honouring clipping; dots outside the band are dropped.
    void plot(int row, int col) const {
        if (static_cast<unsigned>(row) >= static_cast<unsigned>(bandRows)) return;
        uint8_t *groupRow = band + (row >> 3) * bandColumns;
        const uint8_t bit = static_cast<uint8_t>(1u << (row & 7));
        if (clip && (col > clipHigh || col < clipLow)) {
            clipMark(groupRow, bit, col);
            return;
        }
        if (static_cast<unsigned>(col) < static_cast<unsigned>(bandColumns)) groupRow[col] |= bit;
    }

    // The three-dot mark just inside the clip edge that `col` lies beyond.
    void clipMark(uint8_t *groupRow, uint8_t bit, int col) const;
};

inline void plotDot(int16_t row, int16_t col) { Raster::current().plot(row, col); }

// The first n bytes of a word, n = 0 ... 8.
inline constexpr uint64_t kLeadingBytes[9] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFull, 0xFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFull, ~0ull};

// ORs `bit` into the columns [from, to] of one group row: a run of dots along a row.
void fillRun(uint8_t *groupRow, uint8_t bit, int from, int to);

// The same, with a run of up to eight dots set in one word (no loop) when the
// eight bytes from `from` lie inside the band; the bytes past the run are ORed
// with zero.
inline void setRun(uint8_t *groupRow, const uint8_t *bandEnd, uint8_t bit, int from, int to) {
    const int n = to - from + 1;
    uint8_t *p = groupRow + from;
    if (n <= 8 && bandEnd - p >= 8) {
        uint64_t word;
        __builtin_memcpy(&word, p, 8);
        word |= (bit * 0x0101010101010101ull) & kLeadingBytes[n];
        __builtin_memcpy(p, &word, 8);
        return;
    }
    fillRun(groupRow, bit, from, to);
}

// drawLine's dots for a line of some length over one or two rows, rowA <= rowB,
// when every dot lies in the band and in the columns [lowest, highest]: one or
// two runs, no dot tested. False, with nothing drawn, for any other line.
inline bool shortLine(uint8_t *band, uint32_t bandBytes, int columns, int bandRows, int rowA, int colA, int rowB,
                      int colB, int lowest, int highest) {
    const int lowCol = colA < colB ? colA : colB;
    const int highCol = colA < colB ? colB : colA;
    if (rowA < 0 || rowB - rowA > 1 || rowB >= bandRows || lowCol < lowest || highCol > highest) return false;
    const uint8_t *const bandEnd = band + bandBytes;
    uint8_t *const groupRow = band + (rowA >> 3) * columns;
    const uint8_t bit = static_cast<uint8_t>(1u << (rowA & 7));
    if (rowA == rowB) {
        setRun(groupRow, bandEnd, bit, lowCol, highCol);
        return true;
    }
    // The rows part after the first k steps, k = ceil(aCol / 2), at least 1.
    const int aCol = highCol - lowCol;
    const int k = aCol <= 1 ? 1 : (aCol + 1) / 2;
    uint8_t *const nextRow = band + (rowB >> 3) * columns;
    const uint8_t nextBit = static_cast<uint8_t>(1u << (rowB & 7));
    if (colA <= colB) {
        setRun(groupRow, bandEnd, bit, colA, colA + k - 1);
        setRun(nextRow, bandEnd, nextBit, colA + k < colB ? colA + k : colB, colB);
    } else {
        setRun(groupRow, bandEnd, bit, colA - k + 1, colA);
        setRun(nextRow, bandEnd, nextBit, colB, colA - k);
    }
    return true;
}

// The dots of a short segment, as shortLine sets them, over the sixteen
// columns from its lowest one: a byte of 1 where the first row has a dot, in
// `first`, and where the second row has one, in `second` (a flat segment has
// all of them in `first`). A segment of no length sets nothing.
struct alignas(32) SegmentDots {
    uint8_t first[16], second[16];
};

// Indexed by two rows * 32 + falling (colA > colB) * 16 + aCol, aCol < 16:
// entries of 32 bytes, so that the index is one shift.
inline constexpr auto kSegmentDots = [] {
    struct Table {
        SegmentDots dots[2][2][16];
    } t{};
    for (int falling = 0; falling < 2; ++falling)
        for (int aCol = 0; aCol < 16; ++aCol) {
            SegmentDots &flat = t.dots[0][falling][aCol];
            for (int c = 0; aCol > 0 && c <= aCol; ++c) flat.first[c] = 1;
            // k dots on the first row from its end point, the rest (one at least) on the second.
            const int k = aCol <= 1 ? 1 : (aCol + 1) / 2;
            const int second = aCol - k + 1 > 1 ? aCol - k + 1 : 1;
            SegmentDots &steep = t.dots[1][falling][aCol];
            const int firstFrom = falling ? aCol - k + 1 : 0, secondFrom = falling ? 0 : aCol - second + 1;
            for (int c = 0; c < k; ++c) steep.first[firstFrom + c] = 1;
            for (int c = 0; c < second; ++c) steep.second[secondFrom + c] = 1;
        }
    return t;
}();

// The two 16-byte stores of a short segment: where each begins in the band,
// the bit of its row, and the segment's dots.
struct SegmentStores {
    const SegmentDots *dots;
    int32_t first, second;  // band offsets
    uint8_t firstShift, secondShift;
};

// The stores of a line of one or two rows (rowA <= rowB) whose columns span
// at most sixteen.
inline SegmentStores segmentStores(int columns, int rowA, int colA, int rowB, int colB) {
    const int lowCol = colA < colB ? colA : colB;
    const int aCol = (colA < colB ? colB : colA) - lowCol;
    return {&(&kSegmentDots.dots[0][0][0])[(rowA != rowB) << 5 | (colA > colB) << 4 | aCol],
            (rowA >> 3) * columns + lowCol, (rowB >> 3) * columns + lowCol, static_cast<uint8_t>(rowA & 7),
            static_cast<uint8_t>(rowB & 7)};
}

// ORs the bit `1 << shift` into the sixteen bytes from p where `dots` has a
// 1: one load and one store; the bytes from p lie in the band or its slack.
inline void orDots(uint8_t *p, int shift, const uint8_t *dots) {
#if defined(__SSE2__)
    // Shifting 16-bit lanes of bytes that hold 0 or 1 by up to 7 keeps each bit in its byte.
    const __m128i bits =
        _mm_sll_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(dots)), _mm_cvtsi32_si128(shift));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), bits));
#else
    for (int i = 0; i < 2; ++i) {
        uint64_t word, bits;
        __builtin_memcpy(&word, p + 8 * i, 8);
        __builtin_memcpy(&bits, dots + 8 * i, 8);
        word |= bits << shift;
        __builtin_memcpy(p + 8 * i, &word, 8);
    }
#endif
}

// shortLine's dots with no call and no branch on its shape, for a line of one
// or two rows (rowA <= rowB) whose columns span at most sixteen: two 16-byte
// stores, which may reach into the band's slack. The rows may lie one beyond
// the band on either side, as a segment across a band end does; the dots on
// such a row are left out. On the same group row the second store covers
// exactly the first, so its load is forwarded whole.
inline void shortWordLine(uint8_t *band, int columns, int bandRows, int rowA, int colA, int rowB, int colB) {
    // The offset of a row beyond the band is worked out but not stored to.
    const SegmentStores s = segmentStores(columns, rowA, colA, rowB, colB);
    if (rowA >= 0) orDots(band + s.first, s.firstShift, s.dots->first);
    if (rowB < bandRows) orDots(band + s.second, s.secondShift, s.dots->second);
}

void dottedRow(int16_t spacing, int16_t row, int16_t colA, int16_t colB);
void dottedColumn(int16_t spacing, int16_t col, int16_t rowA, int16_t rowB);
// dottedColumn over the whole band for `count` columns, `step` apart from `first`:
// the border and grid columns of a trace at a band end.
void dottedBandColumns(int16_t spacing, int first, int step, int count);
void hatchRows(int16_t spacing, int16_t rowA, int16_t colA, int16_t rowB, int16_t colB);
void drawLine(int16_t rowA, int16_t colA, int16_t rowB, int16_t colB);
void setClipColumns(int16_t a, int16_t b);
inline void clipOn() { chart.clipEnabled = 1; }
inline void clipOff() { chart.clipEnabled = 0; }

// --- Look-behind (look_behind.cpp) ---

constexpr int16_t kMaxLookBehind = 1024;

// At a band end, after every window has completed the band: prints it, or
// holds it back and prints the oldest held band, first letting every trace
// with no point after that band hold its value into the next one.
void retireBand();
// At the close: prints the held bands, oldest first.
void flushHeldBands();
// At the close, after the last band has printed: releases every bitmap of
// the ring but `band`.
void releaseBandRing();
// The held band `k` bands back (1: the newest), or null.
uint8_t *heldBand(int k);
// The rows held back before row 0 of the band being built.
inline int32_t heldRows() { return static_cast<int32_t>(chart.heldCount) * chart.bandRows; }
// drawLine's dots of a line anywhere in the rows in memory: held bands (rows
// below 0) and the band being built. Rows are 32-bit, within +-30000.
void drawChartLine(int32_t rowA, int colA, int32_t rowB, int colB);
// The part of such a line in the held bands alone.
void drawHeldLine(int32_t rowA, int colA, int32_t rowB, int colB);
// One dot anywhere in the rows in memory, honouring clipping.
void plotChartDot(int32_t row, int col);

// --- Window list, time base and band cycle (windows.cpp) ---

// The one rounding rule from a double to a 16-bit row or column: halves go
// up, and so does a negative value less than 1e-9 below a half. Saturates;
// NaN gives 0. Inside the range the conversion to int32 truncates toward zero.
inline int16_t roundToInt(double x) {
    if (x >= 0.0) {
        const double t = x + 0.5;
        return t >= 32767.0 ? int16_t{32767} : static_cast<int16_t>(static_cast<int32_t>(t));
    }
    if (x < 0.0) {
        const double t = x - 0.499999999;
        return t <= -32768.0 ? int16_t{-32768} : static_cast<int16_t>(static_cast<int32_t>(t));
    }
    return 0;
}

// roundToInt's rule for the time base and the rows windows keep, which may lie
// far beyond the band after a long advance. Saturates at +-kMaxRow.
constexpr int32_t kMaxRow = 1 << 30;
inline int32_t roundToRow(double x) {
    if (x >= 0.0) {
        const double t = x + 0.5;
        return t >= kMaxRow ? kMaxRow : static_cast<int32_t>(t);
    }
    if (x < 0.0) {
        const double t = x - 0.499999999;
        return t <= -kMaxRow ? -kMaxRow : static_cast<int32_t>(t);
    }
    return 0;
}

// A kept row as the 16-bit row of the drawing primitives. Every row outside
// the band is dropped by them, so saturating keeps the dots inside it.
inline int16_t bandRow(int32_t row) {
    return static_cast<int16_t>(row > INT16_MAX ? INT16_MAX : (row < INT16_MIN ? INT16_MIN : row));
}

// Truncation toward zero into 16 bits, saturating; NaN gives 0.
inline int16_t truncToInt16(double x) {
    if (x >= 32767.0) return 32767;
    if (x <= -32768.0) return -32768;
    if (x != x) return 0;
    return static_cast<int16_t>(static_cast<int32_t>(x));
}

SC_Window *addWindow(double offset, double height, int16_t *status);
void freeAllWindows();

// The frame every window-adding operation shares: addWindow, then a detail
// record of `bytes` tagged with `kind` and linked both ways. A failure is
// reported with `context` and gives null; a window whose record could not be
// made stays in the list without one, of kind `kindWithoutDetail`, and draws
// nothing.
DetailHeader *addWindowWithDetail(double offset, double height, int16_t kind, size_t bytes,
                                  const char *context, int16_t *status, int16_t kindWithoutDetail);
template <typename Detail>
Detail *addWindowWithDetail(double offset, double height, int16_t kind, const char *context, int16_t *status,
                            int16_t kindWithoutDetail) {
    return static_cast<Detail *>(
        addWindowWithDetail(offset, height, kind, sizeof(Detail), context, status, kindWithoutDetail));
}

// A kind's renderer and release function, looked up by SC_Update and
// freeAllWindows; null for kinds that do not exist. Tests may wrap an entry
// (SC_Update calls the trace renderer directly, not through its entry).
struct WindowKindOps {
    void (*render)(DetailHeader *detail);
    void (*release)(DetailHeader *detail);
    bool bandEndsOnly;  // render draws nothing while the band is open
};
WindowKindOps *windowKindOps(int16_t kind);
// Whether SC_Update, while the band is open, draws every trace in one pass
// and visits only the other windows that draw then (the default); off, it
// walks the whole list. For the tests, which compare the two.
void useOpenBandPass(bool on);

// Sets the time base to `row` for one queued text and restores it afterwards.
class TimeBaseAt {
public:
    explicit TimeBaseAt(double row);
    ~TimeBaseAt();
    TimeBaseAt(const TimeBaseAt &) = delete;
    TimeBaseAt &operator=(const TimeBaseAt &) = delete;

private:
    double savedPosition_;
    int32_t savedRow_;
};

// --- Trace windows (trace_window.cpp) ---

struct TraceDetail : DetailHeader {
    double yMax;            // value drawn on highColumn
    double yMin;            // value drawn on lowColumn
    double valuePerColumn;  // (yMax - yMin) / (highColumn - lowColumn)
    // The trace's points and its mapping are in its lane of chart.traceLanes.
    int16_t slot;  // index into the lanes: group slot / 8, lane slot % 8 (also in the window)
    // For the first trace of a run of trace windows one after the other in the
    // list (they hold slots one after the other): the slot after the run's last.
    int16_t runEnd;
    double gridRows;          // rows between time grid lines; 0: none
    double nextGridRow;       // band row of the next time grid line
    int16_t divisions;        // horizontal divisions of the strip
    SC_Window **labels;       // value label windows, null-terminated; or null
    char *labelFormatCopy;    // the window's own label format; or null
    int16_t flags;            // SC_TRACE_* options
    // The window's columns as the value mapping reads them, kept here beside the scale.
    bool oneColumn;         // highColumn == lowColumn: every value maps to lowColumn
    double lowColumnValue;  // lowColumn
    // Reference lines (SC_AddTraceLevel), values in the trace's unit.
    double *levels;          // owned; null when there are none
    int16_t levelCount;
    int16_t levelCapacity;
    int32_t levelFromRow;  // band row from which the lines are still to be drawn
};

// Eight traces' points side by side, so that SC_Update maps the values and
// works out the segments of eight traces in one step.
struct TraceLanes {
    double previousValue[8];  // the point before the latest
    double latestValue[8];
    // The mapping without a division: value * columnsPerValue plus these
    // give the column, biased, a hair below and above (trace_window.cpp).
    double columnsPerValue[8];  // 1 / valuePerColumn; 0 for a strip one column wide
    double columnBaseLow[8];
    double columnBaseHigh[8];
    int32_t previousRow[8];  // band row of the point before the latest; kNoRow: none
    int32_t latestRow[8];    // band row of the latest point; kNoRow: none
    // The values' columns, mapped by each update before it draws.
    int32_t previousColumn[8];
    int32_t latestColumn[8];
    // The latest values as the last pass mapped them to latestColumn; NaN
    // where that column may not hold: a new trace, a new range, a lane left
    // to another run. A previous value equal to it keeps that column.
    double mappedValue[8];
    // The columns a segment may cover with no dot tested: the band's, within
    // the strip's when the trace is clipped.
    int32_t insideLow[8];
    int32_t insideHigh[8];
    // The lanes' windows: a post of eight values checks its handles against these.
    SC_Window *window[8];
};
inline TraceDetail *laneDetail(const TraceLanes &l, int lane) {
    return static_cast<TraceDetail *>(l.window[lane]->detail);
}

// A trace's point before the latest and its latest point, in its lane.
struct TracePoints {
    int32_t &previousRow, &latestRow, &previousColumn, &latestColumn;
    double &previousValue, &latestValue;
};
inline TraceLanes &lanesOf(const TraceDetail *d) { return *d->window->traceLanes; }
inline int laneOf(const TraceDetail *d) { return d->slot & 7; }
inline TracePoints pointsOf(const TraceDetail *d) {
    TraceLanes &l = lanesOf(d);
    const int lane = laneOf(d);
    return {l.previousRow[lane],    l.latestRow[lane],     l.previousColumn[lane],
            l.latestColumn[lane], l.previousValue[lane], l.latestValue[lane]};
}

int16_t valueToColumn(const TraceDetail *detail, double value);
// The trace's line between two points anywhere in the rows in memory, clipped
// to the strip where the trace asks for it.
void drawTraceLine(const TraceDetail *detail, int32_t rowA, int colA, int32_t rowB, int colB);

// --- Gaps, holds and reference lines of traces (trace_marks.cpp) ---

// The mark at either end of a gap: a short bar across the trace at (row,
// column), two rows thick: toward the data, -1 at the end of a run, 1 at a start.
void drawGapMark(const TraceDetail *detail, int32_t row, int column, int towardData);
// The part of a segment (rowA <= rowB) in the held bands, for the renderer.
void drawHeldSegment(const TraceDetail *detail, int32_t rowA, int colA, int32_t rowB, int colB);
// Every trace whose latest point lies before row `row` holds its value to it.
void holdTraces(int32_t row);
// A trace whose latest point lies in a held band holds its value to row `row`
// of the band being built, in the scale in force: before a range change.
void holdTraceBefore(const TraceDetail *detail, int32_t row);
// The reference lines in the rows [from, to] of the band, at the present scale.
void drawTraceLevels(const TraceDetail *detail, int32_t from, int32_t to);
void drawTraceWindow(TraceDetail *detail);
// SC_Update's pass over a run of trace windows from `w`, its first (trace
// windows without their record before it are passed over): draws each, and
// gives the window after the run (or null).
SC_Window *drawTraceWindows(SC_Window *w);
// SC_Update's pass over every trace while the band is open, wherever the
// traces lie in the list: their dots are ORed into the band, so the order
// of the windows makes no difference then.
void drawAllTraceWindows();
void freeTraceDetail(TraceDetail *detail);
// At the close: the lanes go back with the windows.
void releaseTraceLanes();
// Whether SC_Update may draw eight traces per step where the processor can
// (the default); off, one by one. For the tests, which compare the two.
void useVectorTracePass(bool on);

// --- Value labels (value_labels.cpp) ---

void createValueLabels(TraceDetail *detail, double offset, double height, double yMin,
                       double yMax, int16_t *status);
void refreshValueLabels(TraceDetail *detail, int16_t *status);
// The labels' present texts queued at band row `row` as well: the scale at a range change.
void queueRangeLabels(const TraceDetail *detail, int16_t row);

// --- Stroke font (font.cpp) ---

void setCharHeight(double height);
// The character at `text` (not at its terminator): a UTF-8 sequence, or a
// byte that does not begin a valid one, read as Latin-1; its bytes in *length.
char32_t nextCodePoint(const char *text, int *length);
int16_t drawGlyph(int16_t row, int16_t column, char32_t code);
int16_t glyphAdvance(char32_t code);
int16_t textLength(const char *text);  // of a UTF-8 text

// --- Text windows (text_window.cpp) ---

struct TextItem {
    char *text;        // own copy
    int32_t nextChar;  // index of the next character to draw; texts may exceed 32767 bytes
    int32_t row;       // origin row of that character in the band being built
    TextItem *next;
    TextItem *prev;
};

struct TextDetail : DetailHeader {
    double charHeight;  // chart units: the window's height
    TextItem *firstItem;
    TextItem *lastItem;
};

void drawTextWindow(TextDetail *detail);
void freeTextDetail(TextDetail *detail);
// At the close, after the last band: further blank bands until every text
// window has written what it holds, up to kMaxTextRows rows.
void finishTexts();
// The rows from row 0 of the band being built to where the texts queued now
// end, at most: kMaxTextRows at the most, as far as a glyph's 16-bit rows reach.
constexpr int32_t kMaxTextRows = 32767;
int32_t textRowsLeft();
// The row just past the last text the window holds, in the band being built's
// rows (an advance drawn is at most one row longer than glyphAdvance's
// truncation, counted in); INT32_MIN when it holds none.
int32_t textEndRow(const TextDetail *d);

// --- Title windows (title_window.cpp) ---

struct TitleDetail : DetailHeader {
    char *text;             // own copy; null until SC_Title succeeds
    double nextRow;         // row of the next repetition in the band being built
    double intervalRows;    // rows between repetitions
    SC_Window *textWindow;  // the title's own text window
};

void drawTitleWindow(TitleDetail *detail);
void freeTitleDetail(TitleDetail *detail);

// --- Time windows (time_window.cpp) ---

struct TimeDetail : DetailHeader {
    double labelCharHeight;  // half the window's height, chart units
    double intervalRows;     // rows between major ticks
    double interval;         // seconds between major ticks
    int16_t divisions;       // minor divisions of an interval; at least 1
    int16_t axisColumn;
    int16_t majorTickFrom;
    int16_t majorTickTo;
    int16_t minorTickTo;
    double nextTickRow;  // major tick the next layout starts from
    double firstTick;    // seconds from the band the window was made in to its first labelled tick
    SC_Window *labelWindow;
    TimeLabelFormatter formatter;
    uint32_t labelCount;
};

void drawTimeWindow(TimeDetail *detail);
void freeTimeDetail(TimeDetail *detail);
// Test hook: the tick positions every time window has laid out since program start.
long timeTickSteps();

// --- Event windows (event_window.cpp) ---

struct EventDetail : DetailHeader {
    int32_t fromRow;     // band row where the segment still to be drawn starts
    int16_t fromColumn;  // level of that segment
    int32_t toRow;       // band row of the latest event or update
    int16_t toColumn;    // current level: highColumn on, lowColumn off
    int16_t style;
    int16_t spacing;  // hatch spacing; negative: no hatch
};

void drawEventWindow(EventDetail *detail);
void freeEventDetail(EventDetail *detail);

}  // namespace sc
