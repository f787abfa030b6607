// The recorder end to end: fixture files, pipes, a growing file and a
// pseudo-terminal in, printer streams out, decoded and read back for the
// strips, time labels and marks that were asked for.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "chart_reading.h"
#include "layout.h"
#include "settings.h"

using namespace rectest;

namespace {

const std::string kData = RECORDER_DATA;

sctest::DecodedChart decoded(const TempDir &dir, const char *name, const sctest::Mode &mode) {
    const sctest::DecodedChart chart = sctest::decodeChart(readFile(dir.path(name)), mode);
    EXPECT_EQ(chart.error, "") << "the stream is not a closed, well-framed chart";
    return chart;
}

long long summaryFigure(const std::string &err, const std::string &what) {
    const std::regex figure("([0-9]+) " + what);
    std::smatch m;
    if (!std::regex_search(err, m, figure)) return -1;
    return std::stoll(m[1]);
}

// The strips the recorder lays out for these settings and channels.
std::vector<recorder::Strip> strips(const std::vector<std::string> &args,
                                    const std::vector<std::string> &names, recorder::Settings *s) {
    std::vector<const char *> argv{"stripchart"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    std::string help;
    EXPECT_EQ(recorder::parseSettings(static_cast<int>(argv.size()), argv.data(), s, &help).exitCode, 0);
    std::vector<recorder::ChannelPlan> plans;
    for (const std::string &n : names) {
        recorder::ChannelPlan p;
        p.name = n;
        if (const recorder::ChannelSettings *c = s->channel(n)) p.settings = *c;
        plans.push_back(p);
    }
    std::vector<recorder::Strip> out;
    std::string error;
    EXPECT_TRUE(recorder::planStrips(*s, plans, &out, &error)) << error;
    return out;
}

const recorder::Strip &stripOf(const std::vector<recorder::Strip> &all, recorder::Strip::Kind kind,
                               size_t channel = 0) {
    for (const recorder::Strip &s : all)
        if (s.kind == kind && s.channel == channel) return s;
    static const recorder::Strip none{recorder::Strip::kTitle, 0, 0, 0};
    ADD_FAILURE() << "no strip of kind " << kind;
    return none;
}

// The columns of a strip, two in from each edge.
std::pair<int, int> columnsOf(const recorder::Strip &s, const sctest::DecodedChart &chart, double perInch) {
    const int high = chart.columns - 1 - static_cast<int>(s.offset * perInch);
    const int low = chart.columns - 1 - static_cast<int>((s.offset + s.height) * perInch);
    return {low + 2, high - 2};
}

// Expects `text` drawn as a strip at `offset`, `height` would draw it, beginning
// within `slack` rows of `row`.
void expectText(const sctest::DecodedChart &chart, const sctest::Mode &mode, double width,
                const recorder::Strip &at, double heightShare, const std::string &text, long row,
                long slack) {
    const Pattern p = textPattern(mode, width, at.offset, at.height * heightShare, text);
    ASSERT_FALSE(p.empty()) << text;
    const std::vector<long> rows = findPattern(chart, p, row - slack, row + slack);
    EXPECT_FALSE(rows.empty()) << "\"" << text << "\" not found near row " << row;
}

}  // namespace

TEST(RecorderRun, CsvWithHeaderStampsEventsAnnotationsAndAlarm) {
    TempDir dir;
    const std::vector<std::string> args = {"--time-column", "1",       "--event",   "Door",    "--alarm",
                                           "T1>24",         "--title", "Oven test", "--speed", "1in/min"};
    std::vector<std::string> all = args;
    for (const char *a : {"-o", "out.prn", "--png", "out.png"}) all.push_back(a);
    all[all.size() - 3] = dir.path("out.prn");
    all[all.size() - 1] = dir.path("out.png");
    all.push_back(kData + "/bench.csv");
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 240) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "alarms"), 1) << e.err;

    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    recorder::Settings s;
    const auto layout = strips(args, {"T1", "T2", "Door"}, &s);
    // 180 rows an inch, an inch a minute: 3 rows a second from 10:00:00.
    const recorder::Strip &title = stripOf(layout, recorder::Strip::kTitle);
    const recorder::Strip &time = stripOf(layout, recorder::Strip::kTime);
    const recorder::Strip &notes = stripOf(layout, recorder::Strip::kAnnotations);
    expectText(chart, sctest::k24Low, 8, title, 1, "Oven test", 0, 20);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "10:01", 180, 40);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "10:03", 540, 40);
    expectText(chart, sctest::k24Low, 8, notes, 1, "T1 > 24 at 10:01:30", 270, 3);
    // The alarm text still runs in the first lane, so the comment takes the second.
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kAnnotations, 1), 1, "valve opened",
               360, 3);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 2), 1, "Door", 0, 20);

    // The door is on from 10:00:40 to 10:01:20: its strip fills only there.
    const auto [c0, c1] = columnsOf(stripOf(layout, recorder::Strip::kEvent, 2), chart, 180);
    const long on = dotsIn(chart, 130, 230, c0, c1);
    const long before = dotsIn(chart, 10, 110, c0, c1);
    const long after = dotsIn(chart, 260, 360, c0, c1);
    EXPECT_GT(on, 4 * std::max(before, after) + 50)
        << on << " dots on, " << before << " and " << after << " off";

    const std::vector<uint8_t> png = readFile(dir.path("out.png"));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG", 4), 0);
}

