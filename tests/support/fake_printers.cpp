// The fake printers of fake_printers.h.
#include "fake_printers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace sctest {

using Clock = std::chrono::steady_clock;

// The thread starts in the constructor's body, when every member is initialised. It alone closes
// the FIFO, and it sets done_ last, so closed() turns true only after the descriptor is gone.
FifoReader::FifoReader(const std::filesystem::path &fifo, bool reading, double bytesPerSecond, size_t closeAfter)
    : reading(reading), rate_(bytesPerSecond), closeAfter_(closeAfter) {
    fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // does not wait for a writer
    thread_ = std::thread([this] {
        run();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        done_ = true;
    });
}

// The thread uses the members, so it must end before they are destroyed. After finish() there is
// nothing left to join.
FifoReader::~FifoReader() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
}

// Sets the deadline and lifts the rate limit before it lets a paused reader go on, so the rest is
// read at full speed. bytes_ has no lock: it is copied only after the join, when the thread can no
// longer add to it.
Bytes FifoReader::finish() {
    giveUpAt_ = Clock::now() + std::chrono::seconds(20);
    rate_ = 0;
    reading = true;
    if (thread_.joinable()) thread_.join();
    return bytes_;
}

void FifoReader::run() {
    uint8_t chunk[4096];
    while (!quit_ && Clock::now() < giveUpAt_.load()) {
        // While paused nothing is taken from the FIFO, so it can fill up and hold the writer back.
        // The short sleep lets the loop notice quit_ and the deadline.
        if (!reading || fd_ < 0) {
            usleep(1000);
            continue;
        }
        pollfd pf = {fd_, POLLIN, 0};
        if (poll(&pf, 1, 10) <= 0) continue;
        // POLLHUP comes only once a writer has been and every writer has gone.
        // A slow reader takes little at a time, so that it paces itself in short naps.
        const double rate = rate_;
        // A twentieth of a second's worth per read, but at least one byte: 2000 bytes per second
        // means reads of up to 100 bytes, each full one followed by a 50 ms nap.
        const size_t pace = rate > 0 ? std::max<size_t>(1, static_cast<size_t>(rate / 20)) : sizeof chunk;
        // Never reads past closeAfter_: with 5000, a full first chunk of 4096 leaves 904. The
        // inner min keeps the unsigned subtraction from wrapping.
        const size_t want = std::min({sizeof chunk, pace, closeAfter_ - std::min(closeAfter_, bytes_.size())});
        const ssize_t n = read(fd_, chunk, want);
        if (n == 0) endOfFile = true;
        if (n == 0 || (n < 0 && errno != EAGAIN)) return;
        if (n < 0) continue;
        bytes_.insert(bytes_.end(), chunk, chunk + n);
        // Leaves endOfFile unset, which tells this early close from writers that have gone.
        if (bytes_.size() >= closeAfter_) return;
        if (rate > 0) usleep(static_cast<useconds_t>(1e6 * static_cast<double>(n) / rate));
    }
}

// Listens before the thread starts, so a successful listen has set port() by the time the
// constructor returns. From then on only the thread touches listenFd_ until the destructor has
// joined it.
TcpPrinter::TcpPrinter(bool ipv6) : ipv6_(ipv6) {
    listenAgain();
    thread_ = std::thread([this] { run(); });
}

TcpPrinter::~TcpPrinter() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

// A small receive buffer, so that what the printer acknowledged and what it
// read stay close, as with a printer's own small buffer.
bool TcpPrinter::listenAgain() {
    listenFd_ = socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1, small = 4096;
    // Without this, a connection dropped a moment ago could keep the port busy and make the next
    // bind to it fail.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before listen, because accepted connections inherit the size from the listening socket.
    setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (ipv6_) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<uint16_t>(port_.load()));
        size = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<uint16_t>(port_.load()));
        size = sizeof *a;
    }
    // A failure leaves listenFd_ at -1, which makes run() try again on a later pass.
    if (bind(listenFd_, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(listenFd_, 4) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &size);
    // The first bind asks for port 0 and the system picks one. Keeping that number lets a client
    // find the printer again after a drop.
    if (port_.load() == 0)
        port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    return true;
}

