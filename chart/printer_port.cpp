// The printer service: ports, their jobs and their status. The host's thread
// gathers each record (the set-up, a band, the end) in a buffer and hands it
// to the job's destination: written at once where the destination never
// blocks, else queued (and spooled past the queue) for the job's writer
// thread, so that a stalled or vanished printer never holds the host.
#include "printer_port.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "chart_internal.h"
#include "port_writer.h"

namespace sc {

PortBuffer portOut = {nullptr, nullptr};

namespace {

constexpr int kPortCount = 64;
constexpr size_t kDefaultBufferBytes = 4 * 1024 * 1024;
constexpr int64_t kDefaultSpoolBytes = int64_t{1} << 30;
constexpr double kDefaultTimeoutSeconds = 60.0;
// Bytes that wait this long make a printer stalled: a working printer takes
// some bytes every second or so, even while its head prints a line.
constexpr double kStallSeconds = 3.0;
std::atomic<double> stallSeconds{kStallSeconds};

// Never destroyed: a host that exits with a chart open leaves a writer
// thread that may still use its port while the process ends.
template <typename T>
union Immortal {
    T value;
    Immortal() : value() {}
    ~Immortal() {}
};
Immortal<std::array<Port, kPortCount>> portTable;
auto &ports = portTable.value;

int16_t selectedPort = -1;  // port whose bytes are in the buffer
uint8_t buffer[kPortBufferBytes];
double timeoutSeconds = kDefaultTimeoutSeconds;  // SC_Close gives a silent destination this long

Port *portAt(int16_t port) {
    if (port < 0 || port >= kPortCount) return nullptr;
    return &ports[static_cast<size_t>(port)];
}

int indexOf(const Port &p) { return static_cast<int>(&p - ports.data()); }

std::string destinationOf(int16_t port) {
    char variable[16];
    char fallback[16];
    std::snprintf(variable, sizeof variable, "SC_LPT%d", port + 1);
    std::snprintf(fallback, sizeof fallback, "lpt%d.prn", port + 1);
    const char *value = std::getenv(variable);
    return value && *value ? value : fallback;
}

uint64_t nameHash(const std::string &name) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

// SC_LPT<n+1>_<what> in bytes, or -1 when unset or not a number of bytes.
long long bytesFromEnvironment(int16_t port, const char *what) {
    char variable[32];
    std::snprintf(variable, sizeof variable, "SC_LPT%d_%s", port + 1, what);
    const char *value = std::getenv(variable);
    if (!value || *value < '0' || *value > '9') return -1;
    char *end = nullptr;
    errno = 0;
    const long long bytes = std::strtoll(value, &end, 10);
    if (errno != 0 || *end != '\0') return -1;
    return bytes;
}

size_t bufferFromEnvironment(int16_t port) {
    const long long bytes = bytesFromEnvironment(port, "BUFFER");
    return bytes > 0 ? static_cast<size_t>(bytes) : kDefaultBufferBytes;
}

int64_t spoolFromEnvironment(int16_t port) {
    const long long bytes = bytesFromEnvironment(port, "SPOOL");
    return bytes >= 0 ? bytes : kDefaultSpoolBytes;
}

std::string spoolDirectoryOf(const Port &p) {
    if (!p.spoolDirectory.empty()) return p.spoolDirectory;
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

bool timeoutIsFinite() { return timeoutSeconds < 1e9; }

// Capped, so that a limit of INFINITY still converts: a billion seconds is
// for ever here.
Clock::duration timeout() {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(timeoutSeconds, 1e9)));
}

Clock::time_point deadlineFromNow() { return timeoutIsFinite() ? Clock::now() + timeout() : Clock::time_point::max(); }

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Under the lock: bytes of the chart that will not be printed.
void lose(Port &p, uint64_t bytes, uint64_t bands) {
    p.failed = true;
    p.lostBytes += bytes;
    p.lostBands += bands;
}

// Under the lock: SC_PrinterError's text.
std::string errorText(const Port &p) {
    std::string text = p.error;
    if (p.lostBytes > 0) {
        text += text.empty() ? "" : "; ";
        text += std::to_string(p.lostBytes) + " bytes";
        if (p.lostBands > 0 && p.secondsPerBand > 0)
            text += " (" + secondsText(static_cast<double>(p.lostBands) * p.secondsPerBand) + " of chart)";
        text += " not printed";
    }
    return text;
}

// --- Held FIFOs ---

void releaseHeld() {
    for (Port &p : ports) p.held.reset();
}

void holdForNextChart(Port &p, std::unique_ptr<Sink> sink) {
    static const bool registered = std::atexit(releaseHeld) == 0;
    (void)registered;
    p.held = std::move(sink);
}

// --- Fork ---

void beforeFork() {
    for (Port &p : ports) p.lock.lock();
}

void afterForkParent() {
    for (Port &p : ports) p.lock.unlock();
}

// The child has none of the writer threads: the pending output is the
// parent's to deliver, and the child's copies of the descriptors would keep
// the destination from seeing the end of the job.
void afterForkChild() {
    for (Port &p : ports) {
        new (&p.lock) std::mutex;
        new (&p.changed) std::condition_variable;
        if (p.jobOpen) {
            p.failed = true;
            p.link = Link::Failed;
            p.error = "a forked copy of the chart prints nothing";
        }
        p.writerRunning = false;
        p.writerAsleep = p.writerNapping = false;
        if (p.writerStack) munmap(p.writerStack, 1024 * 1024);
        p.writerStack = nullptr;
        p.queue.stop();
        p.queue.clear();
        if (p.sink) p.sink->disown();
        if (p.held) p.held->disown();
        p.held.reset();
        p.direct = false;
    }
    if (portOut.next) portOut.next = buffer;
}

void registerForkHandlers() {
    static const bool registered = pthread_atfork(beforeFork, afterForkParent, afterForkChild) == 0;
    (void)registered;
}

// --- A job ---

void beginJob(int16_t port) {
    Port *p = portAt(port);
    if (!p) return;
    registerForkHandlers();
    p->jobOpen = true;
    p->setUpDone = false;
    p->fifoJobEnded = false;
    p->jobHeldOpen = false;
    std::unique_ptr<Sink> sink;
    std::string name = "capture";
    if (p->capture) {
        sink = makeCaptureSink(p->capture);
    } else {
        name = destinationOf(port);
        // A FIFO held by SC_PrinterReady goes to the chart on it; for any
        // other chart it is let go, so that its reader sees the end.
        if (p->held && p->held->name() == name && holdsFifo(*p->held, name)) sink = std::move(p->held);
        p->held.reset();
        if (!sink) sink = makeSink(name);
    }
    p->jobTarget = nameHash(name);
    p->jobHeldOpen = sink->heldOpen();
    std::string why;
    const OpenResult opened = sink->open(nullptr, &why);
    p->direct = sink->direct();
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->failed = false;
        p->lostBytes = p->lostBands = 0;
        p->secondsPerBand = 0;
        p->error.clear();
        p->link = Link::Open;
        p->deviceStatus = -1;
        p->finishing = p->stopNow = p->writerDone = false;
        p->writerAsleep = p->writerNapping = false;
        p->lastProgress = Clock::now();
        p->setUpSize = 0;
        p->abandon = false;
        p->cancel = false;
        p->probeState = SC_PRINTER_READY;
        p->probeError.clear();
        p->sink = std::move(sink);
        if (opened == OpenResult::Failed || (p->direct && opened != OpenResult::Open)) {
            p->link = Link::Failed;
            p->failed = true;
            p->error = why;
            return;
        }
        if (opened == OpenResult::Away) {
            p->link = Link::Away;
            p->error = why;
        }
    }
    if (p->direct) return;
    p->limit = p->bufferSetting > 0 ? static_cast<size_t>(p->bufferSetting) : bufferFromEnvironment(port);
    const int64_t spool = p->spoolSetting >= 0 ? p->spoolSetting : spoolFromEnvironment(port);
    bool queued;
    {
        std::lock_guard<std::mutex> hold(p->lock);  // the state may be read meanwhile
        queued = p->queue.start(p->limit, spoolDirectoryOf(*p), spool);
    }
    if (!queued || !startWriter(*p, indexOf(*p))) {
        std::lock_guard<std::mutex> hold(p->lock);
        p->link = Link::Failed;
        p->failed = true;
        p->error = p->sink->name() + ": " + reasonText(queued ? EAGAIN : ENOMEM);
        p->sink->close();
    }
}

