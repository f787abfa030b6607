// The printer service of this platform: port n delivers its bytes to the
// destination named by the environment variable SC_LPT<n+1> (a file, a
// character device, a FIFO, "lp:[QUEUE]" for the spooler or "tcp:HOST[:PORT]"
// for a network printer), one chart per job, a record (a band) at a time,
// and reports a printer status byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sc {

// Printer status bits, with the meaning a parallel printer gives them.
constexpr uint8_t kStatusTimeOut = 0x01;
constexpr uint8_t kStatusIoError = 0x08;
constexpr uint8_t kStatusSelected = 0x10;
constexpr uint8_t kStatusOutOfPaper = 0x20;
constexpr uint8_t kStatusAcknowledge = 0x40;
constexpr uint8_t kStatusNotBusy = 0x80;
constexpr uint8_t kStatusErrorMask = kStatusTimeOut | kStatusIoError | kStatusOutOfPaper;
constexpr uint8_t kStatusReady = kStatusSelected | kStatusNotBusy;

// Room for the largest band of any mode (6 x 32767 + 15 bytes) with the
// chart's set-up and end, so that every band leaves as one record.
constexpr size_t kPortBufferBytes = 256 * 1024;

// Free room in the selected port's buffer; bytes are stored at `next`.
struct PortBuffer {
    uint8_t *next;
    uint8_t *end;
};
// Hidden, as the library's other globals are (chart_internal.h).
extern __attribute__((visibility("hidden"))) PortBuffer portOut;

// From here on bytes go to `port`. Bytes buffered for another port are
// delivered to that port first.
void portSelect(int16_t port);

// Hands the buffered bytes to the destination as one record and empties the
// buffer; the first bytes of a job open its destination. Never waits for
// the printer.
void portDrain();

inline void portPutByte(uint8_t b) {
    if (portOut.next == portOut.end) portDrain();
    *portOut.next++ = b;
}

// Room for `bytes` (at most kPortBufferBytes) consecutive bytes at portOut.next;
// the caller stores them and advances portOut.next past them.
inline uint8_t *portReserve(size_t bytes) {
    if (static_cast<size_t>(portOut.end - portOut.next) < bytes) portDrain();
    return portOut.next;
}

// The bytes so far are the chart's set-up: they open the job (and its
// destination) at once, and go to the printer again whenever it comes back
// after it went away.
void portSetUp();

// Hands over everything buffered now as one band: it leaves for the printer.
void portFlush();

// Flushes, waits until every byte is delivered (or the destination took none
// for the time limit, or the host abandoned it) and closes the destination:
// the chart is complete. A spooler job is handed over and its exit status checked.
void portEndJob();

// The status byte of `port`, read without sending anything. A write that
// failed in the current or last job on the port sets kStatusIoError.
uint8_t portStatus(int16_t port);

// --- Test hooks ---

// Bytes of a captured port, the jobs ended and the flushes made.
struct PortCapture {
    std::vector<uint8_t> bytes;
    int jobs = 0;
    int flushes = 0;
};

// While set, jobs on `port` go into `capture` instead of the destination;
// null ends the capture.
void portCapture(int16_t port, PortCapture *capture);

// Makes portStatus(port) report `status`; -1 reads the destination again.
void portForceStatus(int16_t port, int status);

// What the open job on `port` holds: bytes in the ring's memory (heads and
// padding included) and in the spool file.
struct PortUse {
    uint64_t inMemory = 0;
    uint64_t spooled = 0;
};
PortUse portUse(int16_t port);

// How long bytes wait before the printer counts as stalled; negative: the default.
void portStallSeconds(double seconds);

}  // namespace sc