TEST(RecorderRun, WhitespaceWithRateHasElapsedLabelsAndChannelNumbers) {
    TempDir dir;
    const std::vector<std::string> args = {"--rate", "10", "--speed", "0.5in/s"};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), kData + "/rate.txt"});
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 60);
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    recorder::Settings s;
    const auto layout = strips(args, {"1", "2"}, &s);
    // 90 rows a second; a label every 2 s of elapsed time.
    const recorder::Strip &time = stripOf(layout, recorder::Strip::kTime);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "0:02", 180, 40);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "0:04", 360, 40);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 1), 1, "2", 0, 20);
    // Six seconds of paper, then the last band.
    EXPECT_GE(static_cast<long>(chart.bands.size()) * chart.bandRows, 531);
    EXPECT_LE(static_cast<long>(chart.bands.size()) * chart.bandRows, 531 + 2 * chart.bandRows);
}

TEST(RecorderRun, PngPagesOfALongChartAreNumbered) {
    TempDir dir;
    // 60 s at 25 in/min: 25 inches of paper, three pages of 11 inches.
    const Ending e = run(dir, {"--rate", "1", "--speed", "25in/min", "--png", dir.path("chart.png"), "-o",
                               dir.path("out.prn"), kData + "/rate.txt"});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    for (const char *page : {"chart-1.png", "chart-2.png", "chart-3.png"}) {
        const std::vector<uint8_t> png = readFile(dir.path(page));
        ASSERT_GT(png.size(), 24u) << page;
        // IHDR: turned pages, 11 in along time and 8 in across at 180 dpi.
        const auto be32 = [&](size_t at) {
            return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) |
                   png[at + 3];
        };
        EXPECT_EQ(be32(16), 1980u) << page;
        EXPECT_EQ(be32(20), 1440u) << page;
    }
    EXPECT_TRUE(readFile(dir.path("chart-4.png")).empty());
    EXPECT_TRUE(readFile(dir.path("chart.png")).empty());
}

TEST(RecorderRun, ColumnsPickAndOrderTheChannels) {
    TempDir dir;
    const std::vector<std::string> args = {"--time-column", "1", "--columns", "3,T1", "--speed", "1in/min"};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), kData + "/bench.csv"});
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    recorder::Settings s;
    const auto layout = strips(args, {"T2", "T1"}, &s);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 0), 1, "T2", 0, 20);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 1), 1, "T1", 0, 20);
    // With a third channel the strips would lie elsewhere; and no name strip says Door.
    for (const recorder::Strip &strip : layout) {
        if (strip.kind != recorder::Strip::kName) continue;
        const Pattern door = textPattern(sctest::k24Low, 8, strip.offset, strip.height, "Door");
        EXPECT_TRUE(findPattern(chart, door, 0, 40).empty())
            << "a channel that was not asked for is on the chart";
    }
}

