// The recorder and its printer, end to end: a destination that cannot be
// used ends the run before any input is read; a printer that goes away and
// one that stalls are told of on standard error and lose nothing; a close
// that waits for a slow printer can be abandoned by a second signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bad_destinations.h"
#include "chart_reading.h"
#include "fake_printers.h"
#include "stream_decoder.h"

using namespace rectest;

namespace {

constexpr size_t kSetUp = 9;
constexpr size_t kBand = 3 * 1440 + 9;  // 24 pins low resolution, 8 in

std::string lines(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += std::to_string(i % 50) + "," + std::to_string(i % 7) + "\n";
    return text;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(RecorderPrinter, UnusableDestinationEndsTheRunBeforeAnyInput) {
    TempDir dir;
    const sctest::BadDestinations bad(dir.path("bad"));
    for (const sctest::BadDestination &row : bad.rows()) {
        SCOPED_TRACE(row.name);
        // The input stays open and empty: only a check made before reading ends the run.
        Recorder r(dir, {"--rate", "10", "-o", row.destination}, "", {"PATH=" + row.path});
        const Ending e = r.wait(20000);
        EXPECT_EQ(e.exitCode, 3) << e.err;
        EXPECT_EQ(e.err, "stripchart: the printer is not ready: " + row.message + "\n");
    }
}

TEST(RecorderPrinter, PrinterThatGoesAwayOrStallsIsToldOfAndLosesNothing) {
    TempDir dir;
    const std::string fifo = dir.path("printer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    sctest::FifoReader first(fifo, true, 0, 20000);  // leaves in the fifth band
    Recorder r(dir, {"--rate", "100", "--speed", "1in/s", "-o", fifo});
    r.send("a,b\n" + lines(0, 300));
    ASSERT_TRUE(r.waitForErr("stripchart: the printer is away (" + fifo + ": "))
        << "no word of the reader leaving: " << r.wait(1000).err;
    sctest::FifoReader second(fifo, true);
    ASSERT_TRUE(r.waitForErr("stripchart: the printer is taking the chart again after "));
    second.reading = false;  // paper out, say
    r.send(lines(300, 600));
    ASSERT_TRUE(r.waitForErr(" s; the chart waits in the spool\n")) << r.wait(1000).err;
    EXPECT_TRUE(r.waitForErr("stripchart: the printer has taken nothing for "));
    second.reading = true;
    ASSERT_TRUE(r.waitForErr("stripchart: the printer is taking the chart again after ", 20000, 2));
    r.closeInput();
    const Ending e = r.wait(30000);
    EXPECT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(count(e.err, "the printer is taking the chart again after "), 2u) << e.err;

    // The second reader got the set-up again and the stream from the band
    // the first one left in: put together, they are one whole chart.
    const sctest::Bytes got1 = first.finish(), got2 = second.finish();
    ASSERT_GT(got1.size(), kSetUp);
    ASSERT_GT(got2.size(), kSetUp);
    const size_t from = kSetUp + (got1.size() - kSetUp) / kBand * kBand;
    EXPECT_TRUE(std::equal(got1.begin(), got1.begin() + kSetUp, got2.begin())) << "the set-up comes first";
    EXPECT_TRUE(std::equal(got1.begin() + static_cast<long>(from), got1.end(), got2.begin() + kSetUp))
        << "the band it left in comes again whole";
    sctest::Bytes whole(got1.begin(), got1.begin() + static_cast<long>(from));
    whole.insert(whole.end(), got2.begin() + kSetUp, got2.end());
    const sctest::DecodedChart chart = sctest::decodeChart(whole, sctest::k24Low);
    EXPECT_EQ(chart.error, "");
    EXPECT_GT(chart.bands.size(), 40u);
}

TEST(RecorderPrinter, SecondSignalAbandonsTheWaitForASlowPrinter) {
    for (const int second : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(second == SIGINT ? "Ctrl-C twice" : "Ctrl-C, then SIGTERM");
        TempDir dir;
        const std::string fifo = dir.path("printer.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        sctest::FifoReader slow(fifo, true, 200);  // 200 bytes a second
        Recorder r(dir, {"--rate", "100", "--speed", "1in/s", "-o", fifo});
        r.send("a,b\n" + lines(0, 300));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the chart is under way
        r.signal(SIGINT);
        ASSERT_TRUE(r.waitForErr("stripchart: waiting for the printer: ")) << "no word of the wait";
        EXPECT_TRUE(r.waitForErr(" bytes left; Ctrl-C again to abandon\n"));
        r.signal(second);
        const Ending e = r.wait(20000);
        EXPECT_EQ(e.exitCode, 3) << e.err;
        EXPECT_NE(e.err.find("did not take every byte of the chart: " + fifo + ": abandoned; "), std::string::npos)
            << e.err;
        EXPECT_NE(e.err.find(" s of chart) not printed\n"), std::string::npos) << e.err;
        slow.finish();
    }
}

// The input ended by itself: the wait says one Ctrl-C abandons it, and one does.
TEST(RecorderPrinter, SignalAbandonsTheWaitAfterTheInputEnded) {
    TempDir dir;
    const std::string fifo = dir.path("printer.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    sctest::FifoReader slow(fifo, true, 200);
    Recorder r(dir, {"--rate", "100", "--speed", "1in/s", "-o", fifo});
    r.send("a,b\n" + lines(0, 300));
    r.closeInput();
    ASSERT_TRUE(r.waitForErr(" bytes left; Ctrl-C to abandon\n")) << "no word of the wait";
    r.signal(SIGINT);
    const Ending e = r.wait(10000);
    EXPECT_EQ(e.exitCode, 3) << e.err;
    EXPECT_NE(e.err.find("did not take every byte of the chart: " + fifo + ": abandoned; "), std::string::npos)
        << e.err;
    slow.finish();
}

}  // namespace
