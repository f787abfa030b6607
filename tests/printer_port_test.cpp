// The printer port layer against real destinations: files, devices and a
// stand-in spooler on PATH, including ones that fail in the middle of a chart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "chart_fixture.h"
#include "fake_printers.h"
#include "stream_decoder.h"

using namespace sctest;
namespace fs = std::filesystem;

namespace {

Bytes readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const std::string &text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all);
}

size_t threadCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// True once the process has no more than `count` threads; a joined thread
// may linger in /proc for a moment.
bool threadsBackTo(size_t count) {
    for (int i = 0; i < 2000 && threadCount() > count; ++i) usleep(1000);
    return threadCount() <= count;
}

size_t openFiles() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// True when no child process is left, running or unreaped.
bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// A live chart as a sampling host makes it: `rate` updates per second of
// chart time on one trace, on port 0, left open. Returns the most bytes
// SC_PrinterPending reported after an update.
int64_t runChart(const Mode &mode, double width, double seconds, double rate = 300.0) {
    int16_t status;
    SC_Init(0, mode.pins, mode.highRes, 1.0, width, 1.0, &status);
    EXPECT_EQ(status, SC_OK);
    SC_Window *w = SC_AddTraceWindow(0.2, width - 0.4, -1.0, 1.0, SC_TRACE_BORDER, &status);
    int64_t most = 0;
    const long steps = std::lround(seconds * rate);
    for (long i = 0; i < steps; ++i) {
        SC_Trace(w, std::sin(i * 0.05), &status);
        SC_Update();
        most = std::max(most, SC_PrinterPending(0));
        SC_AdvanceTime(1.0 / rate);
    }
    return most;
}

// The stream the chart sends, taken from a capturing port. The time base
// carries over from one chart to the next: it is put back on both sides.
Bytes streamOf(const std::function<void()> &chart) {
    resetLibrary();
    sc::PortCapture capture;
    sc::portCapture(0, &capture);
    chart();
    sc::portCapture(0, nullptr);
    resetLibrary();
    return capture.bytes;
}

// The sticky error bit of port 0.
bool bytesLost() { return sc::portStatus(0) & sc::kStatusIoError; }

std::string firstDifference(const Bytes &got, const Bytes &expected) {
    const size_t at = static_cast<size_t>(
        std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin());
    return std::to_string(got.size()) + " bytes against " + std::to_string(expected.size()) +
           ", first difference at " + std::to_string(at) + ":\n" + hexBytes(got, at, 32) + "\n" +
           hexBytes(expected, at, 32);
}

// Waits until the port's writer has handed every queued byte over; false if
// that does not happen within a generous while.
bool drained(int16_t port) {
    for (int i = 0; i < 10000 && SC_PrinterPending(port) > 0; ++i) usleep(1000);
    return SC_PrinterPending(port) == 0;
}

class Port : public ::testing::Test {
protected:
    void SetUp() override {
        resetLibrary();
        char pattern[] = "/tmp/sc-port-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        unsetenv("SC_LPT1");
        unsetenv("SC_LPT1_BUFFER");
        // A sanitizer may start a helper thread with the first thread of the
        // process: it is there before any count of threads is taken.
        std::thread([] {}).join();
        SC_SetPrinterTimeout(0.3);  // stalled destinations give up quickly here
    }
    void TearDown() override {
        resetLibrary();
        SC_SetPrinterTimeout(-1);
        SC_SetPrinterBuffer(0, 0);
        unsetenv("SC_LPT1");
        unsetenv("SC_LPT1_BUFFER");
        setenv("PATH", savedPath.c_str(), 1);
        fs::remove_all(dir);
    }

    // A chart of `seconds` on port 0: 24 pins high resolution, 13.6 inches,
    // so each band is 29,391 bytes and a few bands overflow a pipe.
    void printChart(double seconds, double width = 13.6) {
        int16_t status;
        SC_Init(0, 24, 1, 1.0, width, 1.0, &status);
        ASSERT_EQ(status, SC_OK);
        SC_Window *w = SC_AddTraceWindow(0.5, 2.0, -1.0, 1.0, SC_TRACE_BORDER, &status);
        for (double t = 0; t < seconds; t += 0.01) {
            SC_Trace(w, t - static_cast<int>(t), &status);
            SC_Update();
            SC_AdvanceTime(0.01);
        }
        SC_Close();
    }

