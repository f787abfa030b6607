// A FIFO as the printer: whoever reads it (`cat chart.fifo > chart.prn`, a
// print filter). SC_PrinterReady opens it without waiting and holds it for
// the next chart, so the reader sees no end of file before the chart; a
// reader that leaves is waited for, and the bytes it did not read go again.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "port_sink.h"
#include "printer_port.h"

namespace sc {

namespace {

class FifoSink final : public Sink {
public:
    explicit FifoSink(const std::string &path) : Sink(path) {}
    ~FifoSink() override { close(); }

    OpenResult open(const std::atomic<bool> *, std::string *why) override {
        if (holding(name())) return OpenResult::Open;
        close();
        struct stat st;
        if (stat(name().c_str(), &st) != 0) return away(errno, why);
        fd_ = ::open(name().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return away(errno, why);
        device_ = st.st_dev;
        inode_ = st.st_ino;
        return OpenResult::Open;
    }

    uint8_t probe(std::string *why) override {
        if (open(nullptr, why) == OpenResult::Open) return kStatusReady;
        return errorMeansAway(lastError_) ? kStatusTimeOut : kStatusIoError;  // nobody reading: no answer
    }

    bool reopens() const override { return true; }
    bool heldOpen() const override { return true; }

    ssize_t write(const uint8_t *data, size_t size) override { return writeSome(fd_, data, size, EPIPE); }

    int fd() const override { return fd_; }

    size_t unread() const override { return bytesUnread(fd_); }

    bool unreadKnownAfterLoss() const override { return true; }

    // POLLERR on the write end: every reader has gone.
    bool peerGone(short revents) const override { return (revents & POLLERR) != 0; }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The held end is still the FIFO at `path`, and someone reads it.
    bool holding(const std::string &path) const {
        if (fd_ < 0) return false;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) return false;
        pollfd pf = {fd_, 0, 0};
        return !(poll(&pf, 1, 0) > 0 && (pf.revents & POLLERR));
    }

private:
    OpenResult away(int error, std::string *why) {
        lastError_ = error;
        *why = error == ENXIO ? name() + ": nobody is reading the FIFO" : message(error);
        return errorMeansAway(error) ? OpenResult::Away : OpenResult::Failed;
    }

    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int lastError_ = 0;
};

}  // namespace

std::unique_ptr<Sink> makeFifoSink(const std::string &path) { return std::make_unique<FifoSink>(path); }

bool holdsFifo(const Sink &sink, const std::string &path) {
    const auto *fifo = dynamic_cast<const FifoSink *>(&sink);
    return fifo && fifo->holding(path);
}

}  // namespace sc
