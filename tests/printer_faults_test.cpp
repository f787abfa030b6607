// The port against printers that fail the way real ones do: a reader that
// stops for a while, one that goes and another that comes, a network
// printer that drops its connection and refuses for a while, one that never
// comes back, a spool that fills; and the messages for destinations that
// cannot be used at all.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "chart_fixture.h"
#include "fake_printers.h"
#include "stream_decoder.h"

using namespace sctest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSetUp = 9;     // the reset that opens a chart
constexpr size_t kEnd = 10;      // the reset and form feed that end it
constexpr size_t kBand = 29391;  // 24 pins high resolution, 13.6 in: 6 x 4896 + 15

// Two seconds of chart at 100 samples a second: 15 bands, more than a pipe
// or a socket holds.
void runChart() {
    int16_t status;
    SC_Init(0, 24, 1, 1.0, 13.6, 1.0, &status);
    ASSERT_EQ(status, SC_OK);
    SC_Window *w = SC_AddTraceWindow(0.5, 12.0, -1.0, 1.0, SC_TRACE_BORDER, &status);
    for (int i = 0; i < 200; ++i) {
        SC_Trace(w, std::sin(i * 0.05), &status);
        SC_Update();
        SC_AdvanceTime(0.01);
    }
}

Bytes expectedStream() {
    resetLibrary();
    sc::PortCapture capture;
    sc::portCapture(0, &capture);
    runChart();
    SC_Close();
    sc::portCapture(0, nullptr);
    resetLibrary();
    return capture.bytes;
}

// Where each record (the set-up, each band, the end) starts.
std::vector<size_t> recordStarts(const Bytes &stream) {
    std::vector<size_t> starts = {0};
    for (size_t at = kSetUp; at + kEnd <= stream.size(); at += kBand) starts.push_back(at);
    return starts;
}

size_t recordStartOf(const std::vector<size_t> &starts, size_t offset) {
    size_t from = 0;
    for (size_t r : starts)
        if (r <= offset) from = r;
    return from;
}

// Waits until `done`, for 20 s at most.
bool eventually(const std::function<bool()> &done) {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > until) return false;
        usleep(1000);
    }
    return true;
}

size_t spoolFilesOpen() {
    size_t n = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored).string().find("stripchart-spool") != std::string::npos) ++n;
    }
    return n;
}

// Disk blocks the open spool file holds, in bytes; -1 when none is open.
long long spoolDiskBytes() {
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored).string().find("stripchart-spool") == std::string::npos) continue;
        struct stat st;
        if (stat(entry.path().c_str(), &st) == 0) return static_cast<long long>(st.st_blocks) * 512;
    }
    return -1;
}

size_t openFiles() { return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {})); }

std::string errorNow() { return SC_PrinterError(0); }

int16_t stateNow() { return SC_PrinterStatus(0, nullptr); }