TEST(RecorderRun, ALongGapIsCutShortAndTheLabelsAfterItStayTrue) {
    TempDir dir;
    std::string text = "t v\n";
    char line[64];
    for (int i = 0; i < 240; ++i) {
        // Two minutes, then a year later two more.
        std::snprintf(line, sizeof line, "%d-12-20T10:%02d:%02d %d\n", i < 120 ? 2026 : 2027, i / 60, i % 60,
                      i % 7);
        text += line;
    }
    dir.write("in.txt", text);
    const std::vector<std::string> args = {"--time-column", "1", "--speed", "1in/min"};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), dir.path("in.txt")});
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 240) << e.err;
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    // 3 rows a second; the gap shown as a minute, from chart second 119 to 180, then to 299.
    EXPECT_LT(static_cast<long>(chart.bands.size()) * chart.bandRows, 900 + 2 * chart.bandRows);
    recorder::Settings s;
    const auto layout = strips(args, {"v"}, &s);
    const recorder::Strip &time = stripOf(layout, recorder::Strip::kTime);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "10:01", 180, 40);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "10:03", 720, 40);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kAnnotations), 1,
               "gap of 365 d 0:00:01", 540, 3);
}

TEST(RecorderRun, TimesOfDayRunOnPastMidnight) {
    TempDir dir;
    dir.write("in.txt", "23:59:58 1\n23:59:59 2\n00:00:00 3\n00:00:01 4\n");
    const Ending e = run(dir, {"--time-column", "1", "-o", dir.path("out.prn"), dir.path("in.txt")});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 4) << e.err;
    EXPECT_EQ(e.err.find("backward"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("chart 3.0 s"), std::string::npos) << e.err;
}

TEST(RecorderRun, ConfigurationFileWithOptionsOverIt) {
    TempDir dir;
    const std::vector<std::string> args = {"--config", kData + "/pressure.toml", "--title", "From options"};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), kData + "/pressure.txt"});
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    // A 9-pin low resolution stream: the decoder refuses any other.
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k9Low);
    ASSERT_EQ(chart.error, "");
    recorder::Settings s;
    const auto layout = strips(args, {"Pressure", "Valve"}, &s);
    expectText(chart, sctest::k9Low, 6, stripOf(layout, recorder::Strip::kTitle), 1, "From options", 0, 20);
    expectText(chart, sctest::k9Low, 6, stripOf(layout, recorder::Strip::kName, 0), 1, "Pressure [bar]", 0,
               20);
    // 3.7 bar on the fixed range 0 to 10: a line 37% of the way up the strip.
    const recorder::Strip &trace = stripOf(layout, recorder::Strip::kTrace, 0);
    const double perInch = 60;
    const double x = trace.offset + trace.height * (1 - 0.37);
    const int col = chart.columns - 1 - static_cast<int>(x * perInch);
    long rowsWithLine = 0;
    for (long r = 20; r < 100; ++r) rowsWithLine += dotsIn(chart, r, r, col - 3, col + 3) > 0;
    EXPECT_GE(rowsWithLine, 78) << "no steady line at column " << col;
}

TEST(RecorderRun, BadLinesAreReportedAndSkippedWithoutLosingGoodData) {
    struct Case {
        const char *line;
        const char *message;
        long long samples;
    };
    const std::string longLine(1100000, '7');
    const Case kCases[] = {
        {"2.5,abc,3", "line 4: not a number: b 'abc'", 4},
        {"2.5,2", "line 4: missing field: 2 fields, 3 expected", 4},
        {"2.5,2,3,4", "line 4: extra field: 4 fields, 3 expected", 4},
        {"2.5,nan,3", "line 4: NaN or infinity: b 'nan'", 4},
        {"2.5,2,1e999", "line 4: NaN or infinity: c '1e999'", 4},
        {"x,2,3", "line 4: bad time stamp: 'x'", 3},
        {"0.5,2,3", "line 4: time stamp goes backward: '0.5'", 3},
        {longLine.c_str(), "line 4: longer than 1 MiB", 3},
    };
    for (const Case &c : kCases) {
        TempDir dir;
        dir.write("in.csv", std::string("t,b,c\n1,1,1\n2,2,2\n") + c.line + "\n3,3,3\n");
        const Ending e = run(dir, {"--time-column", "1", "-o", dir.path("out.prn"), dir.path("in.csv")});
        EXPECT_EQ(e.exitCode, 0) << e.err;
        EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), c.samples) << e.err;
        decoded(dir, "out.prn", sctest::k24Low);
    }
}

