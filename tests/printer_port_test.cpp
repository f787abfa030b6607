// The printer port layer against real destinations: files, devices and a
// stand-in spooler on PATH, including ones that fail in the middle of a chart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path &path, const std::string &text, bool executable = false) {
    std::ofstream(path, std::ios::binary) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all);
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
    }
    void TearDown() override {
        resetLibrary();
        unsetenv("SC_LPT1");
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
    SC_Close();
    EXPECT_EQ(fs::file_size(file), 9 + 2 * 489 + 10u);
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

}  // namespace