// A listening socket on a free loopback port, made the chart's printer; the
// test accepts and serves its connections itself, with a receive buffer of
// `buffer` bytes (0: the system's). -1 if it cannot be made.
int loopbackPrinter(int buffer = 0) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0) return -1;
    // Before listen(): connections take their window from the listener's buffer.
    if (buffer > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return -1;
    setenv("SC_LPT1", ("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
    return listener;
}

std::string secondsOfBands(size_t bands) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s of chart", static_cast<double>(bands) * 24.0 / 180.0);
    return text;
}

// Another thread that reads the printer's state all along, as a live view
// does; under ThreadSanitizer, a state read without its lock shows.
class StateWatcher {
public:
    StateWatcher()
        : thread_([this] {
              while (!quit_) {
                  double seconds;
                  states_ |= 1u << SC_PrinterStatus(0, &seconds);
                  texts_ += SC_PrinterError(0)[0] != '\0';
                  usleep(200);
              }
          }) {}
    ~StateWatcher() { stop(); }
    // How many times it read a reason.
    long reasons() const { return texts_; }
    // The states seen, one bit each.
    unsigned stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
        return states_;
    }

private:
    std::atomic<bool> quit_{false};
    std::atomic<unsigned> states_{0};
    std::atomic<long> texts_{0};
    std::thread thread_;
};

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        resetLibrary();
        char pattern[] = "/tmp/sc-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directories(dir / "spool");
        SC_SetPrinterSpool(0, (dir / "spool").c_str(), -1);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        SC_SetPrinterTimeout(20);  // printers that come back get the time to
        sc::portStallSeconds(0.05);
        expected = expectedStream();
        starts = recordStarts(expected);
        ASSERT_EQ((expected.size() - kSetUp - kEnd) % kBand, 0u);
    }
    void TearDown() override {
        resetLibrary();
        SC_SetPrinterTimeout(-1);
        SC_SetPrinterBuffer(0, 0);
        SC_SetPrinterSpool(0, nullptr, -1);
        sc::portStallSeconds(-1);
        unsetenv("SC_LPT1");
        setenv("PATH", savedPath.c_str(), 1);
        fs::remove_all(dir);
    }

    fs::path makeFifo() {
        const fs::path fifo = dir / "printer.fifo";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        setenv("SC_LPT1", fifo.c_str(), 1);
        return fifo;
    }

    fs::path dir;
    std::string savedPath;
    Bytes expected;
    std::vector<size_t> starts;
};

TEST_F(Faults, ReaderThatStopsForAWhileGetsEverythingInOrder) {
    SC_SetPrinterBuffer(0, 64 * 1024);
    FifoReader reader(makeFifo(), false);
    ASSERT_EQ(SC_PrinterReady(0), 1);
    runChart();  // returns although nobody reads
    double waited = 0;
    ASSERT_TRUE(eventually([&] { return SC_PrinterStatus(0, &waited) == SC_PRINTER_STALLED; }));
    EXPECT_GT(waited, 0.0);
    EXPECT_EQ(errorNow(), "") << "a stall is no error";
    EXPECT_GT(sc::portUse(0).spooled, 0u);
    EXPECT_LE(sc::portUse(0).inMemory, 64 * 1024u);
    EXPECT_EQ(spoolFilesOpen(), 1u);
    EXPECT_TRUE(fs::is_empty(dir / "spool"));
    EXPECT_GT(spoolDiskBytes(), 64 * 1024);
    reader.reading = true;
    ASSERT_TRUE(eventually([] { return SC_PrinterPending(0) == 0; }));
    EXPECT_EQ(stateNow(), SC_PRINTER_READY);
    EXPECT_LE(spoolDiskBytes(), 16 * 1024) << "the spool's disk space is given back as the printer takes it";
    SC_Close();
    EXPECT_EQ(spoolFilesOpen(), 0u) << "the spool file outlived the chart";
    const Bytes got = reader.finish();
    EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
    EXPECT_EQ(SC_PrinterReady(0), 1);
    EXPECT_EQ(errorNow(), "");
}

TEST_F(Faults, ReaderThatGoesAndOneThatComesLaterGetTheChartWhole) {
    const fs::path fifo = makeFifo();
    FifoReader first(fifo, true, 0, starts[4] + 1234);
    ASSERT_EQ(SC_PrinterReady(0), 1);
    StateWatcher watcher;
    runChart();
    ASSERT_TRUE(eventually([] { return stateNow() == SC_PRINTER_DISCONNECTED; }));
    EXPECT_EQ(errorNow().rfind(fifo.string() + ": ", 0), 0u) << errorNow();
    usleep(300000);  // away for a while
    FifoReader second(fifo, true);
    SC_Close();
    EXPECT_TRUE(watcher.stop() & (1u << SC_PRINTER_DISCONNECTED)) << "another thread saw the printer away";
    EXPECT_GT(watcher.reasons(), 0) << "and read why";
    const Bytes got1 = first.finish(), got2 = second.finish();
    EXPECT_EQ(resumedWhole(got1, got2, expected, kSetUp, starts), "");
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

TEST_F(Faults, NetworkPrinterThatDropsTheConnectionAndRefusesForAWhile) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        TcpPrinter printer(ipv6);
        setenv("SC_LPT1", printer.destination().c_str(), 1);
        ASSERT_EQ(SC_PrinterReady(0), 1);
        printer.dropAfter(starts[4] + 1000, std::chrono::milliseconds(500));
        runChart();
        bool refused = false;
        ASSERT_TRUE(eventually([&] {
            refused = refused || errorNow().find("Connection refused") != std::string::npos;
            return refused && stateNow() == SC_PRINTER_DISCONNECTED;
        }));
        EXPECT_EQ(errorNow().rfind(printer.destination().substr(4) + ": ", 0), 0u) << errorNow();
        SC_Close();
        EXPECT_EQ(SC_PrinterReady(0), 1) << SC_PrinterError(0);
        std::vector<Bytes> jobs;
        for (const Bytes &c : printer.connections())
            if (!c.empty()) jobs.push_back(c);  // SC_PrinterReady's own connection sends nothing
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_EQ(resumedWhole(jobs[0], jobs[1], expected, kSetUp, starts), "");
    }
}