TEST(RecorderRun, AByteOrderMarkIsNotAHeader) {
    TempDir dir;
    dir.write("in.txt",
              "\xEF\xBB\xBF"
              "1 2\n3 4\n");
    const Ending e = run(dir, {"--rate", "1", "-o", dir.path("out.prn"), dir.path("in.txt")});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 2) << e.err;
}

TEST(RecorderRun, ControlCharactersInTheInputNeverReachTheTerminal) {
    TempDir dir;
    dir.write("in.csv", "a\x1b[31m\x07,b\n1,\x1b[2J\n2,3\n");
    const Ending e =
        run(dir, {"--rate", "1", "--columns", "zz", "-o", dir.path("out.prn"), dir.path("in.csv")});
    EXPECT_EQ(e.exitCode, 1) << e.err;
    EXPECT_NE(e.err.find("it has a?[31m?, b"), std::string::npos) << e.err;
    const Ending bad = run(dir, {"--rate", "1", "-o", dir.path("out.prn"), dir.path("in.csv")});
    EXPECT_EQ(bad.exitCode, 0) << bad.err;
    EXPECT_NE(bad.err.find("line 2: not a number: b '?[2J'"), std::string::npos) << bad.err;
    EXPECT_EQ(e.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(bad.err.find('\x1b'), std::string::npos);
}

TEST(RecorderRun, BadLineReportsAreBoundedAndCounted) {
    TempDir dir;
    std::string text = "a b\n";
    for (int i = 0; i < 1000; ++i) text += std::to_string(i) + (i % 2 ? " x\n" : " 1\n");
    dir.write("in.txt", text);
    const Ending e = run(dir, {"--rate", "100", "-o", dir.path("out.prn"), dir.path("in.txt")});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    size_t reports = 0;
    for (size_t at = 0; (at = e.err.find("stripchart: line ", at)) != std::string::npos; ++at) ++reports;
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, 50u);
    EXPECT_NE(e.err.find("more bad lines not shown"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("500 not a number"), std::string::npos) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 1000);
}

TEST(RecorderRun, ConfigurationAndInputErrorsEndWithTheirCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *message;
    };
    TempDir dir;
    dir.write("in.csv", "a,b\n1,2\n");
    const std::string in = dir.path("in.csv");
    const Case kCases[] = {
        {{"--columns", "a,zz", in}, 1, "--columns: no channel 'zz' in the input; it has a, b"},
        {{"--alarm", "q>3", in}, 1, "no channel 'q' to chart"},
        {{"--time-column", "5", in}, 1, "--time-column: column 5, but the lines have 2 fields"},
        {{"--width", "1in", "--columns", "a,b,a,b", in}, 1, "do not fit across 1.00 in of paper"},
        {{"--speed", "3mm", in}, 1, "--speed: '3mm' is not a paper speed"},
        {{"--time-tick", "0.001", in}, 1, "--time-tick: ticks less than a dot row apart"},
        {{"--divisions", "20", "--width", "3in", in}, 1, "do not fit across 3.00 in of paper"},
        {{dir.path("missing.csv")}, 2, "cannot open"},
        {{"--serial", dir.path("no-tty")}, 2, "cannot open"},
        {{dir.path("")}, 2, "is a directory"},
    };
    for (const Case &c : kCases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-o", dir.path("out.prn")});
        const Ending e = run(dir, args);
        EXPECT_EQ(e.exitCode, c.code) << e.err;
        EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    }
}

TEST(RecorderRun, PrinterThatLosesBytesEndsWithThree) {
    TempDir dir;
    const Ending e = run(dir, {"--rate", "10", "-o", "/dev/full", kData + "/rate.txt"});
    EXPECT_EQ(e.exitCode, 3) << e.err;
    EXPECT_NE(e.err.find("did not take every byte of the chart: /dev/full: No space left on device; "),
              std::string::npos)
        << e.err;
}

