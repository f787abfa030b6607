// Printers made of this machine's own parts, for the port's tests: a reader
// at the other end of a FIFO, and a network printer on the loopback address.
// Each can stop taking bytes, go away and come back as a real one does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sctest {

using Bytes = std::vector<uint8_t>;

// A reader on the other end of a FIFO, in a thread of the test, reading as
// `cat` does until every writer has gone. It reads only while `reading` is
// set, at most `bytesPerSecond` (0: as fast as it can), and closes the FIFO
// once it has `closeAfter` bytes.
class FifoReader {
public:
    FifoReader(const std::filesystem::path &fifo, bool reading, double bytesPerSecond = 0,
               size_t closeAfter = SIZE_MAX);
    ~FifoReader();
    FifoReader(const FifoReader &) = delete;
    FifoReader &operator=(const FifoReader &) = delete;

    // The bytes read up to the end of file (or what came within 20 s); the
    // FIFO is closed afterwards.
    Bytes finish();
    // True once the reader has closed its end (after closeAfter bytes, or the end of file).
    bool closed() const { return done_; }

    std::atomic<bool> reading;
    std::atomic<bool> endOfFile{false};  // every writer had gone

private:
    void run();

    int fd_ = -1;
    std::atomic<double> rate_;  // the rest is read at full speed once finish() is called
    size_t closeAfter_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::chrono::steady_clock::time_point> giveUpAt_{std::chrono::steady_clock::time_point::max()};
    Bytes bytes_;
    std::thread thread_;
};

// A network printer on 127.0.0.1, on a port the system picks. It keeps what
// each connection brought. With dropAfter set it drops the connection once
// that connection has brought so many bytes, then refuses connections for
// `refuseFor` before it listens on the same port again.
class TcpPrinter {
public:
    explicit TcpPrinter(bool ipv6 = false);
    ~TcpPrinter();
    TcpPrinter(const TcpPrinter &) = delete;
    TcpPrinter &operator=(const TcpPrinter &) = delete;

    int port() const { return port_.load(); }
    std::string destination() const {
        return std::string(ipv6_ ? "tcp:[::1]:" : "tcp:127.0.0.1:") + std::to_string(port_.load());
    }

    void dropAfter(size_t bytes, std::chrono::milliseconds refuseFor);
    // Stops reading (the connection stays), or reads again.
    void pause(bool paused) { paused_ = paused; }

    // The bytes of each connection so far, the open one last.
    std::vector<Bytes> connections();
    // Waits until `count` connections have ended; false after 20 s.
    bool awaitEnded(size_t count);

private:
    void run();
    bool listenAgain();

    bool ipv6_;
    int listenFd_ = -1;
    std::atomic<int> port_{0};  // chosen by the first listen, kept by the next ones
    std::atomic<size_t> dropAfter_{SIZE_MAX};
    std::chrono::milliseconds refuseFor_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> quit_{false};
    std::mutex lock_;
    std::vector<Bytes> connections_;
    size_t ended_ = 0;
    std::thread thread_;
};

// Checks what two printers got when the first went away in the middle of a
// chart and the second took over: the first a prefix of `expected`, the
// second the set-up again (the first `setUp` bytes) and the stream from the
// start of the record the first stopped in. `records` are the offsets where
// records start in `expected`.
std::string resumedWhole(const Bytes &first, const Bytes &second, const Bytes &expected, size_t setUp,
                         const std::vector<size_t> &records);

}  // namespace sctest