// Writes a record straight to a destination that never blocks.
void writeDirect(Port &p, const uint8_t *data, size_t size, bool band) {
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.link == Link::Failed || p.abandon) return lose(p, size, band);
    while (size > 0) {
        const ssize_t n = p.sink->write(data, size);
        if (n <= 0) {
            p.link = Link::Failed;
            p.error = p.sink->message(n < 0 ? static_cast<int>(-n) : EIO);
            return lose(p, size, band);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    p.lastProgress = Clock::now();
}

// Queues a record for the writer; never waits. A record that fits neither
// the queue nor the spool ends what the chart prints: the rest is lost.
void queueRecord(Port &p, const uint8_t *data, size_t size, bool band) {
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.link == Link::Failed || p.abandon || p.lostBytes > 0 || !p.writerRunning) return lose(p, size, band);
    const bool wasEmpty = p.queue.empty();
    std::string why;
    if (p.queue.push(data, size, band, &why) == OutputQueue::Push::Full) {
        p.error = p.sink->name() + ": " + why;
        return lose(p, size, band);
    }
    if (wasEmpty) p.lastProgress = Clock::now();  // the stall clock starts with work
    if (p.writerAsleep || (p.writerNapping && worthWaking(p))) p.changed.notify_all();
}

void deliver(int16_t port, const uint8_t *data, size_t size, bool band) {
    Port *p = portAt(port);
    if (!p || size == 0) return;
    if (!p->jobOpen) beginJob(port);
    if (p->tap) {
        HostCallback inHost;
        p->tap(p->tapUser, data, size);
    }
    if (band && p->secondsPerBand == 0 && chart.rowsPerSecond > 0) {
        std::lock_guard<std::mutex> hold(p->lock);
        p->secondsPerBand = chart.bandRows / chart.rowsPerSecond;
    }
    if (p->direct) writeDirect(*p, data, size, band);
    else queueRecord(*p, data, size, band);
}