TEST(RecorderRun, SerialLineThroughAPseudoTerminal) {
    TempDir dir;
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    Recorder r(dir, {"--serial", name, "--baud", "115200", "--rate", "10", "--duration", "2.95", "--speed",
                     "1in/s", "-o", dir.path("out.prn")});
    // The far end sends 40 lines; the duration ends the chart after 30.
    std::string text = "volts amps\n";
    for (int i = 0; i < 40; ++i) text += std::to_string(i * 0.1) + " " + std::to_string(i % 3) + "\r\n";
    ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const Ending e = r.wait(30000);
    close(master);
    close(slave);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 30) << e.err;
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    recorder::Settings s;
    const auto layout = strips({"--rate", "10", "--speed", "1in/s"}, {"volts", "amps"}, &s);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 1), 1, "amps", 0, 20);
    // The volts rise from 0 to 2.9 in three seconds (540 rows): a trace runs all along its strip.
    const auto [c0, c1] = columnsOf(stripOf(layout, recorder::Strip::kTrace, 0), chart, 180);
    long rowsWithDots = 0;
    for (long r = 0; r < 520; ++r) rowsWithDots += dotsIn(chart, r, r, c0, c1) > 0;
    EXPECT_GE(rowsWithDots, 515);
}

TEST(RecorderRun, FollowReadsWhatIsAppended) {
    TempDir dir;
    std::string first = "v\n";
    for (int i = 0; i < 20; ++i) first += std::to_string(i) + "\n";
    dir.write("grow.txt", first);
    Recorder r(dir, {"--follow", "--rate", "10", "--duration", "4.95", "-o", dir.path("out.prn"),
                     dir.path("grow.txt")});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::ofstream out(dir.path("grow.txt"), std::ios::app);
        for (int i = 20; i < 60; ++i) out << i << "\n";
    }
    const Ending e = r.wait(30000);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 50) << e.err;
    decoded(dir, "out.prn", sctest::k24Low);
}

TEST(RecorderRun, InterruptClosesTheChart) {
    // A hangup (a closed terminal or session, a service reload) as well.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        Recorder r(dir, {"--clock", "--speed", "10mm/s", "-o", dir.path("out.prn")});
        r.send("a,b\n1,2\n2,3\n");
        // Once the chart has begun, interrupt it in the middle of the input.
        struct stat st {};
        for (int i = 0; i < 2000 && (stat(dir.path("out.prn").c_str(), &st) != 0 || st.st_size == 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r.send("3,4\n");
        r.signal(sig);
        const Ending e = r.wait(30000);
        EXPECT_EQ(e.exitCode, 0) << "signal " << sig << ": " << e.err;
        EXPECT_GE(summaryFigure(e.err, "samples"), 1) << e.err;
        decoded(dir, "out.prn", sctest::k24Low);
    }
}

TEST(RecorderRun, LargeInputWithBadLinesRunsInBoundedMemory) {
    // Two runs, one ten times the other: the larger may not need much more memory.
    long rss[2] = {};
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        {
            std::ofstream out(dir.path("big.csv"));
            out << "a,b,c,d\n";
            const int lines = run ? 600000 : 60000;
            for (int i = 0; i < lines; ++i) {
                if (i % 10 == 3)
                    out << "1,zz,3\n";
                else
                    out << i % 97 << ',' << i % 13 << ".5," << (i % 7) * 0.25 << ',' << -i % 5 << '\n';
            }
        }
        Recorder r(dir, {"--rate", "1000", "-o", dir.path("out.prn"), dir.path("big.csv")}, "/dev/null",
                   {"ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=4"});
        const Ending e = r.wait(120000);
        ASSERT_EQ(e.exitCode, 0) << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), run ? 600000 : 60000) << e.err;
        EXPECT_EQ(summaryFigure(e.err, "not a number"), run ? 60000 : 6000) << e.err;
        rss[run] = e.maxRssKb;
    }
    EXPECT_LT(rss[1] - rss[0], 16 * 1024) << rss[0] << " kB, then " << rss[1] << " kB";
}
