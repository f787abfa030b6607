// A printer port's job as the host's thread and the writer thread share it,
// and the writer thread, which hands the queue to the destination, waits out
// a stalled printer, and opens a destination that went away again.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "port_queue.h"
#include "port_sink.h"

namespace sc {

// The set-up commands that open a chart, sent again when a printer that
// went away is back.
constexpr size_t kMaxSetUp = 64;

// The printer's state as the writer sees it.
enum class Link { Open, Away, Failed };

struct Port {
    // --- The host's thread only ---
    bool jobOpen = false;
    uint64_t jobTarget = 0;  // hash of the destination name of the current or last job
    bool direct = false;     // the job's sink is written on the host's thread
    bool writerRunning = false;
    pthread_t writer{};
    void *writerStack = nullptr;
    size_t limit = 0;            // the queue's bytes for the open job
    int64_t bufferSetting = 0;   // from SC_SetPrinterBuffer; 0: environment or default
    std::string spoolDirectory;  // from SC_SetPrinterSpool; empty: $TMPDIR or /tmp
    int64_t spoolSetting = -1;   // from SC_SetPrinterSpool; negative: the default
    // A sink that SC_PrinterReady opened (a FIFO), held for the next chart on it.
    std::unique_ptr<Sink> held;
    // The last job went to a FIFO: until the next, the FIFO stays closed so
    // that its reader sees the chart end, and the status is that job's.
    bool fifoJobEnded = false;
    bool jobHeldOpen = false;  // the job's sink is one that SC_PrinterReady holds (a FIFO)
    struct PortCapture *capture = nullptr;
    int forcedStatus = -1;
    void *tapUser = nullptr;
    void (*tap)(void *, const uint8_t *, size_t) = nullptr;
    bool setUpDone = false;  // the job's set-up is recorded

    // --- Shared with the writer thread, under `lock` ---
    std::mutex lock;
    std::condition_variable changed;
    std::unique_ptr<Sink> sink;  // the writer's while it runs
    OutputQueue queue;
    uint8_t setUp[kMaxSetUp] = {};
    size_t setUpSize = 0;
    Link link = Link::Open;
    int deviceStatus = -1;          // the device's status byte while stalled, -1 unknown
    Clock::time_point lastProgress;  // the printer last took a byte (or bytes began to wait)
    bool finishing = false;  // the job is complete: the writer stops once the queue is empty
    bool stopNow = false;    // the job is given up: the writer stops at once
    bool writerDone = false;
    bool writerAsleep = false;   // waiting for bytes; the host wakes it
    bool writerNapping = false;  // after a write; woken only once a good part of a write waits
    // A byte of the current or last job was lost, how many, and why.
    bool failed = false;
    uint64_t lostBytes = 0;
    uint64_t lostBands = 0;
    double secondsPerBand = 0;  // of the open chart, for telling how much was lost
    std::string error;       // SC_PrinterError's text: why it failed, or why it is away
    std::string probeError;  // what the last SC_PrinterReady found, when no chart was open
    int16_t probeState = 0;  // SC_PRINTER_* that it found

    // --- Any thread, also a signal handler: the writer's every wait is short
    // enough that it sees this soon ---
    std::atomic<bool> abandon{false};
    std::atomic<bool> cancel{false};  // abandon, or the host gave the job up
};

// Starts the writer thread of `p`'s open job; false when it cannot be started.
bool startWriter(Port &p, int index);
// Joins it, once it has been told to stop (finishing or stopNow).
void joinWriter(Port &p);

// A host printing faster than the paper moves queues a band every few
// microseconds; waking the writer for each would cost more than the band.
// After a write the writer naps this long, and is woken sooner only once
// this many bytes wait; a band queued while it sleeps wakes it at once.
constexpr auto kWriterNap = std::chrono::milliseconds(2);
constexpr size_t kWakeBytes = 64 * 1024;

// A small ring wakes the writer when half full, so a band never waits out a nap.
inline bool worthWaking(const Port &p) { return p.queue.bytes() >= std::min(kWakeBytes, p.limit / 2); }

}  // namespace sc
