// A printer port's destination behind one interface: a file, a character
// device, a FIFO, the spooler, a network printer, or a test's capture. The
// port opens it, writes to it without blocking and closes it; the sink says
// what its destination did, in errno terms.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace sc {

using Clock = std::chrono::steady_clock;

// What opening a destination came to.
enum class OpenResult {
    Open,
    Away,    // not there now (no reader, refused, unplugged): trying later may help
    Failed,  // cannot be used (no such folder, permission, no spooler, unknown host)
};

class Sink {
public:
    explicit Sink(std::string name) : name_(std::move(name)) {}
    virtual ~Sink() = default;
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    // The destination as messages name it ("/dev/usb/lp0", "printer.lab:9100").
    const std::string &name() const { return name_; }
    // "name: text of errno `error`".
    std::string message(int error) const;

    // Opens the destination for a chart, waiting for nothing but a network
    // connection's time-out (cut short once `cancel` is set, when given). On
    // failure `why` holds the message: "/dev/usb/lp0: No such file or directory".
    virtual OpenResult open(const std::atomic<bool> *cancel, std::string *why) = 0;

    // Tests the destination without sending anything, for SC_PrinterReady:
    // a printer status byte (kStatus* bits), with the reason when it is not ready.
    virtual uint8_t probe(std::string *why) = 0;

    // Written on the host's thread as bytes come: the destination never keeps
    // a writer waiting (a regular file, /dev/null, a capture).
    virtual bool direct() const { return false; }

    // Opened again at intervals after it went away mid-chart.
    virtual bool reopens() const { return false; }

    // Writes a part of `data` without blocking: the count written, 0 when the
    // destination takes nothing now, or -errno.
    virtual ssize_t write(const uint8_t *data, size_t size) = 0;

    // The descriptor to wait on for room; -1 while closed.
    virtual int fd() const = 0;

    // Bytes written that the other end has not taken yet (a pipe's reader, a
    // connection's peer): kept, so that they can be sent again if it goes.
    virtual size_t unread() const { return 0; }

    // unread() still counts after the other end went away (a pipe keeps its
    // bytes while it is open, a connection its count of bytes acknowledged).
    virtual bool unreadKnownAfterLoss() const { return false; }

    // True when poll's `revents` on fd() say the other end has gone.
    virtual bool peerGone(short revents) const;

    // The device's own status byte where it reports one, else -1.
    virtual int status() const { return -1; }

    // Ends a job whose every byte was taken: a spooler's exit status is
    // checked, for the time limit at most; a network printer is given time to
    // close, cut short once `cancel` is set. False, with the reason, when the
    // job failed after all.
    virtual bool finish(Clock::time_point deadline, const std::atomic<bool> *cancel, std::string *why);

    // Closes at once; a spooler is killed and reaped.
    virtual void close() = 0;

    // Closes the descriptors only, in a forked child: the spooler is the parent's.
    virtual void disown() { close(); }

    // SC_PrinterReady keeps it open for the next chart (a FIFO's reader
    // would otherwise see an end of file before the chart).
    virtual bool heldOpen() const { return false; }

private:
    std::string name_;
};

// True for the errors of a destination that went away and may come back
// (unplugged, switched off, the reader or the connection gone).
bool errorMeansAway(int error);

// The text of errno `error`.
std::string reasonText(int error);

// One write to a non-blocking descriptor: the bytes taken, 0 when it takes
// none now, or -errno (-nothingTaken for a write that returns 0).
ssize_t writeSome(int fd, const uint8_t *data, size_t size, int nothingTaken);

// Bytes written into a pipe or FIFO that its reader has not read yet.
size_t bytesUnread(int fd);

// The sink for a destination as the environment names it: "lp:[QUEUE]",
// "tcp:HOST[:PORT]", a device (a character device, or any path under
// /dev/), a FIFO, else a file.
std::unique_ptr<Sink> makeSink(const std::string &destination);

// The kinds, for makeSink and the tests.
std::unique_ptr<Sink> makeFileSink(const std::string &path);
std::unique_ptr<Sink> makeDeviceSink(const std::string &path);
std::unique_ptr<Sink> makeFifoSink(const std::string &path);
std::unique_ptr<Sink> makeSpoolerSink(const std::string &queue);
std::unique_ptr<Sink> makeTcpSink(const std::string &address);
std::unique_ptr<Sink> makeCaptureSink(struct PortCapture *capture);

// True when `sink` is a FIFO sink that holds the FIFO now at `path` open:
// a chart on it takes the held end, so its reader sees no end of file.
bool holdsFifo(const Sink &sink, const std::string &path);

// Waits up to `milliseconds` for `fd` to be readable; false when it is not.
bool waitReadable(int fd, int milliseconds);

}  // namespace sc
