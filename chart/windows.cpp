// The window list and its geometry, the time base with its rounding rule, the
// band cycle of SC_Update, and SC_Close.
#include <cmath>

#include "chart_internal.h"
#include "printer_port.h"

namespace sc {

namespace {

template <typename Detail, void (*Render)(Detail *), void (*Release)(Detail *)>
constexpr WindowKindOps kindOps(bool bandEndsOnly) {
    return {[](DetailHeader *d) { Render(static_cast<Detail *>(d)); },
            [](DetailHeader *d) { Release(static_cast<Detail *>(d)); }, bandEndsOnly};
}

// Indexed by window kind; each kind plugs in here with one entry. Text, time
// axes and titles are laid out when a band is complete (or closing).
WindowKindOps kKinds[] = {
    {nullptr, nullptr, false},
    kindOps<TraceDetail, drawTraceWindow, freeTraceDetail>(false),  // SC_TRACE
    kindOps<TextDetail, drawTextWindow, freeTextDetail>(true),      // SC_TEXT
    kindOps<EventDetail, drawEventWindow, freeEventDetail>(false),  // SC_EVENT
    kindOps<TimeDetail, drawTimeWindow, freeTimeDetail>(true),      // SC_TIME
    kindOps<TitleDetail, drawTitleWindow, freeTitleDetail>(true),   // SC_TITLE
};

// The time base stays where 32-bit rows hold it; an advance that would carry
// it further is ignored (at 180 rows per second that is 69 days of paper).
constexpr double kMaxRowPosition = kMaxRow - 65536.0;

inline WindowKindOps *opsOf(int16_t kind) {
    return kind >= SC_TRACE && kind <= SC_TITLE ? &kKinds[kind] : nullptr;
}

}  // namespace

WindowKindOps *windowKindOps(int16_t kind) { return opsOf(kind); }

TimeBaseAt::TimeBaseAt(double row) : savedPosition_(chart.rowPosition), savedRow_(chart.currentRow) {
    // Kept in the chart too: a host callback that never returns skips the destructor.
    chart.timeBaseHeld = true;
    chart.heldRowPosition = savedPosition_;
    chart.rowPosition = row;
    chart.currentRow = roundToRow(row);
}

TimeBaseAt::~TimeBaseAt() {
    chart.rowPosition = savedPosition_;
    chart.currentRow = savedRow_;
    chart.timeBaseHeld = false;
}

namespace {

// Frames of deeper calls lie at lower addresses where the stack grows down.
__attribute__((noinline)) bool stackGrowsDown(const void *callerFrame) {
    return __builtin_frame_address(0) < callerFrame;
}

// A callback's own frame begins where the HostCallback constructor's did (both
// are called from the same frame), and a call the callback makes last may
// take that frame over: the same frame counts as inside.
bool sameOrDeeperFrame(const void *frame, const void *than) {
    static const bool down = stackGrowsDown(__builtin_frame_address(0));
    return down ? frame <= than : frame >= than;
}

}  // namespace

// Out of line, so that its frame lies below the caller's and above the host's.
__attribute__((noinline)) HostCallback::HostCallback() {
    if (chart.callbackDepth++ == 0) chart.calloutFrame = __builtin_frame_address(0);
}

bool calloutRunning(const void *frame) {
    if (sameOrDeeperFrame(frame, chart.calloutFrame)) return true;
    // Called from above the frame that called out: the callback left by longjmp.
    chart.callbackDepth = 0;
    chart.calloutFrame = nullptr;
    if (chart.timeBaseHeld) {
        chart.rowPosition = chart.heldRowPosition;
        chart.currentRow = roundToRow(chart.rowPosition);
        chart.timeBaseHeld = false;
    }
    clipOff();
    return false;
}

SC_Window *addWindow(double offset, double height, int16_t *status) {
    // Without an open chart there is no printer mode and no geometry to place it in.
    if (!chartOpen()) {
        *status = SC_ERR_PRINTER;
        return nullptr;
    }
    if (!(offset > 0.0)) {
        *status = SC_ERR_OFFSET;
        return nullptr;
    }
    if (!(height > 0.0)) {
        *status = SC_ERR_HEIGHT;
        return nullptr;
    }
    // The count is 16 bits wide: no room for another window.
    if (chart.windowCount == INT16_MAX) {
        *status = SC_ERR_MEMORY;
        return nullptr;
    }
    auto *w = static_cast<SC_Window *>(allocZeroed(sizeof(SC_Window)));
    if (!w) {
        *status = SC_ERR_MEMORY;
        return nullptr;
    }
    // Offsets are measured from the high-column edge, heights toward column 0.
    w->highColumn = truncToInt16(chart.bandColumns - offset * chart.columnsPerUnit - 1);
    w->lowColumn = truncToInt16(w->highColumn - height * chart.columnsPerUnit);
    chart.openTraceRun = 0;  // a trace window that continues the run says so itself
    if (!chart.lastWindow) {
        chart.firstWindow = w;
        chart.windowCount = 1;
    } else {
        chart.lastWindow->next = w;
        ++chart.windowCount;
    }
    chart.lastWindow = w;
    *status = SC_OK;
    return w;
}

DetailHeader *addWindowWithDetail(double offset, double height, int16_t kind, size_t bytes,
                                  const char *context, int16_t *status, int16_t kindWithoutDetail) {
    SC_Window *w = addWindow(offset, height, status);
    if (*status != SC_OK) {
        reportError(context, *status);
        return nullptr;
    }
    auto *d = static_cast<DetailHeader *>(allocZeroed(bytes));
    if (!d) {
        w->kind = kindWithoutDetail;
        *status = SC_ERR_MEMORY;
        reportError(context, SC_ERR_MEMORY);
        return nullptr;
    }
    w->kind = kind;
    w->detail = d;
    d->kind = kind;
    d->window = w;
    const WindowKindOps *ops = opsOf(kind);
    if (kind != SC_TRACE && ops && !ops->bandEndsOnly) {
        if (chart.lastRowWindow) chart.lastRowWindow->nextRowWindow = w;
        else chart.firstRowWindow = w;
        chart.lastRowWindow = w;
    }
    return d;
}

void freeAllWindows() {
    SC_Window *w = chart.firstWindow;
    while (w) {
        SC_Window *next = w->next;
        const WindowKindOps *ops = opsOf(w->kind);
        if (ops && w->detail) ops->release(w->detail);
        releaseBlock(w);
        w = next;
    }
    chart.firstWindow = chart.lastWindow = nullptr;
    chart.firstRowWindow = chart.lastRowWindow = nullptr;
    chart.windowCount = 0;
    releaseTraceLanes();
}

namespace {

bool openBandPass = true;

// Every window in list order, each by its kind's renderer (a run of traces
// in one call); windows that draw only at band ends are passed over while
// the band is open.
void drawEveryWindow(bool open) {
    for (SC_Window *w = chart.firstWindow; w;) {
        if (w->kind == SC_TRACE) {
            w = drawTraceWindows(w);
            continue;
        }
        const WindowKindOps *ops = opsOf(w->kind);
        if (ops && w->detail && !(open && ops->bandEndsOnly)) ops->render(w->detail);
        w = w->next;
    }
}

// While the band is open only the traces and the row windows draw, and
// nothing they draw calls the host: a pass over them alone sets the same
// dots. Most windows of a chart with value labels and captions draw only at
// band ends.
void drawOpenBand() {
    drawAllTraceWindows();
    for (SC_Window *w = chart.firstRowWindow; w; w = w->nextRowWindow) opsOf(w->kind)->render(w->detail);
}

}  // namespace

void useOpenBandPass(bool on) { openBandPass = on; }

}  // namespace sc

