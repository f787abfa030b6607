// What the destinations have in common: naming the kind from the environment's
// text, the errors that mean "away, may come back", and the default finish.
#include "port_sink.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sc {

bool Sink::peerGone(short revents) const { return (revents & (POLLERR | POLLHUP)) != 0; }

bool Sink::finish(Clock::time_point, const std::atomic<bool> *, std::string *) {
    close();
    return true;
}

ssize_t writeSome(int fd, const uint8_t *data, size_t size, int nothingTaken) {
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) return n;
        if (n == 0) return -nothingTaken;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -errno;
    }
}

size_t bytesUnread(int fd) {
    int bytes = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

bool errorMeansAway(int error) {
    switch (error) {
    case ENOENT:  // a USB printer's node goes when it is switched off
    case ENODEV:
    case ENXIO:   // a FIFO nobody reads, a device without its printer
    case EIO:
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case ENOTCONN:
    case ESHUTDOWN:
        return true;
    default:
        return false;
    }
}

std::string reasonText(int error) { return std::strerror(error); }

std::string Sink::message(int error) const { return name_ + ": " + reasonText(error); }

bool waitReadable(int fd, int milliseconds) {
    if (fd < 0) return false;
    pollfd pf = {fd, POLLIN, 0};
    return poll(&pf, 1, milliseconds) > 0 && (pf.revents & POLLIN);
}

std::unique_ptr<Sink> makeSink(const std::string &destination) {
    if (destination.rfind("lp:", 0) == 0) return makeSpoolerSink(destination.substr(3));
    if (destination.rfind("tcp:", 0) == 0) return makeTcpSink(destination.substr(4));
    struct stat st;
    if (stat(destination.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) return makeDeviceSink(destination);
        if (S_ISFIFO(st.st_mode)) return makeFifoSink(destination);
        return makeFileSink(destination);
    }
    // A printer that is switched off has no node: a missing path under /dev
    // is a device to wait for, not a file to create, unless its folder is one
    // for everybody's files (/dev/shm, sticky like /tmp).
    if (destination.rfind("/dev/", 0) == 0) {
        const size_t slash = destination.rfind('/');
        const std::string folder = destination.substr(0, slash);
        if (!(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
            return makeDeviceSink(destination);
    }
    return makeFileSink(destination);
}

}  // namespace sc