void drainAs(bool band) {
    const size_t used = portOut.next ? static_cast<size_t>(portOut.next - buffer) : 0;
    portOut.next = buffer;
    portOut.end = buffer + kPortBufferBytes;
    deliver(selectedPort, buffer, used, band);
}

// Waits for the writer to deliver the job, as long as the destination keeps
// taking bytes; false when it took none for the time limit or the host
// abandoned it.
bool awaitWriter(Port &p) {
    std::unique_lock<std::mutex> hold(p.lock);
    p.finishing = true;
    p.changed.notify_all();
    while (!p.writerDone) {
        if (p.abandon) return false;
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(100);  // abandon is seen within this
        if (timeoutIsFinite()) {
            const Clock::time_point deadline = p.lastProgress + timeout();
            if (Clock::now() >= deadline) return false;
            wake = std::min(wake, deadline);
        }
        p.changed.wait_until(hold, wake);
    }
    return !p.abandon;
}

// Ends a job: everything queued is delivered and the destination closed, or
// the rest is given up and counted.
void finishJob(Port &p) {
    bool delivered = true;
    if (p.writerRunning) {
        delivered = awaitWriter(p);
        if (!delivered) {
            {
                std::lock_guard<std::mutex> hold(p.lock);
                p.stopNow = true;
                p.changed.notify_all();
            }
            p.cancel = true;
        }
        joinWriter(p);
    }
    std::unique_ptr<Sink> sink;
    bool finishIt = false;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (!p.sink) return;
        if (!delivered) {
            const std::string name = p.sink->name();
            const std::string away = p.link == Link::Away ? p.error : "";
            if (p.abandon) p.error = name + ": abandoned";
            else if (!away.empty()) p.error = away + "; given up after " + secondsText(timeoutSeconds);
            else p.error = name + ": took no byte for " + secondsText(timeoutSeconds) + "; given up";
        }
        if (p.queue.bytes() > 0) lose(p, p.queue.bytes(), p.queue.bands());
        p.queue.clear();
        finishIt = delivered && p.link != Link::Failed && !p.failed;
        sink = std::move(p.sink);
    }
    // Unlocked: a spooler may take a while to exit, and the state can be read meanwhile.
    std::string why;
    const bool finished = !finishIt || sink->finish(deadlineFromNow(), &p.abandon, &why);
    sink->close();
    std::lock_guard<std::mutex> hold(p.lock);
    if (!finished) {
        p.failed = true;
        p.error = why;
    }
    p.queue.stop();
    p.direct = false;
}

