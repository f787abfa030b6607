// A network printer as the printer: "tcp:HOST[:PORT]", the raw port of print
// servers (9100 unless named), IPv4, IPv6 ("[::1]:9100") or a name. The name
// is resolved once per chart, each connect has a time-out, keep-alive finds a
// peer that vanished, and what the peer sends back is read (and dropped) so
// that its closing is seen. A dropped connection is made again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // its tcp_info has the count of bytes acknowledged
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "port_sink.h"
#include "printer_port.h"

namespace sc {

namespace {

constexpr const char *kRawPort = "9100";
constexpr int kConnectMilliseconds = 5000;
constexpr int kSliceMilliseconds = 50;
constexpr int kKeepIdleSeconds = 30;  // then a probe every 10 s, given up after 3
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;
constexpr auto kEndOfJobWait = std::chrono::seconds(10);  // for the printer to close after the chart

class TcpSink final : public Sink {
public:
    TcpSink(const std::string &shown, const std::string &host, const std::string &port, bool badPort)
        : Sink(shown), host_(host), port_(port), badPort_(badPort) {}
    ~TcpSink() override { close(); }

    OpenResult open(const std::atomic<bool> *cancel, std::string *why) override {
        close();
        if (badPort_ || host_.empty()) {
            *why = name() + ": not a network address (tcp:HOST[:PORT], PORT 1 to 65535)";
            return OpenResult::Failed;
        }
        if (addresses_.empty()) {
            const OpenResult resolved = resolve(why);
            if (resolved != OpenResult::Open) return resolved;
        }
        int error = ECONNREFUSED;
        written_ = 0;
        for (const sockaddr_storage &address : addresses_) {
            error = connectTo(address, cancel);
            if (error == 0) return OpenResult::Open;
            if (error == ECANCELED) break;
        }
        *why = message(error);
        return errorMeansAway(error) || error == ECANCELED ? OpenResult::Away : OpenResult::Failed;
    }

    uint8_t probe(std::string *why) override {
        const OpenResult r = open(nullptr, why);
        close();
        if (r == OpenResult::Open) return kStatusReady;
        return r == OpenResult::Away ? kStatusTimeOut : kStatusIoError;
    }

    bool reopens() const override { return true; }

    ssize_t write(const uint8_t *data, size_t size) override {
        if (closedByPeer()) return -EPIPE;
        for (;;) {
            const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written_ += static_cast<uint64_t>(n);
                return n;
            }
            if (n == 0) return -EPIPE;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -errno;
        }
    }

    int fd() const override { return fd_; }

    // Sent and not yet acknowledged: what a dropped connection may have lost.
    // The count of bytes acknowledged outlives a reset connection.
    size_t unread() const override {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (fd_ < 0 || getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
        return written_ > info.tcpi_bytes_acked ? static_cast<size_t>(written_ - info.tcpi_bytes_acked) : 0;
    }

    bool unreadKnownAfterLoss() const override { return true; }

    // Every byte was acknowledged, but a printer's system acknowledges what
    // lands in its buffer: a raw job ends with our side shut, and the printer,
    // having read it all, closes its own. A reset instead, or a close before
    // the last byte was acknowledged, means it dropped the end. One that
    // neither closes nor resets for a while, or that the host stops waiting
    // for, has every byte.
    bool finish(Clock::time_point deadline, const std::atomic<bool> *cancel, std::string *why) override {
        if (fd_ < 0) return true;
        shutdown(fd_, SHUT_WR);
        const Clock::time_point until = std::min(deadline, Clock::now() + kEndOfJobWait);
        int error = 0;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || (cancel && cancel->load())) break;
            pollfd pf = {fd_, POLLIN, 0};
            if (poll(&pf, 1, static_cast<int>(std::min<long long>(left, kSliceMilliseconds))) <= 0) continue;
            char back[512];
            const ssize_t n = recv(fd_, back, sizeof back, MSG_DONTWAIT);
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) continue;
            if (n < 0) error = errno;
            else if (unread() > 0) error = ECONNRESET;
            break;
        }
        close();
        if (error == 0) return true;
        *why = message(error) + " before the printer had read the whole chart";
        return false;
    }

    bool peerGone(short revents) const override {
        return (revents & (POLLERR | POLLHUP)) != 0 || closedByPeer();
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    OpenResult resolve(std::string *why) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *found = nullptr;
        const int rc = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
        if (rc != 0) {
            *why = name() + ": " + (rc == EAI_SYSTEM ? reasonText(errno) : gai_strerror(rc));
            return rc == EAI_AGAIN ? OpenResult::Away : OpenResult::Failed;
        }
        for (const addrinfo *a = found; a; a = a->ai_next) {
            sockaddr_storage address{};
            std::memcpy(&address, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof address));
            addresses_.push_back(address);
        }
        freeaddrinfo(found);
        return OpenResult::Open;
    }

    // 0 once connected; else the errno, ECANCELED when cancelled.
    int connectTo(const sockaddr_storage &address, const std::atomic<bool> *cancel) {
        const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return errno;
        int error = 0;
        if (connect(fd_, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // In slices, so that a cancel is seen soon.
                pollfd pf = {fd_, POLLOUT, 0};
                int r = 0;
                for (int waited = 0; r == 0 && waited < kConnectMilliseconds; waited += kSliceMilliseconds) {
                    if (cancel && cancel->load()) break;
                    r = poll(&pf, 1, kSliceMilliseconds);
                    if (r < 0 && errno == EINTR) r = 0;
                }
                if (cancel && cancel->load()) {
                    error = ECANCELED;
                } else if (r == 0) {
                    error = ETIMEDOUT;
                } else if (r < 0) {
                    error = errno;
                } else {
                    socklen_t size = sizeof error;
                    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
                }
            }
        }
        if (error != 0) {
            close();
            return error;
        }
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
        setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
        return 0;
    }

    // Reads what the printer sent back; true when it closed its end.
    bool closedByPeer() const {
        if (fd_ < 0) return true;
        pollfd pf = {fd_, POLLIN | POLLRDHUP, 0};
        if (poll(&pf, 1, 0) <= 0) return false;
        if (pf.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        char back[512];
        for (;;) {
            const ssize_t n = recv(fd_, back, sizeof back, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }

    std::string host_, port_;
    bool badPort_;
    std::vector<sockaddr_storage> addresses_;
    int fd_ = -1;
    uint64_t written_ = 0;  // on this connection
};

}  // namespace

std::unique_ptr<Sink> makeTcpSink(const std::string &address) {
    std::string host = address, port = kRawPort;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return std::make_unique<TcpSink>(address, host, port, true);
        const std::string rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::make_unique<TcpSink>(address, host, port, true);
            port = rest.substr(1);
        }
    } else if (const size_t colon = host.find(':');
               colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        port = host.substr(colon + 1);  // one colon: HOST:PORT; more: a bare IPv6 address
        host = host.substr(0, colon);
    }
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    const bool badPort = !digits || std::stoi(port) < 1 || std::stoi(port) > 65535;
    if (badPort) return std::make_unique<TcpSink>(address, host, port, true);
    const std::string shown = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    return std::make_unique<TcpSink>(shown, host, port, false);
}

}  // namespace sc
