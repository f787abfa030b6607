// The recorder end to end where data could be lost: the printer file and the
// PNG pages never written over the input or over each other, devices, FIFOs
// and links written into rather than replaced, a followed file cut short or
// replaced, a closed standard input, and a log of nothing but gaps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "chart_reading.h"

using namespace rectest;

namespace {

// Searches `err` for the first number followed by one blank and `what`, so "220 samples" with what
// = "samples" gives 220. It returns -1 when there is no match, which no expected count equals.
// `what` goes into the regular expression unescaped, so pass plain words.
long long summaryFigure(const std::string &err, const std::string &what) {
    const std::regex figure("([0-9]+) " + what);
    std::smatch m;
    if (!std::regex_search(err, m, figure)) return -1;
    return std::stoll(m[1]);
}

std::string contents(const std::string &path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The size test comes first, so memcmp never reads past a short buffer. More than 8 bytes means
// that something follows the 8-byte PNG signature, of which the first four bytes are compared.
bool isPng(const std::vector<uint8_t> &bytes) { return bytes.size() > 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0; }

// Waits until `path` holds bytes: the recorder has charted what it read so far.
void awaitOutput(const std::string &path) {
    struct stat st {};
    // Polls for up to 20 s (2000 times 10 ms), taking a file that does not exist yet as empty.
    // Running out of time is not reported here: the caller's own checks have to fail.
    for (int i = 0; i < 2000 && (stat(path.c_str(), &st) != 0 || st.st_size == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// One value per line for the half-open range [from, to), each i modulo 17. Adjacent ranges
// continue one sequence: numbers(0, 20) ends with 0, 1, 2 and numbers(20, 221) starts with 3.
std::string numbers(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += std::to_string(i % 17) + "\n";
    return text;
}

}  // namespace

TEST(RecorderFiles, ThePrinterFileIsNeverTheInputHoweverEitherIsNamed) {
    TempDir dir;
    const std::string data = "a,b\n1,2\n3,4\n";
    dir.write("in.csv", data);
    const std::string in = dir.path("in.csv"), link = dir.path("link.csv");
    // A hard link: both names lead to one inode, so comparing path strings cannot tell that they
    // are the same file. The `::` is needed because the local string `link` hides the function.
    ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string input;  // standard input
        std::string environment;
        std::string message;
    };
    // The first two cases name the input itself through SC_LPT1, once with the input as an
    // argument and once as standard input. The others reach it through its second name, with
    // --output or --save.
    const Case kCases[] = {
        {{in}, "/dev/null", "SC_LPT1=" + in, "SC_LPT1: " + in + " is the input file"},
        {{}, in, "SC_LPT1=" + in, "SC_LPT1: " + in + " is the input file"},
        {{"-o", link}, in, "", "--output: " + link + " is the input file"},
        {{"-o", link, in}, "/dev/null", "", "--output: " + link + " is the input file"},
        {{"-o", dir.path("out.prn"), "--save", link}, in, "", "--save: " + link + " is the input file"},
    };
    for (const Case &c : kCases) {
        std::vector<std::string> args = {"--rate", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Recorder r(dir, args, c.input, {c.environment.empty() ? "SC_LPT1=" : c.environment});
        const Ending e = r.wait(20000);
        EXPECT_EQ(e.exitCode, 1) << c.message << ": " << e.err;
        EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
        // Read back after every case, as all of them share one input file. A write in place
        // through link.csv would show here too, since it changes the same inode.
        EXPECT_TRUE(contents(in) == data) << c.message << ": the input was written over";
    }
}

TEST(RecorderFiles, PngPagesNeverWriteOverThePrinterFile) {
    TempDir dir;
    dir.write("in.txt", numbers(0, 40));
    // By name: page 1 of out.png would be the printer file.
    dir.write("out-1.png", "the printer file");
    // The page number goes before the extension, so page 1 of out.png is out-1.png, the very name
    // given to -o. The run must end with code 1 and leave the old contents alone.
    Ending e = run(dir, {"--rate", "10", "-o", dir.path("out-1.png"), "--png", dir.path("out.png"), dir.path("in.txt")});
    EXPECT_EQ(e.exitCode, 1) << e.err;
    EXPECT_NE(e.err.find("--png: its page " + dir.path("out-1.png") + " is also the printer output"), std::string::npos)
        << e.err;
    EXPECT_TRUE(contents(dir.path("out-1.png")) == "the printer file") << "the printer file was written over";
    EXPECT_TRUE(readFile(dir.path("out.png")).empty());

    // By inode: a page name that is another name of the printer file.
    dir.write("out.prn", "an old chart");
    // Here the two names differ as text and only the inode is shared, so a comparison of names
    // lets this pair through.
    ASSERT_EQ(link(dir.path("out.prn").c_str(), dir.path("pic-1.png").c_str()), 0);
    e = run(dir, {"--rate", "10", "-o", dir.path("out.prn"), "--png", dir.path("pic.png"), dir.path("in.txt")});
    // Unlike the clash of names above, this one ends with code 2, and the printer file does not
    // keep its old contents: it must decode as a chart without an error.
    EXPECT_EQ(e.exitCode, 2) << e.err;
    EXPECT_NE(e.err.find("cannot write " + dir.path("pic-1.png") + ": it is the printer output"), std::string::npos)
        << e.err;
    EXPECT_EQ(sctest::decodeChart(readFile(dir.path("out.prn")), sctest::k24Low).error, "");
}

TEST(RecorderFiles, PngIsWrittenIntoAFifoADeviceOrALinkAndNeverReplacesThem) {
    TempDir dir;
    dir.write("in.txt", numbers(0, 40));
    const std::vector<std::string> args = {"--rate", "10", "-o", dir.path("out.prn"), dir.path("in.txt")};
    // Works on a copy of `args`, so the runs below differ in nothing but the target of --png.
    const auto withPng = [&](const std::string &png) {
        std::vector<std::string> all = args;
        all.insert(all.begin(), {"--png", png});
        return all;
    };

    // A FIFO, its reader present and draining it.
    const std::string fifo = dir.path("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer, and the recorder has not been started
    // yet. With the read end already open, the recorder's own open for writing need not wait for a
    // reader.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Filled by the drain thread alone and looked at only after join(), so it needs no lock.
    // `ended` is shared while both threads run and is therefore atomic.
    std::vector<uint8_t> received;
    std::atomic<bool> ended{false};
    std::thread drain([&] {
        uint8_t block[65536];
        // A read of 0 bytes means that no writer has the FIFO open, which is true both before the
        // recorder opens it and after it closes it. `seen` tells the two apart: 0 ends the loop
        // only once data has come. A negative result, as when a writer is there but has sent
        // nothing, leads to another try.
        for (bool seen = false;;) {
            const ssize_t n = read(reader, block, sizeof block);
            if (n > 0) {
                received.insert(received.end(), block, block + n);
                seen = true;
            } else if (n == 0 && seen) {
                break;
            } else if (ended) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    Ending e = run(dir, withPng(fifo));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Lets the thread give up if no byte ever came. It looks at the flag only after a read that
    // brought nothing, so bytes still in the pipe are taken first.
    ended = true;
    // The join has to come before close(), since the thread reads from this descriptor, and before
    // `received` is examined.
    drain.join();
    close(reader);
    EXPECT_EQ(e.exitCode, 0) << e.err;
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    EXPECT_TRUE(isPng(received)) << received.size() << " bytes came through the FIFO";

    // A link to a file: the link stays, the file it names gets the page.
    dir.write("real.png", "old");
    ASSERT_EQ(symlink(dir.path("real.png").c_str(), dir.path("link.png").c_str()), 0);
    e = run(dir, withPng(dir.path("link.png")));
    EXPECT_EQ(e.exitCode, 0) << e.err;
    // lstat looks at the link itself; stat would follow it to real.png and S_ISLNK could never be
    // true.
    ASSERT_EQ(lstat(dir.path("link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_TRUE(isPng(readFile(dir.path("real.png"))));

    // A device node of our own (the null device), which only root may make.
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::string device = dir.path("null.png");
    // Major 1, minor 3 is the null device on Linux. What is written to it cannot be read back, so
    // the checks below cover the exit code and the node itself, its type and its device number.
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    e = run(dir, withPng(device));
    EXPECT_EQ(e.exitCode, 0) << e.err;
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) << "the device was replaced";
}

TEST(RecorderInput, AClosedStandardInputIsReported) {
    TempDir dir;
    // No input file is among the arguments, which leaves standard input as the only source.
    Recorder r(dir, {"--rate", "1", "-o", dir.path("out.prn")}, kClosedInput);
    const Ending e = r.wait(20000);
    EXPECT_EQ(e.exitCode, 2) << e.err;
    EXPECT_NE(e.err.find("stripchart: standard input is closed"), std::string::npos) << e.err;
}

// Twenty lines, then the file is cut short (copytruncate) or moved away and
// made again (rename rotation), then 201 more: all 220 samples of the
// duration are charted.
TEST(RecorderInput, AFollowedFileCutShortOrReplacedIsReadFromItsStart) {
    struct Case {
        const char *option;
        bool rename;
        const char *notice;
    };
    const Case kCases[] = {
        {"--follow", false, "grow.txt: file truncated; reading it from the start"},
        {"--follow-name", false, "grow.txt: file truncated; reading it from the start"},
        {"--follow-name", true, "grow.txt: replaced; following the new file"},
    };
    for (const Case &c : kCases) {
        // A new directory for each case: an out.prn left by the case before would satisfy
        // awaitOutput at once, before this recorder had read anything.
        TempDir dir;
        const std::string file = dir.path("grow.txt");
        dir.write("grow.txt", "v\n" + numbers(0, 20));
        // At 10 samples a second, sample 219 falls at 21.9 s and sample 220 at 22.0 s, so a
        // duration of 21.95 s takes in samples 0 to 219, which is 220. Ending halfway between two
        // samples keeps rounding from changing the count.
        Recorder r(dir, {c.option, "--rate", "10", "--duration", "21.95", "--speed", "1in/s", "-o",
                         dir.path("out.prn"), file});
        // The first twenty lines must have been read before the file is touched, or they would be
        // lost and the count would fall short.
        awaitOutput(dir.path("out.prn"));
        if (c.rename) {
            ASSERT_EQ(rename(file.c_str(), dir.path("grow.txt.1").c_str()), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            dir.write("grow.txt", numbers(20, 221));
        } else {
            // Empties the file in place, so it keeps its inode, unlike the rename above, which
            // puts a new file under the old name.
            std::ofstream(file, std::ios::trunc).close();
            // Gives the recorder time to find the file empty. The old contents are 49 bytes and
            // the new ones far more, so if they followed at once, a reader going by length would
            // see only growth.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::ofstream(file, std::ios::app) << numbers(20, 221);
        }
        const Ending e = r.wait(20000);
        EXPECT_EQ(e.exitCode, 0) << c.option << ": " << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), 220) << c.option << ": " << e.err;
        EXPECT_NE(e.err.find(c.notice), std::string::npos) << e.err;
        EXPECT_EQ(e.err.find("not a number"), std::string::npos) << e.err;
    }
}

TEST(RecorderMemory, ALogThatIsAllGapsRunsInBoundedMemory) {
    // A stamp every 10 s with gaps over a second cut short: every line is a gap.
    long rss[2] = {};
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        const int lines = run ? 1200000 : 60000;
        {
            // The inner block closes the stream, and so flushes the whole log, before the recorder
            // opens it.
            std::ofstream out(dir.path("gaps.txt"));
            out << "t v\n";
            for (int i = 0; i < lines; ++i) out << i * 10 << ' ' << i % 7 << '\n';
        }
        // Under AddressSanitizer, freed blocks wait in a quarantine that counts as resident
        // memory. Holding it to 4 MB keeps it below the 8 MB allowed at the end; in a build
        // without the sanitizer the variable has no effect.
        Recorder r(dir, {"--time-column", "1", "--speed", "1in/h", "--max-gap", "1", "-o", "/dev/null",
                         dir.path("gaps.txt")},
                   "/dev/null", {"ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=4"});
        const Ending e = r.wait(300000);
        ASSERT_EQ(e.exitCode, 0) << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), lines) << e.err;
        rss[run] = e.maxRssKb;
    }
    // The difference between the runs cancels what the program needs in any case. The longer log
    // has 1,140,000 more lines, so 8 MB is about 7 bytes for each: keeping even one 8-byte value
    // per line would fail.
    EXPECT_LT(rss[1] - rss[0], 8 * 1024) << rss[0] << " kB, then " << rss[1] << " kB";
}