TEST_F(Faults, NetworkPrinterThatWorksGetsTheStreamAsIs) {
    TcpPrinter printer;
    setenv("SC_LPT1", ("tcp:localhost:" + std::to_string(printer.port())).c_str(), 1);
    runChart();
    SC_Close();
    ASSERT_TRUE(printer.awaitEnded(1));
    ASSERT_EQ(printer.connections().size(), 1u);
    EXPECT_TRUE(printer.connections()[0] == expected);
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

// A print server with the system's usual buffers that drops the connection
// with the chart's end unread in them: every byte was acknowledged, and still
// the chart is not whole. A small chart, that the buffers hold whole.
TEST_F(Faults, NetworkPrinterThatDropsTheEndUnreadIsNotAChartDelivered) {
    const auto smallChart = [] {
        int16_t status;
        SC_Init(0, 24, 0, 1.0, 4.0, 1.0, &status);
        SC_Window *w = SC_AddTraceWindow(0.5, 3.0, -1.0, 1.0, SC_TRACE_BORDER, &status);
        for (int i = 0; i < 200; ++i) {
            SC_Trace(w, std::sin(i * 0.05), &status);
            SC_Update();
            SC_AdvanceTime(0.005);
        }
    };
    sc::PortCapture capture;
    sc::portCapture(0, &capture);
    smallChart();
    SC_Close();
    sc::portCapture(0, nullptr);
    const size_t whole = capture.bytes.size();
    ASSERT_LT(whole, 20000u);

    const int listener = loopbackPrinter();
    ASSERT_GE(listener, 0);
    std::atomic<bool> read{false};
    std::atomic<size_t> got{0};
    std::thread server([&] {
        const int c = accept(listener, nullptr, nullptr);
        while (!read) usleep(1000);  // meanwhile the chart waits in its buffers
        char chunk[4096];
        while (got < whole - 100) {
            const ssize_t n = recv(c, chunk, std::min(sizeof chunk, whole - 100 - got), 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(c);  // with bytes unread: a reset
    });
    smallChart();
    std::thread reads([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        read = true;
    });
    SC_Close();
    reads.join();
    server.join();
    EXPECT_EQ(got, whole - 100);
    EXPECT_EQ(stateNow(), SC_PRINTER_FAILED) << "a chart whose last 100 bytes were dropped counts as delivered";
    EXPECT_EQ(errorNow().rfind("127.0.0.1:", 0), 0u) << errorNow();
    EXPECT_NE(errorNow().find("before the printer had read the whole chart"), std::string::npos) << errorNow();
    EXPECT_EQ(SC_PrinterReady(0), 0);
    close(listener);
}

// A printer that reads the whole job and keeps its end of the connection
// open: SC_Close waits for it to close only until the host gives up waiting.
TEST_F(Faults, NetworkPrinterThatKeepsTheConnectionOpenIsLeftOnAbandon) {
    const int listener = loopbackPrinter();
    ASSERT_GE(listener, 0);
    std::atomic<bool> quit{false};
    Bytes got;
    std::thread server([&] {
        const int c = accept(listener, nullptr, nullptr);
        uint8_t chunk[65536];
        for (ssize_t n; (n = recv(c, chunk, sizeof chunk, 0)) > 0;) got.insert(got.end(), chunk, chunk + n);
        while (!quit) usleep(1000);
        close(c);
    });
    std::thread abandon([] {
        usleep(1500000);
        SC_AbandonPrinter(0);
    });
    runChart();
    const Clock::time_point start = Clock::now();
    SC_Close();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    abandon.join();
    quit = true;
    server.join();
    close(listener);
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(got == expected) << got.size() << " bytes";
}

// A print server that takes every connection and drops it at once (busy with
// another job, or broken): connecting is no progress. It is tried at growing
// intervals, not as fast as it answers, and SC_Close gives it up in time.
TEST_F(Faults, NetworkPrinterThatDropsEveryConnectionIsGivenUpInTime) {
    const int listener = loopbackPrinter(4096);  // a printer's own small buffer
    ASSERT_GE(listener, 0);
    std::atomic<bool> quit{false};
    std::atomic<long> connections{0};
    std::thread server([&] {
        while (!quit) {
            pollfd pf = {listener, POLLIN, 0};
            if (poll(&pf, 1, 10) <= 0) continue;
            const int c = accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            ++connections;
            char some[16];
            recv(c, some, sizeof some, 0);
            const linger reset = {1, 0};
            setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(c);
        }
    });
    // Should the close wait for ever, the test ends it and fails.
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !quit; ++i) usleep(100000);
        SC_AbandonPrinter(0);
    });
    SC_SetPrinterTimeout(1.0);
    const Clock::time_point start = Clock::now();
    runChart();
    SC_Close();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    quit = true;
    watchdog.join();
    server.join();
    close(listener);
    EXPECT_LT(seconds, 15.0) << "the close waited on a printer that never took a band";
    EXPECT_LT(connections.load(), 40) << "connections made in " << seconds << " s";
    EXPECT_EQ(stateNow(), SC_PRINTER_FAILED);
    EXPECT_NE(errorNow().find(" not printed"), std::string::npos) << errorNow();
}