// SC_PrinterStatus's state under the lock, with how long bytes have waited.
int16_t stateOf(const Port &p, double *waited) {
    *waited = 0;
    if (!p.sink) return p.failed ? static_cast<int16_t>(SC_PRINTER_FAILED) : p.probeState;
    if (!p.queue.empty()) *waited = std::chrono::duration<double>(Clock::now() - p.lastProgress).count();
    if (p.link == Link::Failed || p.failed) return SC_PRINTER_FAILED;
    if (p.link == Link::Away) return SC_PRINTER_DISCONNECTED;
    if (*waited < stallSeconds) {
        *waited = 0;
        return SC_PRINTER_READY;
    }
    if (p.deviceStatus >= 0 && (p.deviceStatus & kStatusOutOfPaper)) return SC_PRINTER_PAPER_OUT;
    if (p.deviceStatus >= 0 && !(p.deviceStatus & kStatusSelected)) return SC_PRINTER_OFF_LINE;
    return SC_PRINTER_STALLED;
}

}  // namespace

void portSelect(int16_t port) {
    if (port != selectedPort) portDrain();
    selectedPort = port;
}

void portDrain() { drainAs(false); }

void portSetUp() {
    Port *p = portAt(selectedPort);
    if (!p) return portDrain();
    if (!p->jobOpen) beginJob(selectedPort);
    const size_t used = portOut.next ? static_cast<size_t>(portOut.next - buffer) : 0;
    if (!p->setUpDone && used <= kMaxSetUp) {
        std::lock_guard<std::mutex> hold(p->lock);
        std::memcpy(p->setUp, buffer, used);
        p->setUpSize = used;
    }
    p->setUpDone = true;
    portDrain();
}

void portFlush() {
    drainAs(true);
    Port *p = portAt(selectedPort);
    if (p && p->capture) ++p->capture->flushes;
}

void portEndJob() {
    portDrain();
    Port *p = portAt(selectedPort);
    if (!p || !p->jobOpen) return;
    p->jobOpen = false;
    finishJob(*p);
    p->fifoJobEnded = p->jobHeldOpen;
}

uint8_t portStatus(int16_t port) {
    Port *p = portAt(port);
    if (!p) return kStatusTimeOut;  // no such printer
    if (p->forcedStatus >= 0) return static_cast<uint8_t>(p->forcedStatus);
    if (p->jobOpen || p->capture) {
        std::lock_guard<std::mutex> hold(p->lock);
        double waited;
        switch (stateOf(*p, &waited)) {
        case SC_PRINTER_FAILED: return kStatusReady | kStatusIoError;
        case SC_PRINTER_DISCONNECTED: return kStatusTimeOut;
        case SC_PRINTER_PAPER_OUT: return kStatusSelected | kStatusOutOfPaper;
        case SC_PRINTER_OFF_LINE: return kStatusTimeOut;
        default: return kStatusReady;
        }
    }
    const std::string name = destinationOf(port);
    {
        std::lock_guard<std::mutex> hold(p->lock);
        if (p->failed) {
            // A loss belongs to the destination it happened on.
            if (nameHash(name) == p->jobTarget) return kStatusReady | kStatusIoError;
            p->failed = false;
            p->error.clear();
            p->lostBytes = p->lostBands = 0;
        }
    }
    // After a chart the FIFO stays closed, so that its reader sees the end.
    if (p->fifoJobEnded && nameHash(name) == p->jobTarget) return kStatusReady;
    std::unique_ptr<Sink> sink;
    if (p->held && p->held->name() == name) sink = std::move(p->held);
    p->held.reset();
    if (!sink) sink = makeSink(name);
    std::string why;
    const uint8_t status = sink->probe(&why);
    const bool ready = !(status & kStatusErrorMask);
    if (ready && sink->heldOpen()) holdForNextChart(*p, std::move(sink));
    std::lock_guard<std::mutex> hold(p->lock);
    p->probeError = ready ? "" : why;
    p->probeState = ready ? SC_PRINTER_READY
                    : (status & kStatusIoError) ? SC_PRINTER_FAILED
                    : (status & kStatusOutOfPaper) ? SC_PRINTER_PAPER_OUT
                                                   : SC_PRINTER_DISCONNECTED;
    return status;
}