    // A stand-in spooler: records its arguments and its input, then `tail`.
    void installSpooler(const std::string &tail) {
        writeFile(dir / "lp",
                  "#!/bin/sh\necho \"$@\" > '" + (dir / "args").string() + "'\n" + tail + "\n", true);
        setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);
    }

    fs::path makeFifo() {
        const fs::path fifo = dir / "printer.fifo";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        setenv("SC_LPT1", fifo.c_str(), 1);
        return fifo;
    }

    fs::path dir;
    std::string savedPath;
};

TEST_F(Port, FileReceivesTheChartTruncatedThenAppended) {
    const fs::path file = dir / "chart.prn";
    writeFile(file, "old contents");
    setenv("SC_LPT1", file.c_str(), 1);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    printChart(0.5, 2.0);
    const Bytes first = readFile(file);
    const DecodedChart decoded = decodeChart(first, k24High);
    EXPECT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.bands.size(), 4u);  // 90 rows: three full bands and the closing one
    EXPECT_EQ(first.size(), 9 + 4 * (6 * 720 + 15) + 10u);
    printChart(0.5, 2.0);
    const Bytes both = readFile(file);
    ASSERT_GT(both.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));
    EXPECT_EQ(decodeChart(Bytes(both.begin() + static_cast<long>(first.size()), both.end()), k24High).error, "");
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

TEST_F(Port, DefaultDestinationIsLptFileInWorkingDirectory) {
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    EXPECT_FALSE(fs::exists(dir / "lpt1.prn"));  // testing sends nothing
    printChart(0.2, 1.0);
    fs::current_path(here);
    EXPECT_EQ(decodeChart(readFile(dir / "lpt1.prn"), k24High).error, "");
}

TEST_F(Port, EachBandIsDeliveredWhenItIsComplete) {
    const fs::path file = dir / "live.prn";
    setenv("SC_LPT1", file.c_str(), 1);
    int16_t status;
    SC_Init(0, 9, 0, 1.0, 8.0, 1.0, &status);
    SC_AdvanceTime(8.5 / 72);
    SC_Update();
    ASSERT_TRUE(drained(0));
    EXPECT_EQ(fs::file_size(file), 9 + 489u);  // the reset and the first band, before SC_Close
    // Bands queued one right after another, while the writer may still be
    // napping after the first: they too arrive with no further call.
    for (int band = 0; band < 20; ++band) {
        SC_AdvanceTime(8.0 / 72);
        SC_Update();
    }
    ASSERT_TRUE(drained(0));
    EXPECT_EQ(fs::file_size(file), 9 + 21 * 489u);
    SC_Close();
    EXPECT_EQ(fs::file_size(file), 9 + 22 * 489 + 10u);
}

TEST_F(Port, MissingPathUnderDevIsAPrinterToWaitForButSharedMemoryHoldsFiles) {
    setenv("SC_LPT1", "/dev/sc-test-no-such-printer", 1);
    printChart(0.1, 1.0);
    EXPECT_FALSE(fs::exists("/dev/sc-test-no-such-printer")) << "a file was made in /dev";
    EXPECT_EQ(SC_PrinterStatus(0, nullptr), SC_PRINTER_FAILED);
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const fs::path shared = "/dev/shm/" + dir.filename().string() + ".prn";
    setenv("SC_LPT1", shared.c_str(), 1);
    printChart(0.1, 1.0);
    EXPECT_EQ(decodeChart(readFile(shared), k24High).error, "");
    fs::remove(shared);
}

TEST_F(Port, UnwritableFileIsNotReady) {
    setenv("SC_LPT1", (dir / "missing" / "chart.prn").c_str(), 1);
    EXPECT_EQ(SC_PrinterReady(0), 0);
    setenv("SC_LPT1", dir.c_str(), 1);  // a directory
    EXPECT_EQ(SC_PrinterReady(0), 0);
}