// A serial printer on a pseudo-terminal that is switched off mid-chart: its
// device fails with EIO and its node goes; the chart waits for it, and
// SC_Close gives it up after the time limit. The chart names the terminal by
// a link that goes with it: the freed /dev/pts number may be handed to another
// test's terminal at once, which a reopen by that number would write into.
TEST_F(Faults, DeviceThatIsSwitchedOffIsWaitedForThenGivenUp) {
    SC_SetPrinterTimeout(0.3);
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // the bytes pass as they are
    tcsetattr(slave, TCSANOW, &raw);
    // Held open while the printer is on: with no terminal side open (between
    // SC_PrinterReady's probe and the chart's open) the master reads EIO.
    const fs::path device = dir / "ttyPRINTER";
    fs::create_symlink(name, device);
    setenv("SC_LPT1", device.c_str(), 1);
    ASSERT_EQ(SC_PrinterReady(0), 1) << errorNow();
    Bytes got;
    std::thread printer([&] {
        uint8_t chunk[4096];
        while (got.size() < starts[3]) {
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
        close(slave);
        fs::remove(device);  // unplugged: the node goes
        close(master);      // switched off
    });
    runChart();
    printer.join();
    ASSERT_GE(got.size(), starts[3]) << "the printer read the chart until it was switched off";
    ASSERT_TRUE(eventually([] { return stateNow() == SC_PRINTER_DISCONNECTED; })) << stateNow() << " " << errorNow();
    EXPECT_EQ(errorNow().rfind(device.string() + ": ", 0), 0u) << errorNow();
    SC_Close();
    EXPECT_EQ(stateNow(), SC_PRINTER_FAILED);
    EXPECT_NE(errorNow().find("; given up after 0.3 s; "), std::string::npos) << errorNow();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "the printer got the chart's beginning";
}

TEST_F(Faults, ReaderThatNeverComesBackIsGivenUpAtCloseAndTheLossIsTold) {
    SC_SetPrinterTimeout(0.3);
    const fs::path fifo = makeFifo();
    const size_t files = openFiles();
    FifoReader reader(fifo, true, 0, starts[3] + 10);
    runChart();
    SC_Close();
    const Bytes got = reader.finish();
    const size_t from = recordStartOf(starts, got.size());
    const size_t bands = (expected.size() - kEnd - from) / kBand;
    EXPECT_EQ(stateNow(), SC_PRINTER_FAILED);
    EXPECT_EQ(SC_PrinterReady(0), 0);
    EXPECT_EQ(errorNow(), fifo.string() + ": nobody is reading the FIFO; given up after 0.3 s; " +
                              std::to_string(expected.size() - from) + " bytes (" + secondsOfBands(bands) +
                              ") not printed");
    EXPECT_EQ(spoolFilesOpen(), 0u);
    EXPECT_EQ(openFiles(), files);
}

TEST_F(Faults, SpoolThatFillsEndsThePrintedChartAndSaysHowMuchIsLost) {
    SC_SetPrinterBuffer(0, 64 * 1024);
    SC_SetPrinterSpool(0, (dir / "spool").c_str(), 100000);
    const fs::path fifo = makeFifo();
    FifoReader reader(fifo, false);
    runChart();  // never waits, whatever does not fit is lost
    reader.reading = true;
    SC_Close();
    const Bytes got = reader.finish();
    ASSERT_LT(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin())) << "what was printed is the chart's beginning";
    EXPECT_EQ(recordStartOf(starts, got.size()), got.size()) << "whole bands only";
    const size_t bands = (expected.size() - kEnd - got.size()) / kBand;
    EXPECT_EQ(errorNow(), fifo.string() + ": the spool is full (100000 bytes); " +
                              std::to_string(expected.size() - got.size()) + " bytes (" + secondsOfBands(bands) +
                              ") not printed");
}