// run() reads both values under the same lock, so it sees them as a pair. The limit counts what
// the connection has brought in total, including bytes from before this call.
void TcpPrinter::dropAfter(size_t bytes, std::chrono::milliseconds refuseFor) {
    std::lock_guard<std::mutex> hold(lock_);
    refuseFor_ = refuseFor;
    dropAfter_ = bytes;
}

std::vector<Bytes> TcpPrinter::connections() {
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
}

bool TcpPrinter::awaitEnded(size_t count) {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        {
            // Held only for the check, since run() needs the lock to count an ended connection.
            std::lock_guard<std::mutex> hold(lock_);
            if (ended_ >= count) return true;
        }
        usleep(1000);
    }
    return false;
}

void TcpPrinter::run() {
    int connection = -1;
    Clock::time_point listenAt{};
    uint8_t chunk[4096];
    while (!quit_) {
        if (listenFd_ < 0 && Clock::now() >= listenAt) listenAgain();
        // poll skips negative descriptors. A paused connection therefore stays open with its bytes
        // waiting in the kernel, and a printer that is not listening can still serve the loop.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {paused_ ? -1 : connection, POLLIN, 0}};
        if (poll(fds, 2, 10) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int accepted = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0 && connection >= 0) {
                // A connection turned away here gets no entry in connections_ and does not count
                // in ended_.
                close(accepted);  // one job at a time, as a raw port takes them
            } else if (accepted >= 0) {
                connection = accepted;
                std::lock_guard<std::mutex> hold(lock_);
                connections_.emplace_back();
            }
        }
        // A connection accepted in this pass was not yet in fds, so it is first read after the
        // next poll.
        if (connection < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::unique_lock<std::mutex> hold(lock_);
        Bytes &got = connections_.back();
        // Becomes 0 when the connection already has its limit; the read is then skipped and the
        // drop follows below.
        const size_t want = std::min(sizeof chunk, dropAfter_ - std::min(dropAfter_.load(), got.size()));
        const ssize_t n = want > 0 ? read(connection, chunk, want) : 0;
        if (n > 0) got.insert(got.end(), chunk, chunk + n);
        const bool drop = got.size() >= dropAfter_;
        if (n > 0 && !drop) continue;
        if (n < 0 && errno == EAGAIN) continue;
        // The peer is done, or the printer drops it: switched off, reset by its server.
        close(connection);
        connection = -1;
        ++ended_;
        if (drop) {
            // A drop happens once per dropAfter() call. Closing the listening socket makes the
            // system refuse connections until listenAt has passed.
            dropAfter_ = SIZE_MAX;
            close(listenFd_);
            listenFd_ = -1;
            listenAt = Clock::now() + refuseFor_;
        }
    }
    if (connection >= 0) close(connection);
}

// Returns an empty string when all is as expected. For example, with setUp 10, records at 10, 50
// and 90 and a first printer that stopped after 60 bytes, the second must get bytes 0 to 9 and
// then everything from 50.
std::string resumedWhole(const Bytes &first, const Bytes &second, const Bytes &expected, size_t setUp,
                         const std::vector<size_t> &records) {
    if (first.size() > expected.size() || !std::equal(first.begin(), first.end(), expected.begin()))
        return "the first printer's " + std::to_string(first.size()) + " bytes are not the stream's beginning";
    // The record the first printer was in the middle of, or the next.
    size_t from = 0;
    // The last match wins, so records must be in ascending order. With no match from stays 0, and
    // the whole stream is expected, which already contains the set-up.
    for (size_t r : records)
        if (r <= first.size()) from = r;
    Bytes want;
    if (from > 0) want.assign(expected.begin(), expected.begin() + static_cast<long>(setUp));
    want.insert(want.end(), expected.begin() + static_cast<long>(from), expected.end());
    if (second == want) return "";
    // If one stream is merely the beginning of the other, this is the length of the shorter.
    const size_t at = static_cast<size_t>(
        std::mismatch(second.begin(), second.end(), want.begin(), want.end()).first - second.begin());
    return "the second printer got " + std::to_string(second.size()) + " bytes, not the set-up and the " +
           std::to_string(expected.size() - from) + " bytes from offset " + std::to_string(from) +
           " (the first stopped at " + std::to_string(first.size()) + "); they differ from byte " +
           std::to_string(at);
}

}  // namespace sctest