TEST_F(Port, FullDeviceLetsTheChartRunAndReportsAfterwards) {
    setenv("SC_LPT1", "/dev/full", 1);
    EXPECT_EQ(SC_PrinterReady(0), 1);  // nothing written yet
    printChart(1.0);
    EXPECT_EQ(SC_PrinterReady(0), 0);
    printChart(0.1);  // a second chart on the full device is lost too
    EXPECT_EQ(SC_PrinterReady(0), 0);
    setenv("SC_LPT1", "/dev/null", 1);
    EXPECT_EQ(SC_PrinterReady(0), 1);  // and belongs to the destination it happened on
    printChart(0.1);
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

TEST_F(Port, SpoolerGetsTheRawChartOnItsInput) {
    installSpooler("cat > '" + (dir / "job").string() + "'");
    setenv("SC_LPT1", "lp:", 1);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    printChart(0.3);
    EXPECT_EQ(decodeChart(readFile(dir / "job"), k24High).error, "");
    EXPECT_EQ(readFile(dir / "args"), (Bytes{'-', 'o', ' ', 'r', 'a', 'w', '\n'}));
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

TEST_F(Port, SpoolerQueueIsOneArgument) {
    installSpooler("cat > /dev/null");
    setenv("SC_LPT1", "lp:office; touch pwned", 1);
    printChart(0.1);
    const Bytes args = readFile(dir / "args");
    EXPECT_EQ(std::string(args.begin(), args.end()), "-o raw -d office; touch pwned\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

TEST_F(Port, SpoolerThatExitsEarlyDoesNotKillTheHost) {
    installSpooler("exit 0");  // reads nothing: later writes meet a closed pipe
    setenv("SC_LPT1", "lp:", 1);
    printChart(3.0);
    EXPECT_EQ(SC_PrinterReady(0), 0);
}

TEST_F(Port, SpoolerThatFailsIsReported) {
    installSpooler("cat > /dev/null; exit 3");
    setenv("SC_LPT1", "lp:", 1);
    printChart(0.2);
    EXPECT_EQ(SC_PrinterReady(0), 0);
}

TEST_F(Port, MissingSpoolerIsNotReady) {
    setenv("PATH", dir.c_str(), 1);
    setenv("SC_LPT1", "lp:", 1);
    EXPECT_EQ(SC_PrinterReady(0), 0);
    printChart(0.1);  // the chart still runs
    EXPECT_EQ(SC_PrinterReady(0), 0);
}

TEST_F(Port, NullDeviceIsAReadyPrinter) {
    setenv("SC_LPT1", "/dev/null", 1);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    printChart(0.5);
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

TEST_F(Port, PortsHaveTheirOwnDestinations) {
    setenv("SC_LPT3", (dir / "third.prn").c_str(), 1);
    int16_t status;
    SC_Init(2, 9, 0, 1.0, 1.0, 1.0, &status);
    SC_Close();
    unsetenv("SC_LPT3");
    EXPECT_EQ(decodeChart(readFile(dir / "third.prn"), k9Low).error, "");
}

TEST_F(Port, BufferCallsOnPortsThatDoNotExistDoNothing) {
    for (const int16_t port : {-1, 64, 32767}) {
        SC_SetPrinterBuffer(port, 1);
        EXPECT_EQ(SC_PrinterPending(port), 0);
    }
    setenv("SC_LPT1", "/dev/null", 1);
    printChart(0.2, 1.0);
    EXPECT_EQ(SC_PrinterPending(0), 0);
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

TEST_F(Port, TapSeesEveryByteOfTheStreamInOrder) {
    const fs::path file = dir / "tapped.prn";
    setenv("SC_LPT1", file.c_str(), 1);
    struct Tap {
        Bytes bytes;
        int calls = 0;
        static void take(void *user, const uint8_t *data, size_t count) {
            auto *self = static_cast<Tap *>(user);
            self->bytes.insert(self->bytes.end(), data, data + count);
            ++self->calls;
            SC_Close();  // ignored: the chart is still being printed
        }
    } tap;
    SC_SetOutputTap(0, Tap::take, &tap);
    printChart(0.5, 2.0);
    SC_SetOutputTap(0, nullptr, nullptr);
    EXPECT_GT(tap.calls, 1);  // band by band, not once at the end
    EXPECT_EQ(tap.bytes, readFile(file));
    EXPECT_EQ(decodeChart(tap.bytes, k24High).error, "");
    printChart(0.1, 1.0);  // removed: sees nothing more
    EXPECT_LT(tap.bytes.size(), readFile(file).size());
}

// --- Output that does not hold the host up ---

TEST_F(Port, SlowReaderGetsTheWholeStreamWhileTheHostRunsOn) {
    // A minute of chart at 300 samples a second, more than a pipe holds.
    const auto chart = [] { runChart(k9Low, 4.0, 60.0); };
    const Bytes expected = streamOf([&] { chart(); SC_Close(); });
    ASSERT_GT(expected.size(), 128 * 1024u);
    FifoReader reader(makeFifo(), false, 2e6);
    const size_t threads = threadCount();
    ASSERT_EQ(SC_PrinterReady(0), 1);
    chart();  // every SC_Update returns while the reader is stopped
    EXPECT_GT(SC_PrinterPending(0), 0);
    reader.reading = true;
    EXPECT_TRUE(drained(0));  // the queue empties while the host calls nothing that prints
    SC_Close();
    EXPECT_EQ(SC_PrinterPending(0), 0);
    const Bytes got = reader.finish();
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
    EXPECT_FALSE(bytesLost());
    EXPECT_TRUE(threadsBackTo(threads)) << "the writer thread outlived SC_Close";
}

TEST_F(Port, BandsPastTheQueueWaitInTheSpoolAndNoneIsLost) {
    const auto chart = [] { return runChart(k24High, 13.6, 2.0, 100.0); };
    const Bytes expected = streamOf([&] { chart(); SC_Close(); });
    const fs::path spool = dir / "spool";
    fs::create_directories(spool);
    const struct {
        const char *name;
        int64_t limit;
        bool byEnvironment;
    } kCases[] = {
        {"SC_SetPrinterBuffer, 64 KiB", 64 * 1024, false},
        {"SC_LPT1_BUFFER, a size that bands do not divide", 40000, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(expected.size(), 4u * static_cast<size_t>(c.limit));
        SC_SetPrinterBuffer(0, c.byEnvironment ? 0 : c.limit);
        SC_SetPrinterSpool(0, spool.c_str(), -1);
        if (c.byEnvironment) setenv("SC_LPT1_BUFFER", std::to_string(c.limit).c_str(), 1);
        fs::remove(dir / "printer.fifo");
        FifoReader reader(makeFifo(), false);
        const int64_t most = chart();  // the host runs on although nobody reads
        const sc::PortUse use = sc::portUse(0);
        EXPECT_LE(use.inMemory, static_cast<uint64_t>(c.limit + 4095) / 4096 * 4096);
        EXPECT_GT(use.spooled, 0u);
        EXPECT_GT(most, 4 * c.limit) << "the chart waits, beyond the queue's memory";
        EXPECT_TRUE(fs::is_empty(spool)) << "the spool file has no name";
        reader.reading = true;
        SC_Close();
        EXPECT_EQ(sc::portUse(0).spooled, 0u);
        const Bytes got = reader.finish();
        EXPECT_TRUE(got == expected) << firstDifference(got, expected);
        EXPECT_FALSE(bytesLost());
        unsetenv("SC_LPT1_BUFFER");
    }
    SC_SetPrinterSpool(0, nullptr, -1);
}

// Destinations that stop taking bytes: the chart is given up after the time
// limit, the calls return, and nothing is left behind.
TEST_F(Port, StalledReadersAreGivenUp) {
    const struct {
        const char *name;
        int64_t buffer;      // 0: the default
        size_t closeAfter;   // the reader closes after this many bytes
    } kCases[] = {
        {"stops reading, the queue has room", 0, SIZE_MAX},
        {"stops reading, the queue fills", 64 * 1024, SIZE_MAX},
        {"closes early", 0, 10000},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "printer.fifo");
        SC_SetPrinterBuffer(0, c.buffer);
        const size_t files = openFiles();
        FifoReader reader(makeFifo(), c.closeAfter != SIZE_MAX, 0, c.closeAfter);
        const size_t threads = threadCount();
        runChart(k24High, 13.6, 2.0, 100.0);  // returns although nobody reads
        SC_Close();
        EXPECT_EQ(SC_PrinterPending(0), 0);
        EXPECT_TRUE(threadsBackTo(threads));
        reader.finish();
        EXPECT_TRUE(bytesLost());
        EXPECT_EQ(openFiles(), files);
    }
}

TEST_F(Port, HostThatForksDoesNotPrintTwice) {
    const auto chart = [] { runChart(k9Low, 4.0, 60.0); };  // more than a pipe holds
    const Bytes expected = streamOf([&] { chart(); SC_Close(); });
    FifoReader reader(makeFifo(), false);
    chart();
    ASSERT_GT(SC_PrinterPending(0), 0);
    const pid_t child = fork();
    if (child == 0) {
        SC_Close();  // the child's copy of the chart goes nowhere
        _exit(SC_PrinterPending(0) == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    reader.reading = true;
    SC_Close();
    const Bytes got = reader.finish();
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
    EXPECT_FALSE(bytesLost());
}

// --- FIFOs ---

TEST_F(Port, FifoWithoutReaderIsNotReadyAndDoesNotBlock) {
    makeFifo();
    EXPECT_EQ(SC_PrinterReady(0), 0);
    printChart(0.2, 1.0);  // opening the job does not wait for a reader
    EXPECT_EQ(SC_PrinterReady(0), 0);
}

TEST_F(Port, ProbeLeavesTheFifoReaderUndisturbed) {
    const Bytes expected = streamOf([&] { printChart(0.3, 2.0); });
    FifoReader reader(makeFifo(), true);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    usleep(20000);  // time for a reader that was given end of file to stop
    printChart(0.3, 2.0);
    // After the chart the probe reports how it went and leaves the FIFO
    // closed, so the reader sees the chart end.
    EXPECT_EQ(SC_PrinterReady(0), 1);
    const Bytes got = reader.finish();
    EXPECT_TRUE(reader.endOfFile);
    EXPECT_TRUE(got == expected) << firstDifference(got, expected);
    EXPECT_EQ(SC_PrinterReady(0), 1);
}

// --- Spoolers that misbehave ---

TEST_F(Port, SpoolerThatStallsIsKilledAndReaped) {
    const struct {
        const char *name;
        const char *script;
    } kCases[] = {
        {"reads nothing", "exec sleep 30"},
        {"reads everything, then does not exit", "cat > /dev/null; exec sleep 30"},
    };
    setenv("SC_LPT1", "lp:", 1);
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        installSpooler(c.script);
        const size_t threads = threadCount();
        const size_t files = openFiles();
        printChart(3.0);  // more than a pipe holds
        EXPECT_EQ(SC_PrinterReady(0), 0);
        EXPECT_TRUE(noChildLeft());
        EXPECT_TRUE(threadsBackTo(threads));
        EXPECT_EQ(openFiles(), files);
    }
}

TEST_F(Port, WithoutTimeLimitTheChartIsStillDelivered) {
    installSpooler("cat > '" + (dir / "job").string() + "'");
    setenv("SC_LPT1", "lp:", 1);
    SC_SetPrinterTimeout(INFINITY);
    printChart(0.3);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    EXPECT_EQ(decodeChart(readFile(dir / "job"), k24High).error, "");
    EXPECT_TRUE(noChildLeft());
}

TEST_F(Port, SpoolerThatExitsWithoutReadingASmallChartIsNotReady) {
    installSpooler("exit 0");
    setenv("SC_LPT1", "lp:", 1);
    for (int i = 0; i < 20; ++i) {  // the bytes all fit in the pipe
        printChart(0.1, 1.0);
        ASSERT_EQ(SC_PrinterReady(0), 0) << "chart " << i;
    }
    EXPECT_TRUE(noChildLeft());
}

TEST_F(Port, FileAfterManyOthersIsStillAppended) {
    const auto chartTo = [&](const fs::path &file) {
        setenv("SC_LPT1", file.c_str(), 1);
        int16_t status;
        SC_Init(0, 9, 0, 1.0, 1.0, 1.0, &status);
        SC_Close();
    };
    chartTo(dir / "a.prn");
    const uintmax_t one = fs::file_size(dir / "a.prn");
    for (int i = 0; i < 100; ++i) chartTo(dir / ("other" + std::to_string(i) + ".prn"));
    chartTo(dir / "a.prn");
    EXPECT_EQ(fs::file_size(dir / "a.prn"), 2 * one);
}

}  // namespace