TEST_F(Faults, AbandonEndsACloseThatWaitsForAStalledPrinter) {
    SC_SetPrinterTimeout(INFINITY);
    FifoReader reader(makeFifo(), false);
    runChart();
    std::thread helper([] {
        usleep(200000);
        SC_AbandonPrinter(0);
    });
    SC_Close();  // returns once abandoned
    helper.join();
    EXPECT_EQ(stateNow(), SC_PRINTER_FAILED);
    EXPECT_NE(errorNow().find(": abandoned; "), std::string::npos) << errorNow();
    EXPECT_NE(errorNow().find(" not printed"), std::string::npos) << errorNow();
    EXPECT_EQ(SC_PrinterPending(0), 0);
    EXPECT_EQ(spoolFilesOpen(), 0u);
    reader.reading = true;
    reader.finish();
    // The next chart on the port is not abandoned.
    setenv("SC_LPT1", (dir / "next.prn").c_str(), 1);
    runChart();
    SC_Close();
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

// --- Destinations that cannot be used ---

// A stand-in spooler: `lp` reads its job, `lpstat` knows the queue "office".
void installSpooler(const fs::path &dir) {
    std::ofstream(dir / "lp") << "#!/bin/sh\ncat > /dev/null\n";
    std::ofstream(dir / "lpstat") << "#!/bin/sh\n[ \"$1\" = -p ] && [ \"$2\" = office ] && exit 0\n"
                                     "echo 'lpstat: Invalid destination name in list \"'\"$2\"'\".' >&2\nexit 1\n";
    fs::permissions(dir / "lp", fs::perms::owner_all);
    fs::permissions(dir / "lpstat", fs::perms::owner_all);
}

// What SC_PrinterReady and SC_PrinterError say about `destination` in a child
// that runs as `uid` (the tests may run as root, whom permissions do not stop).
std::string errorAsUser(uid_t uid, const std::string &destination) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
        setenv("SC_LPT1", destination.c_str(), 1);
        const int16_t ready = SC_PrinterReady(0);
        const std::string said = std::to_string(ready) + " " + SC_PrinterError(0);
        [[maybe_unused]] const ssize_t n = write(fds[1], said.data(), said.size());
        _exit(0);
    }
    close(fds[1]);
    std::string said;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return said;
}

