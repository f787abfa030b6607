// Fuzz target: the input is decoded into a sequence of public operations with
// their arguments, run against a capturing port; after each step the chart's
// state must be consistent, and at the end nothing may be left allocated.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "chart_internal.h"
#include "printer_port.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "inconsistent chart state: %s\n", what);
    std::abort();
}

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int16_t int16() {
        const uint8_t b = byte();
        if (b < 64) return static_cast<int16_t>(b % 16 - 4);  // small values matter most
        static const int16_t edges[] = {INT16_MIN, INT16_MAX, -1, 0, 1, 2, 3, 4, 5, 7, 8, 15, 24, 127, 255, 256};
        if (b < 128) return edges[b % 16];
        return static_cast<int16_t>(byte() | byte() << 8);
    }
    double real() {
        const uint8_t b = byte();
        static const double values[] = {0.0, 1.0, -1.0, 0.5, 0.125, 2.0, 7.0 / 36, 5.0 / 18, 0.1, 0.01, 3.0, 8.5,
                                        13.6, 100.0, 1e-3, 1e-9, 1e-300, 1e300, -1e300, 30000.0,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(), 1.0 / 2.54, 4.99, -0.5};
        constexpr size_t n = sizeof values / sizeof values[0];
        if (b < 200) return values[b % n];
        double d;
        uint8_t raw[sizeof d];
        for (uint8_t &r : raw) r = byte();
        std::memcpy(&d, raw, sizeof d);
        return d;
    }
    // Up to 23 bytes, or with `longTexts` sometimes several thousand.
    std::string text(bool longTexts = false) {
        const uint8_t b = byte();
        const size_t length = longTexts && b == 255 ? 4096 + byte() * 64 : b % 24;
        std::string s;
        s.reserve(length);
        for (size_t i = 0; i < length; ++i) {
            const uint8_t c = at_ < size_ ? byte() : static_cast<uint8_t>('A' + i % 26);
            s.push_back(static_cast<char>(c ? c : '%'));
        }
        return s;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// The host's side: handles, the formatter's answers and the reports.
std::vector<SC_Window *> handles;
std::string formatterText;
int formatterMode = 0;
int reports = 0;

int16_t onError(const char *message) {
    const size_t length = std::strlen(message);
    if (length == 0 || length >= 120 || !std::strstr(message, "(): ")) fail("error message");
    ++reports;
    return 0;
}

const char *formatter(SC_Window *, double seconds, int32_t count) {
    static char buffer[64];
    switch (formatterMode % 4) {
    case 0: return nullptr;
    case 1: return "";
    case 2: return formatterText.c_str();
    default:
        std::snprintf(buffer, sizeof buffer, "%.2f %d %%s", seconds, static_cast<int>(count));
        return buffer;
    }
}

SC_Window *pickHandle(Input &in) {
    const uint8_t b = in.byte();
    if (handles.empty() || b == 255) return nullptr;
    return handles[b % handles.size()];
}

void checkState(bool afterUpdate) {
    const sc::ChartState &c = sc::chart;
    if (c.clipEnabled) fail("clipping left on");
    if (!sc::chartOpen()) {
        if (c.firstWindow || c.windowCount) fail("windows without a chart");
        return;
    }
    int16_t count = 0;
    const SC_Window *last = nullptr;
    for (const SC_Window *w = c.firstWindow; w; w = w->next) {
        ++count;
        last = w;
        if (w->detail && w->detail->kind != w->kind) fail("detail kind");
        if (w->detail && w->detail->window != w) fail("detail owner");
    }
    if (count != c.windowCount || last != c.lastWindow) fail("window list");
    if (c.bandRows != 8 && c.bandRows != 16 && c.bandRows != 24) fail("band rows");
    if (c.bandColumns < 1 || c.bandBytes != static_cast<uint32_t>(c.bandRows / 8) * c.bandColumns) fail("band size");
    if (c.currentRow != sc::roundToInt(c.rowPosition)) fail("current row");
    if (afterUpdate && (c.currentRow < 0 || c.currentRow >= c.bandRows)) fail("time base outside the band");
    if (c.heldCount < 0 || c.heldCount > c.lookBehind || (c.lookBehind > 0) != (c.bandRing != nullptr))
        fail("held bands");
    if (c.bandRing) {
        const int size = c.lookBehind + 1;
        if (c.band != c.bandRing[(c.heldOldest + c.heldCount) % size]) fail("band being built outside the ring");
        for (int i = 0; i < size; ++i)
            for (int j = i + 1; j < size; ++j)
                if (c.bandRing[i] == c.bandRing[j]) fail("a band twice in the ring");
    }
}

// Bounds the work of one input, so that the fuzzer tries many short charts
// rather than a few long ones: the rows of paper a run may advance, the dots
// its windows may cover over them (a window can be as wide as the paper, and
// a text window draws each glyph whole in every band it reaches), and the tick
// marks its time axes may lay out (an axis with thousands of divisions draws
// a tick per division in every band). The band cycle itself is tested with an
// hour of chart in one step.
constexpr double kMaxRowsPerRun = 128.0;
constexpr double kMaxDotsPerRun = 512.0 * 1024;
constexpr double kMaxTicksPerRun = 5000.0;
// Characters queued into text windows: tiny characters take no rows, so a band
// may draw a whole text of thousands of glyphs.
constexpr size_t kMaxTextPerRun = 8 * 1024;
double rowsAdvanced = 0.0;
double dotsSpent = 0.0;  // rows advanced and closing bands, times the dots of a row
size_t textQueued = 0;
double ticksPerRow = 0.0;  // of the time windows added so far, at most

// Rows of the bands that SC_Update and SC_Close may still lay out beyond the
// rows advanced: the band being built and the closing band.
constexpr double kSpareRows = 2 * 24;

// Windows of a chart (title and time windows bring a text window each): every
// one is laid out in each band, and the closing band draws all their texts.
constexpr int16_t kMaxWindows = 40;
// A trace window with labels adds a title window per grid division: with many
// divisions the grid is tried without them. Each division is a grid line
// drawn along every band, and the run's trace windows may hold this many.
constexpr int16_t kMaxLabelledDivisions = 16;
// Reference lines are dotted along every band, like grid lines; bands held
// back cost memory and the walk of lines across them.
constexpr int kMaxLevelsPerRun = 64;
constexpr int16_t kMaxLookBehindPerRun = 12;
int levelsAdded = 0;
constexpr double kMaxGridLines = 4096.0;
double gridLines = 0.0;  // grid lines of the open chart's trace windows

int16_t newGridLines() { return sc::chartOpen() ? std::max<int16_t>(sc::chart.horizontalDivisions, 0) : 0; }
bool roomForWindows() { return !sc::chartOpen() || sc::chart.windowCount < kMaxWindows; }
bool roomForTrace() { return roomForWindows() && gridLines + newGridLines() <= kMaxGridLines; }

// A trace line is drawn dot by dot, also where it runs far outside its strip
// (a value of 1e300 lies at column 32767), and each SC_Update draws the last
// one again: the dots of such lines the run's updates may draw.
constexpr double kMaxLineDotsPerRun = 256.0 * 1024;
double lineDots = 0.0;

double lineDotsOfUpdate() {
    double dots = 0.0;
    if (!sc::chartOpen()) return dots;
    for (const SC_Window *w = sc::chart.firstWindow; w; w = w->next) {
        if (w->kind != sc::SC_TRACE || !w->detail || w->detail->kind != sc::SC_TRACE) continue;
        const auto *d = static_cast<const sc::TraceDetail *>(w->detail);
        if (sc::pointsOf(d).previousRow == sc::kNoRow || sc::pointsOf(d).latestRow == sc::kNoRow) continue;
        const double across = std::abs(sc::valueToColumn(d, sc::pointsOf(d).latestValue) - sc::valueToColumn(d, sc::pointsOf(d).previousValue));
        if (across > w->highColumn - w->lowColumn) dots += across;
    }
    return dots;
}

// What one row of the open chart may cost to lay out: every window can be as
// wide as the paper, and every grid line is drawn along it.
double dotsPerRow() { return static_cast<double>(sc::chart.bandColumns) * (1 + sc::chart.windowCount) + gridLines; }

// The rows the run may still advance.
double rowsLeft() {
    double left = std::min(kMaxRowsPerRun - rowsAdvanced, (kMaxDotsPerRun - dotsSpent) / dotsPerRow());
    if (ticksPerRow > 0.0) left = std::min(left, kMaxTicksPerRun / ticksPerRow - kSpareRows - rowsAdvanced);
    return std::max(left, 0.0);
}

// A time window's ticks per row, at most: its minor ticks, and the last
// interval of each band laid out again in the next.
double ticksOf(double interval, int16_t divisions) {
    if (!sc::chartOpen() || divisions < 1 || !(interval > 0.0)) return 0.0;
    const double intervalRows = std::max(interval * sc::chart.rowsPerSecond, 1e-3);
    return (divisions + 1.0) / intervalRows + (divisions + 1.0) / sc::chart.bandRows;
}

// The divisions a new time window may have within the run's tick budget.
int16_t affordableDivisions(double interval, int16_t divisions) {
    const double budget = kMaxTicksPerRun / (rowsAdvanced + kSpareRows) - ticksPerRow;
    while (divisions > 1 && ticksOf(interval, divisions) > budget) divisions = static_cast<int16_t>(divisions / 2);
    return divisions;
}

// SC_Close, with the texts' run past the last band only while the run can
// afford its bands: tall characters can take thousands.
void closeWithinBudget() {
    if (sc::chartOpen() && sc::chart.wholeTextAtClose) {
        const double rows = sc::textRowsLeft() + sc::chart.bandRows;
        int16_t status;
        if (dotsSpent + rows * dotsPerRow() > kMaxDotsPerRun) SC_SetWholeTextAtClose(0, &status);
        else dotsSpent += rows * dotsPerRow();
    }
    SC_Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static sc::PortCapture capture;
    static bool started = false;
    if (!started) {
        sc::portCapture(0, &capture);
        // Port 1 goes through the real port layer and its writer thread, to a
        // device rather than a file left in the working directory.
        setenv("SC_LPT2", "/dev/null", 0);
        started = true;
    }
    SC_SetErrorHandler(onError);
    handles.clear();
    rowsAdvanced = 0.0;
    dotsSpent = 0.0;
    ticksPerRow = 0.0;
    gridLines = 0.0;
    lineDots = 0.0;
    textQueued = 0;
    levelsAdded = 0;
    const long liveAtStart = sc::liveBlocks();
    Input in(data, size);
    int16_t status = 0;

    // Most runs open a chart first, so the operations reach a chart: up to
    // 4 inches wide, since every band of a wider paper costs more to send and
    // takes no other path (SC_Init below tries any width).
    if (in.byte() < 224) {
        static const char pins[] = {9, 9, 24, 24};
        const uint8_t mode = in.byte() % 4;
        SC_Init(0, pins[mode], static_cast<char>(mode % 2), 1.0, 0.25 + in.byte() % 16 * 0.25, 1.0, &status);
    }
    // CHART_OPS_TRACE=1 lists the operations, to read a reproduction.
    static const bool trace = std::getenv("CHART_OPS_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "open: %d, live %ld\n", sc::chartOpen(), sc::liveBlocks() - liveAtStart);
    while (!in.empty()) {
        bool updated = false;
        const int op = in.byte() % 28;
        switch (op) {
        case 0: {
            const char pins = static_cast<char>(in.byte());
            const char high = static_cast<char>(in.byte() % 3);
            const double unit = in.real(), width = in.real(), speed = in.real();
            // One chart in eight goes through the real port: its writer thread
            // and queue mapping cost a run more than all its operations.
            const int16_t port = static_cast<int16_t>(in.byte() % 8 == 1);
            // Every chart costs a closing band at least: once the run's dots are
            // spent, no further chart is opened.
            if (!sc::chartOpen() && dotsSpent < kMaxDotsPerRun) SC_Init(port, pins, high, unit, width, speed, &status);
            break;
        }
        case 1:
            if (sc::chartOpen()) dotsSpent += sc::chart.bandRows * dotsPerRow();  // the closing band
            closeWithinBudget();
            handles.clear();
            ticksPerRow = 0.0;
            gridLines = 0.0;
            break;
        case 2: SC_SetTimeGrids(in.real(), &status); break;
        case 3: SC_SetHorizontalGrids(in.int16(), &status); break;
        case 4: {
            const double h = in.real(), i = in.real();
            const std::string f = in.text();
            SC_SetYLabels(h, in.byte() == 0 ? nullptr : f.c_str(), i, &status);
            break;
        }
        case 5: case 6: {
            const double o = in.real(), h = in.real(), lo = in.real(), hi = in.real();
            int16_t flags = in.int16();
            if (sc::chartOpen() && sc::chart.horizontalDivisions > kMaxLabelledDivisions)
                flags = static_cast<int16_t>(flags & ~SC_TRACE_LABELS);
            if (roomForTrace()) {
                const int16_t lines = newGridLines();
                handles.push_back(SC_AddTraceWindow(o, h, lo, hi, flags, &status));
                if (status == SC_OK) gridLines += lines;
            }
            break;
        }
        case 7: {
            SC_Window *w = pickHandle(in);
            const double lo = in.real(), hi = in.real();
            SC_SetTraceRange(w, lo, hi, &status);
            break;
        }
        case 8: { SC_Window *w = pickHandle(in); SC_Trace(w, in.real(), &status); break; }
        case 9: {
            // A time step's values in one call; a count beyond the arrays' is never passed.
            // The handles are picked, or the chart's traces in the order they
            // were made (whole groups of eight among them), one maybe replaced.
            SC_Window *w[12];
            double v[12];
            const uint8_t how = in.byte();
            const int16_t n = static_cast<int16_t>(how % 13);
            if (how & 0x80) {
                std::vector<SC_Window *> traces;
                for (SC_Window *t = sc::chart.firstWindow; t; t = t->next)
                    if (t->kind == sc::SC_TRACE && t->detail) traces.push_back(t);
                const size_t from = traces.empty() ? 0 : in.byte() % traces.size();
                for (int16_t k = 0; k < n; ++k)
                    w[k] = from + k < traces.size() ? traces[from + k] : nullptr, v[k] = in.real();
                if (n > 0 && (how & 0x40)) w[in.byte() % n] = pickHandle(in);
            } else {
                for (int16_t k = 0; k < n; ++k) w[k] = pickHandle(in), v[k] = in.real();
            }
            SC_TraceValues(w, v, n, &status);
            break;
        }
        case 10: {
            const double o = in.real(), h = in.real();
            if (roomForWindows()) handles.push_back(SC_AddTextWindow(o, h, &status));
            break;
        }
        case 11: {
            SC_Window *w = pickHandle(in);
            std::string t = in.text(true);
            if (textQueued + t.size() > kMaxTextPerRun) t.resize(std::min<size_t>(t.size(), 23));
            textQueued += t.size();
            SC_Text(w, in.byte() == 0 ? nullptr : t.c_str(), &status);
            break;
        }
        case 12: {
            const double o = in.real(), h = in.real(), i = in.real();
            if (roomForWindows()) handles.push_back(SC_AddTitleWindow(o, h, i, &status));
            break;
        }
        case 13: {
            SC_Window *w = pickHandle(in);
            const std::string t = in.text();
            SC_Title(w, in.byte() == 0 ? nullptr : t.c_str(), &status);
            break;
        }
        case 14: {
            const double o = in.real(), h = in.real();
            const int16_t side = in.int16();
            const double i = in.real();
            const int16_t d = affordableDivisions(i, in.int16());
            formatterMode = in.byte();
            formatterText = in.text();
            const TimeLabelFormatter f = in.byte() & 1 ? formatter : nullptr;
            if (roomForWindows()) {
                handles.push_back(SC_AddTimeWindow(o, h, side, i, d, f, &status));
                if (status == SC_OK) ticksPerRow += ticksOf(i, d);
            }
            break;
        }
        case 15: {
            const double o = in.real(), h = in.real();
            const int16_t style = in.int16();
            const int16_t spacing = in.int16();
            if (roomForWindows()) handles.push_back(SC_AddEventWindow(o, h, style, spacing, &status));
            break;
        }
        case 16: case 17: { SC_Window *w = pickHandle(in); SC_Event(w, in.int16(), &status); break; }
        case 18: case 19: case 20: {
            const double dots = lineDotsOfUpdate();
            if (lineDots + dots > kMaxLineDotsPerRun) break;
            lineDots += dots;
            SC_Update();
            updated = true;
            break;
        }
        case 21: case 22: {
            double seconds = in.real();
            if (sc::chartOpen() && seconds * sc::chart.rowsPerSecond > rowsLeft())
                seconds = std::min(in.byte() / 255.0 * 8.0, rowsLeft()) / sc::chart.rowsPerSecond;
            SC_AdvanceTime(seconds);
            if (sc::chartOpen() && seconds > 0.0) {
                rowsAdvanced += seconds * sc::chart.rowsPerSecond;
                dotsSpent += seconds * sc::chart.rowsPerSecond * dotsPerRow();
            }
            break;
        }
        case 23: sc::failAllocationAfter(in.byte() % 8); break;
        case 24: {
            const int16_t n = in.int16();
            SC_SetLookBehind(n > kMaxLookBehindPerRun ? static_cast<int16_t>(n % (kMaxLookBehindPerRun + 1)) : n, &status);
            break;
        }
        case 25: { SC_Window *w = pickHandle(in); SC_TraceGap(w, &status); break; }
        case 26: {
            SC_Window *w = pickHandle(in);
            const double v = in.real();
            if (levelsAdded < kMaxLevelsPerRun) {
                SC_AddTraceLevel(w, v, &status);
                gridLines += status == SC_OK;
                ++levelsAdded;
            }
            break;
        }
        case 27: SC_SetWholeTextAtClose(static_cast<int16_t>(in.byte() % 2), &status); break;
        }
        if (trace)
            std::fprintf(stderr, "op %d: status %d, windows %d, live %ld\n", op, status, sc::chart.windowCount,
                         sc::liveBlocks() - liveAtStart);
        if (status < 0 || status > SC_ERR_FORMAT) fail("status code");
        checkState(updated);
        capture.bytes.clear();
    }
    sc::failAllocationAfter(0);
    closeWithinBudget();
    checkState(false);
    if (sc::liveBlocks() != liveAtStart) fail("blocks left allocated after SC_Close");
    capture.bytes.clear();
    // Each run starts where a new process would: the time base at rest.
    sc::chart.rowPosition = 0.0;
    sc::chart.currentRow = 0;
    return 0;
}