void portCapture(int16_t port, PortCapture *capture) {
    Port *p = portAt(port);
    if (!p) return;
    if (port == selectedPort) portDrain();
    if (p->jobOpen) {
        p->jobOpen = false;
        finishJob(*p);
    }
    p->capture = capture;
    std::lock_guard<std::mutex> hold(p->lock);
    p->failed = false;
    p->error.clear();
    p->lostBytes = p->lostBands = 0;
}

void portForceStatus(int16_t port, int status) {
    if (Port *p = portAt(port)) p->forcedStatus = status;
}

PortUse portUse(int16_t port) {
    PortUse use;
    if (Port *p = portAt(port)) {
        std::lock_guard<std::mutex> hold(p->lock);
        use.inMemory = p->queue.inRing();
        use.spooled = p->queue.spooled();
    }
    return use;
}

void portStallSeconds(double seconds) { stallSeconds = seconds < 0 ? kStallSeconds : seconds; }

}  // namespace sc

extern "C" {

void SC_SetOutputTap(int16_t port, SC_OutputTap tap, void *user) {
    sc::Port *p = sc::portAt(port);
    if (!p) return;
    // Bytes already buffered belong to the old tap.
    if (port == sc::selectedPort) sc::portDrain();
    p->tap = tap;
    p->tapUser = user;
}

int64_t SC_PrinterPending(int16_t port) {
    sc::Port *p = sc::portAt(port);
    if (!p) return 0;
    int64_t bytes = 0;
    if (port == sc::selectedPort && sc::portOut.next) bytes = sc::portOut.next - sc::buffer;
    std::lock_guard<std::mutex> hold(p->lock);
    return bytes + static_cast<int64_t>(p->queue.bytes());
}

void SC_SetPrinterBuffer(int16_t port, int64_t bytes) {
    sc::Port *p = sc::portAt(port);
    if (!p) return;
    p->bufferSetting = bytes > 0 ? bytes : 0;
}

void SC_SetPrinterTimeout(double seconds) {
    sc::timeoutSeconds = seconds >= 0.0 ? seconds : sc::kDefaultTimeoutSeconds;  // NaN too
}

void SC_SetPrinterSpool(int16_t port, const char *directory, int64_t bytes) {
    sc::Port *p = sc::portAt(port);
    if (!p) return;
    p->spoolDirectory = directory ? directory : "";
    p->spoolSetting = bytes < 0 ? -1 : bytes;
}

int16_t SC_PrinterStatus(int16_t port, double *seconds) {
    double waited = 0;
    int16_t state = SC_PRINTER_FAILED;
    if (sc::Port *p = sc::portAt(port)) {
        std::lock_guard<std::mutex> hold(p->lock);
        state = sc::stateOf(*p, &waited);
    }
    if (seconds) *seconds = waited;
    return state;
}

const char *SC_PrinterError(int16_t port) {
    thread_local std::string text;
    sc::Port *p = sc::portAt(port);
    if (!p) {
        text = "LPT" + std::to_string(port + 1) + ": no such printer port";
        return text.c_str();
    }
    std::lock_guard<std::mutex> hold(p->lock);
    text = p->sink || p->failed ? sc::errorText(*p) : p->probeError;
    return text.c_str();
}

void SC_AbandonPrinter(int16_t port) {
    if (sc::Port *p = sc::portAt(port)) {
        p->abandon.store(true);
    }
}

}  // extern "C"