TEST_F(Faults, DestinationsThatCannotBeUsedAreNamedWithTheReason) {
    installSpooler(dir);
    // A port that refuses: bound, never listening.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(closed, reinterpret_cast<sockaddr *>(&address), &size);
    const std::string refused = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string missing = (dir / "missing" / "chart.prn").string();
    const std::string withSpooler = dir.string() + ":" + savedPath;
    const struct {
        const char *name;
        std::string destination;
        std::string path;  // PATH for the row
        std::string message;
        int16_t state;  // after SC_Init on it
    } kCases[] = {
        {"missing folder", missing, savedPath, missing + ": No such file or directory", SC_PRINTER_FAILED},
        {"missing device", "/dev/sc-test-no-printer", savedPath,
         "/dev/sc-test-no-printer: No such file or directory", SC_PRINTER_DISCONNECTED},
        {"a folder", dir.string(), savedPath, dir.string() + ": Is a directory", SC_PRINTER_FAILED},
        {"no lp", "lp:", dir.string() + "/none", "lp: command not found", SC_PRINTER_FAILED},
        {"unknown queue", "lp:NOQUEUE", withSpooler, "lp:NOQUEUE: the spooler has no queue NOQUEUE",
         SC_PRINTER_FAILED},
        {"refused", "tcp:" + refused, savedPath, refused + ": Connection refused", SC_PRINTER_DISCONNECTED},
        {"unresolvable", "tcp:no-such-host.invalid", savedPath,
         "no-such-host.invalid:9100: Name or service not known", SC_PRINTER_FAILED},
        {"bad port", "tcp:printer.lab:99999", savedPath,
         "printer.lab:99999: not a network address (tcp:HOST[:PORT], PORT 1 to 65535)", SC_PRINTER_FAILED},
    };
    SC_SetPrinterTimeout(0);
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        setenv("SC_LPT1", c.destination.c_str(), 1);
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(SC_PrinterReady(0), 0);
        EXPECT_EQ(errorNow(), c.message);
        int16_t status;
        SC_Init(0, 9, 0, 1.0, 1.0, 1.0, &status);
        EXPECT_EQ(status, SC_OK) << "the chart runs, and its host is told";
        EXPECT_EQ(stateNow(), c.state);
        EXPECT_EQ(errorNow().rfind(c.message, 0), 0u) << errorNow();
        SC_Close();
        EXPECT_EQ(SC_PrinterReady(0), 0);
    }
    close(closed);
    // As a user whom the folder's permissions keep out.
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(errorAsUser(65534, (locked / "chart.prn").string()),
              "0 " + (locked / "chart.prn").string() + ": Permission denied");
}

TEST_F(Faults, QueueThatTheSpoolerKnowsIsReady) {
    installSpooler(dir);
    setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);
    setenv("SC_LPT1", "lp:office", 1);
    EXPECT_EQ(SC_PrinterReady(0), 1) << errorNow();
    EXPECT_EQ(errorNow(), "");
}

TEST_F(Faults, FifoHeldByTheProbeIsLetGoWhenTheChartGoesElsewhere) {
    const fs::path fifo = makeFifo();
    FifoReader reader(fifo, true);
    ASSERT_EQ(SC_PrinterReady(0), 1);  // holds the FIFO open for a chart on it
    setenv("SC_LPT1", (dir / "chart.prn").c_str(), 1);
    int16_t status;
    SC_Init(0, 9, 0, 1.0, 1.0, 1.0, &status);
    EXPECT_TRUE(eventually([&] { return reader.endOfFile.load(); })) << "the FIFO's reader still waits";
    SC_Close();
    EXPECT_TRUE(reader.finish().empty());
}

}  // namespace
