// A character device as the printer (/dev/usb/lp0, /dev/lp0, a serial line):
// opened non-blocking, so neither the open nor a busy printer holds a thread,
// its status read from the device, and opened again when it comes back after
// being switched off or unplugged. The memory devices (/dev/null, /dev/full)
// never block and are written on the host's thread.
#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "port_sink.h"
#include "printer_port.h"

namespace sc {

namespace {

constexpr unsigned kMemoryDevices = 1;  // the major number of /dev/null, /dev/zero, /dev/full

// The status register of a Linux printer device as a status byte: the device
// reports error and acknowledge active low. -1 for a device without one.
int statusOf(int fd) {
    int raw = 0;
    if (fd < 0 || ioctl(fd, LPGETSTATUS, &raw) != 0) return -1;
    return (raw & 0xF8) ^ (kStatusIoError | kStatusAcknowledge);
}

class DeviceSink final : public Sink {
public:
    explicit DeviceSink(const std::string &path) : Sink(path) {
        struct stat st;
        memory_ = stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kMemoryDevices;
    }
    ~DeviceSink() override { close(); }

    OpenResult open(const std::atomic<bool> *, std::string *why) override {
        fd_ = ::open(name().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (memory_ ? 0 : O_NONBLOCK));
        if (fd_ >= 0) return OpenResult::Open;
        *why = message(errno);
        return errorMeansAway(errno) ? OpenResult::Away : OpenResult::Failed;
    }

    uint8_t probe(std::string *why) override {
        const int fd = ::open(name().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *why = message(errno);
            return errorMeansAway(errno) ? kStatusTimeOut : kStatusIoError;
        }
        const int status = statusOf(fd);
        ::close(fd);
        if (status < 0) return kStatusReady;
        if (status & kStatusOutOfPaper) *why = name() + ": out of paper";
        else if (status & kStatusErrorMask) *why = name() + ": the printer reports an error";
        return static_cast<uint8_t>(status);
    }

    bool direct() const override { return memory_; }
    bool reopens() const override { return !memory_; }

    ssize_t write(const uint8_t *data, size_t size) override { return writeSome(fd_, data, size, EIO); }

    int fd() const override { return fd_; }
    int status() const override { return statusOf(fd_); }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool memory_ = false;
};

}  // namespace

std::unique_ptr<Sink> makeDeviceSink(const std::string &path) { return std::make_unique<DeviceSink>(path); }

}  // namespace sc