using namespace sc;

extern "C" {

void SC_AdvanceTime(double seconds) {
    insideCallback();  // after a callback that left by longjmp, from where its call found the time base
    if (!(seconds > 0.0) || !chartOpen()) return;
    const double position = seconds * chart.rowsPerSecond + chart.rowPosition;
    if (!(position < kMaxRowPosition)) return;
    chart.rowPosition = position;
    chart.currentRow = roundToRow(position);
}

void SC_Update() {
    if (!chartOpen() || insideCallback()) return;
    // However far time has advanced, every band is drawn and printed in turn;
    // the rows the windows keep are 32-bit, so data posted after a long advance
    // is moved back with the time base one band at a time.
    for (;;) {
        // At a band end the windows complete it in list order: a time axis
        // calls the host's formatter, which may post to the windows after it.
        const bool open = bandOpen();
        if (open && openBandPass) drawOpenBand();
        else drawEveryWindow(open);
        if (chart.currentRow < chart.bandRows) return;
        // The band is complete: print it (or hold it back) and move the time base back by one band.
        retireBand();
        if (chart.bandPhase != kPhaseRunning) chart.bandPhase = kPhaseRunning;
        chart.rowPosition -= chart.bandRows;
        chart.currentRow = roundToRow(chart.rowPosition);
    }
}

void SC_Close() {
    if (insideCallback()) return;  // the operation that called out is at work
    if (!chartOpen()) {
        // Nothing to print; a label format set meanwhile is still released.
        releaseBlock(chart.labelFormat);
        chart.labelFormat = nullptr;
        return;
    }
    SC_Update();
    chart.bandPhase = kPhaseClosing;
    SC_Update();  // the windows draw their closing marks
    if (chart.wholeTextAtClose) finishTexts();
    chart.wholeTextAtClose = false;
    flushHeldBands();
    emitBand();  // the last band, full or not
    freeAllWindows();
    releaseBandRing();
    releaseBlock(chart.band);
    chart.band = nullptr;
    chart.bandBytes = 0;
    chart.bandRows = 0;
    chart.bandColumns = 0;
    chart.emitter = nullptr;
    releaseBlock(chart.labelFormat);
    chart.labelFormat = nullptr;
    printerReset();
    formFeed();
    portEndJob();
}

}  // extern "C"
