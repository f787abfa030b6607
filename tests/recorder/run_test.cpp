// The recorder end to end: fixture files, pipes, a growing file and a
// pseudo-terminal in, printer streams out, decoded and read back for the
// strips, time labels and marks that were asked for.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include "chart_reading.h"
#include "layout.h"
#include "settings.h"

using namespace rectest;

namespace {

// Both macros have to be string literals. The tests join paths with a leading slash, as in kData +
// "/bench.csv", so neither value needs a slash at its end.
const std::string kData = RECORDER_DATA;
const std::string kSource = RECORDER_SOURCE;

// The expectation is not fatal, so the caller goes on with whatever the decoder returned. Many
// tests call this only for its check that the stream is whole and drop the result. The mode has to
// be the one the recorder printed in.
sctest::DecodedChart decoded(const TempDir &dir, const char *name, const sctest::Mode &mode) {
    const sctest::DecodedChart chart = sctest::decodeChart(readFile(dir.path(name)), mode);
    EXPECT_EQ(chart.error, "") << "the stream is not a closed, well-framed chart";
    return chart;
}

// Takes the first number in the recorder's messages that stands, with one space, before the given
// words: with "samples", the text "240 samples" gives 240. The words go into a regular expression
// unescaped, so characters special to one would change the search.
long long summaryFigure(const std::string &err, const std::string &what) {
    const std::regex figure("([0-9]+) " + what);
    std::smatch m;
    // Minus one cannot be mistaken for a count, so a test that expects 0 still fails when the
    // summary does not print the figure.
    if (!std::regex_search(err, m, figure)) return -1;
    return std::stoll(m[1]);
}

// The strips the recorder lays out for these settings and channels.
std::vector<recorder::Strip> strips(const std::vector<std::string> &args,
                                    const std::vector<std::string> &names, recorder::Settings *s) {
    // The parser is called as main would call it, so the first entry is the program name and the
    // options start at index 1.
    std::vector<const char *> argv{"stripchart"};
    // These pointers refer to the strings in args, which must stay unchanged until parseSettings
    // has returned.
    for (const std::string &a : args) argv.push_back(a.c_str());
    std::string help;
    EXPECT_EQ(recorder::parseSettings(static_cast<int>(argv.size()), argv.data(), s, &help).exitCode, 0);
    std::vector<recorder::ChannelPlan> plans;
    for (const std::string &n : names) {
        recorder::ChannelPlan p;
        p.name = n;
        // A channel without settings of its own gets a null pointer here and keeps the defaults of
        // a fresh ChannelPlan.
        if (const recorder::ChannelSettings *c = s->channel(n)) p.settings = *c;
        plans.push_back(p);
    }
    std::vector<recorder::Strip> out;
    std::string error;
    // A failed plan is recorded but the function still returns, so the caller may get too few
    // strips. stripOf then reports the one it cannot find.
    EXPECT_TRUE(recorder::planStrips(*s, plans, &out, &error)) << error;
    return out;
}

// The result refers into the vector passed in, so callers keep the layout in a local variable for
// as long as they use the strip. For annotation strips the channel is the lane, counted from 0;
// title and time strips are asked for with the default 0.
const recorder::Strip &stripOf(const std::vector<recorder::Strip> &all, recorder::Strip::Kind kind,
                               size_t channel = 0) {
    for (const recorder::Strip &s : all)
        if (s.kind == kind && s.channel == channel) return s;
    // Static because the function returns a reference, which would dangle if this were an ordinary
    // local. Its height is 0, and the failure added below marks the test as failed whatever the
    // caller then does with it.
    static const recorder::Strip none{recorder::Strip::kTitle, 0, 0, 0};
    ADD_FAILURE() << "no strip of kind " << kind;
    return none;
}

// The columns of a strip, two in from each edge.
std::pair<int, int> columnsOf(const recorder::Strip &s, const sctest::DecodedChart &chart, double perInch) {
    // Columns count against the offset: offset 0 is the highest column. With 1440 columns at 180
    // an inch, a strip at offset 1 in and 0.5 in high spans columns 1169 to 1259, and the trimmed
    // result is 1171 to 1257. The trim keeps dots on a strip's border out of the counts.
    const int high = chart.columns - 1 - static_cast<int>(s.offset * perInch);
    const int low = chart.columns - 1 - static_cast<int>((s.offset + s.height) * perInch);
    return {low + 2, high - 2};
}

// Expects `text` drawn as a strip at `offset`, `height` would draw it, beginning
// within `slack` rows of `row`.
void expectText(const sctest::DecodedChart &chart, const sctest::Mode &mode, double width,
                const recorder::Strip &at, double heightShare, const std::string &text, long row,
                long slack) {
    // The share scales the strip's height down to the text's height. The tests pass 0.5 for time
    // labels, which fill half of their strip, and 1 for titles, names and notes.
    const Pattern p = textPattern(mode, width, at.offset, at.height * heightShare, text);
    // A fatal assertion leaves only this helper; the test that called it carries on with its next
    // check.
    ASSERT_FALSE(p.empty()) << text;
    // The window may start above the paper: row 0 with a slack of 20 searches from -20 to 20.
    const std::vector<long> rows = findPattern(chart, p, row - slack, row + slack);
    EXPECT_FALSE(rows.empty()) << "\"" << text << "\" not found near row " << row;
}

// Replays the live run's saved.csv with the live run's chart options `args`
// (and any more) into replay.prn, which must be live.prn byte for byte.
Ending replayOfTheLiveRun(const TempDir &dir, std::vector<std::string> args) {
    // The options are taken by value, so the caller's list is not touched. Column 1 of the saved
    // file holds the stamps, and reading time from there gives the replay the timing of the live
    // run.
    args.insert(args.end(), {"--time-column", "1", "-o", dir.path("replay.prn"), dir.path("saved.csv")});
    const Ending again = run(dir, args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // The live stream has to be finished before this is called, so the tests wait for the live
    // recorder first.
    const std::vector<uint8_t> first = readFile(dir.path("live.prn")), second = readFile(dir.path("replay.prn"));
    // Without a minimum size, two missing or empty files would compare equal and the replay would
    // seem to match.
    EXPECT_GT(first.size(), 1000u);
    // The comparison sits inside EXPECT_TRUE so that a failure prints the sentence and not a dump
    // of the two byte vectors.
    EXPECT_TRUE(first == second) << "the replay printed another chart";
    return again;
}

}  // namespace

// One run covers the whole path of a stamped file: counts in the summary, texts found on the
// decoded paper at the rows their times lead to, the fill of an event strip, and the picture
// written beside the stream.
TEST(RecorderRun, CsvWithHeaderStampsEventsAnnotationsAndAlarm) {
    TempDir dir;
    // Only the options that shape the chart are kept here. The same list goes to the recorder and,
    // further down, to strips(), so both work out the same layout; output and input paths are
    // added to a copy.
    const std::vector<std::string> args = {"--time-column", "1",       "--event",   "Door",    "--alarm",
                                           "T1>24",         "--title", "Oven test", "--speed", "1in/min"};
    std::vector<std::string> all = args;
    for (const char *a : {"-o", "out.prn", "--png", "out.png"}) all.push_back(a);
    // The loop ended with -o, out.prn, --png, out.png, so the two placeholder names stand third
    // from last and last. They must be replaced before the input file is appended, as that would
    // shift the positions.
    all[all.size() - 3] = dir.path("out.prn");
    all[all.size() - 1] = dir.path("out.png");
    all.push_back(kData + "/bench.csv");
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 240) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "alarms"), 1) << e.err;

    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    recorder::Settings s;
    // The names must be in the order in which the recorder charts them, since strips are looked up
    // by that index: T1 is 0, T2 is 1 and Door is 2.
    const auto layout = strips(args, {"T1", "T2", "Door"}, &s);
    // 180 rows an inch, an inch a minute: 3 rows a second from 10:00:00.
    const recorder::Strip &title = stripOf(layout, recorder::Strip::kTitle);
    const recorder::Strip &time = stripOf(layout, recorder::Strip::kTime);
    const recorder::Strip &notes = stripOf(layout, recorder::Strip::kAnnotations);
    expectText(chart, sctest::k24Low, 8, title, 1, "Oven test", 0, 20);
    // 10:01 is 60 s after the start, 60 x 3 = row 180. The slack of 40 leaves room for where the
    // label begins relative to its tick.
    expectText(chart, sctest::k24Low, 8, time, 0.5, "10:01", 180, 40);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "10:03", 540, 40);
    // The alarm is placed tightly: 10:01:30 is 90 s in, 90 x 3 = row 270, give or take 3 rows,
    // which is one second of paper.
    expectText(chart, sctest::k24Low, 8, notes, 1, "T1 > 24 at 10:01:30", 270, 3);
    // The alarm text still runs in the first lane, so the comment takes the second.
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kAnnotations, 1), 1, "valve opened",
               360, 3);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 2), 1, "Door", 0, 20);

    // The door is on from 10:00:40 to 10:01:20: its strip fills only there.
    const auto [c0, c1] = columnsOf(stripOf(layout, recorder::Strip::kEvent, 2), chart, 180);
    // On from second 40 to 80 means rows 120 to 240. The three windows are equally long and stay
    // at least 10 rows away from both edges, so a small shift at switching does not count.
    const long on = dotsIn(chart, 130, 230, c0, c1);
    const long before = dotsIn(chart, 10, 110, c0, c1);
    const long after = dotsIn(chart, 260, 360, c0, c1);
    // The factor compares against whatever the strip shows while off, such as its grid. The added
    // 50 keeps a few stray dots from passing when both off windows are blank.
    EXPECT_GT(on, 4 * std::max(before, after) + 50)
        << on << " dots on, " << before << " and " << after << " off";

    const std::vector<uint8_t> png = readFile(dir.path("out.png"));
    // Fatal, because the comparison below reads the first bytes and may not run on a missing or
    // cut file.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG", 4), 0);
}

// Input without a header or stamps: the rate alone makes the time axis, so labels count from zero,
// and the channels are named after their column numbers.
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
    // The names are the column numbers as text, because that is what the recorder falls back on
    // when no header names the channels.
    const auto layout = strips(args, {"1", "2"}, &s);
    // 90 rows a second; a label every 2 s of elapsed time.
    const recorder::Strip &time = stripOf(layout, recorder::Strip::kTime);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "0:02", 180, 40);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "0:04", 360, 40);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 1), 1, "2", 0, 20);
    // Six seconds of paper, then the last band and paper for the texts begun to be written whole.
    EXPECT_GE(static_cast<long>(chart.bands.size()) * chart.bandRows, 531);
    // The 60 samples at 10 a second end at 5.9 s, and 5.9 x 90 = 531 rows. The upper bound grants
    // 120 rows for texts still being written and two bands because paper comes in whole bands.
    EXPECT_LE(static_cast<long>(chart.bands.size()) * chart.bandRows, 531 + 120 + 2 * chart.bandRows);
}

// A chart longer than one page must be split into numbered files, and the number goes before the
// extension of the name given with --png.
TEST(RecorderRun, PngPagesOfALongChartAreNumbered) {
    TempDir dir;
    // 60 s at 25 in/min: 25 inches of paper, three pages of 11 inches.
    const Ending e = run(dir, {"--rate", "1", "--speed", "25in/min", "--png", dir.path("chart.png"), "-o",
                               dir.path("out.prn"), kData + "/rate.txt"});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    for (const char *page : {"chart-1.png", "chart-2.png", "chart-3.png"}) {
        const std::vector<uint8_t> png = readFile(dir.path(page));
        // The two sizes read below take up bytes 16 to 23, so the file must hold at least 24 bytes
        // before be32 may index into it.
        ASSERT_GT(png.size(), 24u) << page;
        // IHDR: turned pages, 11 in along time and 8 in across at 180 dpi.
        const auto be32 = [&](size_t at) {
            // PNG stores numbers with the high byte first. Each byte is widened to an unsigned
            // 32-bit value before the shift, since a byte of 0x80 or more moved up by 24 would
            // overflow a signed int.
            return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) |
                   png[at + 3];
        };
        // Width and height follow the 8-byte signature, the 4-byte chunk length and the 4-byte
        // chunk name, hence offset 16. The values are 11 x 180 = 1980 and 8 x 180 = 1440.
        EXPECT_EQ(be32(16), 1980u) << page;
        EXPECT_EQ(be32(20), 1440u) << page;
    }
    // readFile gives an empty vector for a file that is not there, so this says that no fourth
    // page was written. The next line says the same of the unnumbered name.
    EXPECT_TRUE(readFile(dir.path("chart-4.png")).empty());
    EXPECT_TRUE(readFile(dir.path("chart.png")).empty());
}

TEST(RecorderRun, ColumnsPickAndOrderTheChannels) {
    TempDir dir;
    // A number and a name are mixed on purpose. Numbers count the fields of the line from 1 with
    // the time column included, so 3 is T2, and the order given here becomes the order on paper.
    const std::vector<std::string> args = {"--time-column", "1", "--columns", "3,T1", "--speed", "1in/min"};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), kData + "/bench.csv"});
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    recorder::Settings s;
    // The layout is planned for T2 first and T1 second, so the name checks below fail if the
    // recorder kept the order of the file.
    const auto layout = strips(args, {"T2", "T1"}, &s);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 0), 1, "T2", 0, 20);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 1), 1, "T1", 0, 20);
    // With a third channel the strips would lie elsewhere; and no name strip says Door.
    for (const recorder::Strip &strip : layout) {
        if (strip.kind != recorder::Strip::kName) continue;
        // The pattern is built anew for each name strip because the search is for a text at one
        // exact place and size across the paper.
        const Pattern door = textPattern(sctest::k24Low, 8, strip.offset, strip.height, "Door");
        EXPECT_TRUE(findPattern(chart, door, 0, 40).empty())
            << "a channel that was not asked for is on the chart";
    }
}

// Tests that a gap in the stamps costs a minute of paper and not its real length, while labels
// after it still show the true clock time and a note states how long the gap was.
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
    // 3 rows a second; the gap shown as a minute, from chart second 119 to 180, then to
    // 299, and the paper on until the last time label (five characters) is whole.
    EXPECT_LT(static_cast<long>(chart.bands.size()) * chart.bandRows, 900 + 120 + 2 * chart.bandRows);
    recorder::Settings s;
    const auto layout = strips(args, {"v"}, &s);
    const recorder::Strip &time = stripOf(layout, recorder::Strip::kTime);
    expectText(chart, sctest::k24Low, 8, time, 0.5, "10:01", 180, 40);
    // The data goes on at chart second 180 with 10:02:00, so 10:03 falls on second 240, 240 x 3 =
    // row 720. The label before the gap is still at its plain place, row 180.
    expectText(chart, sctest::k24Low, 8, time, 0.5, "10:03", 720, 40);
    // The note stands where the data resumes, second 180 x 3 = row 540, and not where it stopped.
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kAnnotations), 1,
               "gap of 365 d 0:00:01", 540, 3);
}

// Stamps that hold only a time of day get smaller at midnight. The recorder must read that as the
// next day: four samples, no report of a backward stamp, and a chart of 3.0 s from 23:59:58 to
// 00:00:01.
TEST(RecorderRun, TimesOfDayRunOnPastMidnight) {
    TempDir dir;
    dir.write("in.txt", "23:59:58 1\n23:59:59 2\n00:00:00 3\n00:00:01 4\n");
    const Ending e = run(dir, {"--time-column", "1", "-o", dir.path("out.prn"), dir.path("in.txt")});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 4) << e.err;
    EXPECT_EQ(e.err.find("backward"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("chart 3.0 s"), std::string::npos) << e.err;
}

// Settings come from a file and the command line together. The title given as an option must win,
// while the printer, width, ranges and channel names come from the file.
TEST(RecorderRun, ConfigurationFileWithOptionsOverIt) {
    TempDir dir;
    const std::vector<std::string> args = {"--config", kData + "/pressure.toml", "--title", "From options"};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), kData + "/pressure.txt"});
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    // A 9-pin low resolution stream: the decoder refuses any other.
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k9Low);
    // Fatal here, unlike the check inside decoded(), because everything below would read rows and
    // columns from a stream in the wrong format.
    ASSERT_EQ(chart.error, "");
    recorder::Settings s;
    // The arguments include --config, so the layout is planned from the same file that the
    // recorder read.
    const auto layout = strips(args, {"Pressure", "Valve"}, &s);
    expectText(chart, sctest::k9Low, 6, stripOf(layout, recorder::Strip::kTitle), 1, "From options", 0, 20);
    expectText(chart, sctest::k9Low, 6, stripOf(layout, recorder::Strip::kName, 0), 1, "Pressure [bar]", 0,
               20);
    // 3.7 bar on the fixed range 0 to 10: a line 37% of the way up the strip.
    const recorder::Strip &trace = stripOf(layout, recorder::Strip::kTrace, 0);
    // At 60 dots an inch the texts are taller than on 24 pins, so that they read: a
    // minute's tick 72 rows on, and the range's top value half above the strip.
    expectText(chart, sctest::k9Low, 6, stripOf(layout, recorder::Strip::kTime), 0.5, "12:01", 72, 3);
    // The label height is in inches, like the other measures of a strip; times 60 it is in dots,
    // and 11 dots is the least this test accepts as readable.
    const double label = trace.label;
    EXPECT_GE(label * 60, 11);
    // The top value is centred on the upper edge of the trace strip, so its text starts half a
    // label height above the strip's offset.
    EXPECT_FALSE(findPattern(chart, textPattern(sctest::k9Low, 6, trace.offset - label / 2, label, "10"), 0, 2).empty());
    const double perInch = 60;
    // Offsets grow from the top of a strip while values grow upwards, so 3.7 on a range of 0 to 10
    // lies 1 - 0.37 = 0.63 of the height below the upper edge.
    const double x = trace.offset + trace.height * (1 - 0.37);
    const int col = chart.columns - 1 - static_cast<int>(x * perInch);
    long rowsWithLine = 0;
    // Each row is asked for on its own, three columns to either side of the expected one, and
    // counts once however many dots it has. Of the 80 rows from 20 to 99, two may miss.
    for (long r = 20; r < 100; ++r) rowsWithLine += dotsIn(chart, r, r, col - 3, col + 3) > 0;
    EXPECT_GE(rowsWithLine, 78) << "no steady line at column " << col;
}

TEST(RecorderRun, ValueLabelsShrinkWhereManyStripsShareNinePinPaper) {
    // Two strips get labels 11 dots high; eight still fit, with labels no smaller than on 24 pins.
    for (const auto &[channels, readable] : {std::pair<int, bool>{2, true}, {8, false}}) {
        std::vector<std::string> names;
        for (int i = 1; i <= channels; ++i) names.push_back("c" + std::to_string(i));
        recorder::Settings s;
        const auto layout = strips({"--printer", "9"}, names, &s);
        const recorder::Strip &trace = stripOf(layout, recorder::Strip::kTrace, 0);
        // Both sides are truth values, so the test fails in either direction: two strips must
        // reach 11 dots and eight must not. The tiny tolerance absorbs rounding in the division of
        // the paper.
        EXPECT_EQ(trace.label * 60 >= 11 - 1e-9, readable) << channels << " strips: " << trace.label;
        // The floor for a label is 0.08 in, whatever the number of strips.
        EXPECT_GE(trace.label, 0.08 - 1e-12) << channels << " strips";
        // A strip must have room for four labels with a quarter of their height between them, five
        // label heights in all: at the smallest label, 0.08 x 5 = 0.4 in.
        EXPECT_GE(trace.height, 4 * trace.label * 1.25 - 1e-9) << channels << " strips";
    }
}

// Each case puts one line between good ones and checks three things: the report, the samples kept
// and the fields left out. A fault in a value costs only that field; a fault in the time stamp, or
// an overlong line, costs the whole line.
TEST(RecorderRun, BadLinesAreReportedAndSkippedWithoutLosingGoodData) {
    struct Case {
        const char *line;
        const char *message;  // empty: no report at all
        // Of the four data lines, 4 samples means the odd line was still charted, perhaps with
        // holes, and 3 means it was dropped. A dropped line does not add to the fields left out.
        long long samples, leftOut;
    };
    // One MiB is 1,048,576 bytes, so 1,100,000 digits are over the limit. The string has to
    // outlive the table below, which holds only a pointer to its characters.
    const std::string longLine(1100000, '7');
    const Case kCases[] = {
        {"2.5,abc,3", "line 4: not a number: b 'abc'", 4, 1},
        {"2.5,2", "line 4: missing field: 2 fields, 3 expected", 4, 1},
        {"2.5,2,3,4", "line 4: extra field: 4 fields, 3 expected", 4, 0},
        {"2.5,-inf,3", "line 4: infinite: b '-inf'", 4, 1},
        {"2.5,2,1e999", "line 4: out of range: c '1e999'", 4, 1},
        {"x,2,3", "line 4: bad time stamp: 'x'", 3, 0},
        {"0.5,2,3", "line 4: time stamp goes backward: '0.5'", 3, 0},
        {longLine.c_str(), "line 4: longer than 1 MiB", 3, 0},
        // Missing values are no fault of the line; a value too small for a double is 0.
        {"2.5,nan,3", "", 4, 1},
        {"2.5,NA,-", "", 4, 2},
        {"2.5,,null", "", 4, 2},
        {"2.5,1e-400,3", "", 4, 0},
    };
    for (const Case &c : kCases) {
        TempDir dir;
        // The header and two good lines come first, which makes the tested line number 4. The good
        // line after it shows that reading goes on.
        dir.write("in.csv", std::string("t,b,c\n1,1,1\n2,2,2\n") + c.line + "\n3,3,3\n");
        const Ending e = run(dir, {"--time-column", "1", "-o", dir.path("out.prn"), dir.path("in.csv")});
        EXPECT_EQ(e.exitCode, 0) << e.err;
        if (*c.message)
            EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
        else
            EXPECT_EQ(e.err.find("line 4"), std::string::npos) << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), c.samples) << e.err;
        // The summary must state this figure even when it is 0, since a missing one reads as -1.
        EXPECT_EQ(summaryFigure(e.err, "fields left out"), c.leftOut) << c.line << ": " << e.err;
        decoded(dir, "out.prn", sctest::k24Low);
    }
}

TEST(RecorderRun, TracesDrawTheSameChartPostedStraightFromTheLine) {
    // Traces without alarms take a line's values in one call; an alarm that
    // never goes off sends the same samples channel by channel. Gaps, bad
    // fields, missing fields, notes and (with automatic ranges, on a signal
    // that grows) range changes among the lines must come out the same either
    // way, byte for byte.
    std::string csv = "a,b,c,note\n";
    for (int i = 0; i < 400; ++i) {
        // The swing grows from 1 to about 11 over the 400 lines. It stays inside the fixed ranges
        // of 11 for a and b and 6 for c, and drives the automatic ranges to change on the way.
        const double v = std::sin(i * 0.05) * (1 + i / 40.0);
        std::string b = std::to_string(-v), c = std::to_string(v / 2);
        if (i % 37 == 5) b = "";
        if (i % 53 == 7) c = "abc";
        if (i % 61 == 9) c = "NA";
        // The faults have different periods, so they fall on different lines and sometimes
        // together. Where the remainder by 71 is 11, the field c is left out with its comma, so
        // the line is one field short.
        csv += std::to_string(v) + "," + b + (i % 71 == 11 ? "" : "," + c) + (i % 90 == 20 ? ",mark" : ",") + "\n";
    }
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed ranges" : "automatic ranges");
        // Index 0 is the run without an alarm and index 1 the run with one; the comparisons after
        // the inner loop depend on that order.
        std::vector<std::string> streams, errors;
        for (const bool alarm : {false, true}) {
            TempDir dir;
            dir.write("in.csv", csv);
            std::vector<std::string> args = {"--rate", "20", "--text-column", "note", "-o", dir.path("out.prn"),
                                             dir.path("in.csv")};
            if (fixed) args.insert(args.begin(), {"--range", "a=-11:11", "--range", "b=-11:11", "--range", "c=-6:6"});
            // The values of a stay below 11, so this alarm cannot go off and leaves no mark. Its
            // presence alone makes the recorder take the other way through.
            if (alarm) args.insert(args.begin(), {"--alarm", "a>1000"});
            const Ending e = run(dir, args);
            EXPECT_EQ(e.exitCode, 0) << e.err;
            decoded(dir, "out.prn", sctest::k24Low);
            const std::vector<uint8_t> bytes = readFile(dir.path("out.prn"));
            streams.emplace_back(bytes.begin(), bytes.end());
            errors.push_back(e.err);
        }
        EXPECT_FALSE(streams[0].empty());
        EXPECT_TRUE(streams[0] == streams[1]) << "the chart posted straight differs";
        // The messages must agree as well, so reports and counts of bad fields may not depend on
        // which way the values took.
        EXPECT_EQ(errors[0], errors[1]);
        // Proves that the bad fields really reached the parser; otherwise two runs that both
        // passed over them would agree too.
        EXPECT_NE(errors[0].find("not a number: c 'abc'"), std::string::npos) << errors[0];
        EXPECT_GT(summaryFigure(errors[0], "fields left out"), 0) << errors[0];
    }
}

// The first values sit at the ends of what a double can hold: smallest subnormals, zero and the
// largest magnitudes. Mixed with 2 and -3 they must still give a finite range and a whole chart.
TEST(RecorderRun, AnyFiniteFirstValueGetsARange) {
    // A subnormal first value once made the range's half-width underflow.
    for (const char *first : {"1e-323", "-5e-324", "0", "1.7976931348623157e308", "-1e308", "1e-300"}) {
        TempDir dir;
        dir.write("in.txt", std::string("v\n") + first + "\n2\n" + first + "\n-3\n");
        const Ending e = run(dir, {"--rate", "1", "-o", dir.path("out.prn"), dir.path("in.txt")});
        EXPECT_EQ(e.exitCode, 0) << first << ": " << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), 4) << first << ": " << e.err;
        decoded(dir, "out.prn", sctest::k24Low);
    }
}

// The three bytes of a UTF-8 byte order mark stand right before the first number. Read as part of
// that field they would make the line look like a header, and one sample would be left instead of
// two.
TEST(RecorderRun, AByteOrderMarkIsNotAHeader) {
    TempDir dir;
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, the digit 1 would become part of the last escape.
    dir.write("in.txt",
              "\xEF\xBB\xBF"
              "1 2\n3 4\n");
    const Ending e = run(dir, {"--rate", "1", "-o", dir.path("out.prn"), dir.path("in.txt")});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 2) << e.err;
}

// Names and fields from the input are quoted in messages, so escape sequences in them could act on
// the terminal. Each control character must come out as a question mark, and the rest of the text
// as it is.
TEST(RecorderRun, ControlCharactersInTheInputNeverReachTheTerminal) {
    TempDir dir;
    // The header carries escapes in a channel name and the third line carries one in a field, one
    // for each of the two runs below.
    dir.write("in.csv", "a\x1b[31m\x07,b\n2,3\n1,\x1b[2J\n");
    const Ending e =
        run(dir, {"--rate", "1", "--columns", "zz", "-o", dir.path("out.prn"), dir.path("in.csv")});
    EXPECT_EQ(e.exitCode, 1) << e.err;
    // Asking for a channel that does not exist makes the recorder list the names it has, which
    // puts the name with the escapes into an error message.
    EXPECT_NE(e.err.find("it has a?[31m?, b"), std::string::npos) << e.err;
    const Ending bad = run(dir, {"--rate", "1", "-o", dir.path("out.prn"), dir.path("in.csv")});
    EXPECT_EQ(bad.exitCode, 0) << bad.err;
    EXPECT_NE(bad.err.find("line 3: not a number: b '?[2J'"), std::string::npos) << bad.err;
    EXPECT_EQ(e.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(bad.err.find('\x1b'), std::string::npos);
}

// A file full of faults may not flood the terminal. Single reports stop at some limit, a line says
// that more were held back, and the summary still counts them in full.
TEST(RecorderRun, BadLineReportsAreBoundedAndCounted) {
    TempDir dir;
    std::string text = "a b\n";
    // The odd lines have x in the second column, 500 of the 1000. Their first column is good, so
    // these lines still count as samples.
    for (int i = 0; i < 1000; ++i) text += std::to_string(i) + (i % 2 ? " x\n" : " 1\n");
    dir.write("in.txt", text);
    const Ending e = run(dir, {"--rate", "100", "-o", dir.path("out.prn"), dir.path("in.txt")});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    size_t reports = 0;
    // Counts the lines that begin a report. The search moves one character past each hit, as it
    // would otherwise find the same one for ever.
    for (size_t at = 0; (at = e.err.find("stripchart: line ", at)) != std::string::npos; ++at) ++reports;
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, 50u);
    EXPECT_NE(e.err.find("more bad lines not shown"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("500 not a number"), std::string::npos) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 1000);
}

// The exit code tells a script what went wrong: 1 for settings that cannot work, with this input
// or at all, and 2 for input that cannot be read or has nothing to chart, or a file that cannot be
// written.
TEST(RecorderRun, ConfigurationAndInputErrorsEndWithTheirCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *message;
    };
    TempDir dir;
    dir.write("in.csv", "a,b\n1,2\n");
    dir.write("empty.csv", "");
    dir.write("header.csv", "a,b\n");
    dir.write("prose.txt", "Hello.\nNothing here.\n");
    // Neither word can be read as a time, so with --time-column 1 both lines are skipped and
    // nothing is left to chart.
    dir.write("stamps.csv", "t,v\nsoon,1\nlater,2\n");
    // A single sample has no span of time that --fit could stretch over the given length.
    dir.write("one.csv", "v\n1\n");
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
        {{"--rate", "1", dir.path("empty.csv")}, 2, "nothing charted: the input is empty"},
        {{"--rate", "1", dir.path("header.csv")}, 2, "nothing charted: no line of data among the 1 lines read"},
        {{"--rate", "1", dir.path("prose.txt")}, 2, "nothing charted: no line of data among the 2 lines read"},
        {{"--time-column", "1", dir.path("stamps.csv")}, 2, "nothing charted: all 2 lines of data were skipped"},
        {{"--time-column", "zz", in}, 1, "--time-column: no field 'zz' in a, b"},
        {{"--fit", "10in", "--rate", "1", dir.path("one.csv")}, 1, "--fit: the samples of"},
        {{"--fit", "10in", in}, 1, "--fit: the samples need times of their own"},
        {{"--save", dir.path("no/such/dir/s.csv"), in}, 2, "--save: cannot write "},
        {{"--serial", dir.path("no-tty")}, 2, "cannot open"},
        {{dir.path("")}, 2, "is a directory"},
    };
    for (const Case &c : kCases) {
        std::vector<std::string> args = c.args;
        // The output option goes in front so that the case's own arguments, and its input file
        // last, stay as the table gives them.
        args.insert(args.begin(), {"-o", dir.path("out.prn")});
        const Ending e = run(dir, args);
        EXPECT_EQ(e.exitCode, c.code) << e.err;
        EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
    }
}

// Every write to the Linux device /dev/full fails for lack of space, which stands in for a printer
// that stops taking data. The run must end with 3, a code apart from those for settings and input,
// and name the device and the reason.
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
    // The test plays the device at the master end, and the recorder opens the other end by name.
    // The test keeps its own handle on that end too, so the line stays up whatever the recorder
    // opens or closes, until both are closed after the wait.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The samples fall on 0, 0.1 and so on to 2.9 s. A duration of 2.95 s lies between the
    // thirtieth and the thirty-first, so rounding cannot change the count; a serial line has no
    // end of its own to stop the chart.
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
    // Only the options that matter for the layout are repeated. The serial ones would not move a
    // strip.
    const auto layout = strips({"--rate", "10", "--speed", "1in/s"}, {"volts", "amps"}, &s);
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kName, 1), 1, "amps", 0, 20);
    // The volts rise from 0 to 2.9 in three seconds (540 rows): a trace runs all along its strip.
    const auto [c0, c1] = columnsOf(stripOf(layout, recorder::Strip::kTrace, 0), chart, 180);
    long rowsWithDots = 0;
    // The samples end at 2.9 s x 180 = row 522, so the loop stops just before that. Five of the
    // 520 rows may be without a dot.
    for (long r = 0; r < 520; ++r) rowsWithDots += dotsIn(chart, r, r, c0, c1) > 0;
    EXPECT_GE(rowsWithDots, 515);
}

// The file has 20 lines at first and 60 in the end. At 10 a second, 4.95 s covers samples 0 to 49,
// so a count of 50 proves that appended lines were read and that the duration ended the run.
TEST(RecorderRun, FollowReadsWhatIsAppended) {
    TempDir dir;
    std::string first = "v\n";
    for (int i = 0; i < 20; ++i) first += std::to_string(i) + "\n";
    dir.write("grow.txt", first);
    Recorder r(dir, {"--follow", "--rate", "10", "--duration", "4.95", "-o", dir.path("out.prn"),
                     dir.path("grow.txt")});
    // Gives the recorder time to reach the end of the file, so that it has to wait there for more.
    // The count expected below is the same if it is slower than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        // The inner block closes the stream, which flushes the lines to the file before the test
        // waits for the recorder.
        std::ofstream out(dir.path("grow.txt"), std::ios::app);
        for (int i = 20; i < 60; ++i) out << i << "\n";
    }
    const Ending e = r.wait(30000);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 50) << e.err;
    decoded(dir, "out.prn", sctest::k24Low);
}

// The input is left open, so only the signal can end the run. It must count as a normal end: exit
// code 0 and a stream that is properly closed.
TEST(RecorderRun, InterruptClosesTheChart) {
    // A hangup (a closed terminal or session, a service reload) as well.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        Recorder r(dir, {"--clock", "--speed", "10mm/s", "-o", dir.path("out.prn")});
        // Enough lines for the automatic ranges' warm-up, which then ends a second on.
        std::string lines = "a,b\n";
        for (int i = 0; i < 12; ++i) lines += std::to_string(i) + "," + std::to_string(i % 3) + "\n";
        r.send(lines);
        // Once the chart has begun, interrupt it in the middle of the input.
        struct stat st {};
        // Waits up to 2000 x 10 ms = 20 s for the first bytes of output. A signal sent earlier
        // would test the start of the program and not a chart in progress.
        for (int i = 0; i < 2000 && (stat(dir.path("out.prn").c_str(), &st) != 0 || st.st_size == 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r.send("3,4\n");
        r.signal(sig);
        const Ending e = r.wait(30000);
        EXPECT_EQ(e.exitCode, 0) << "signal " << sig << ": " << e.err;
        // How many lines were taken before the signal depends on timing, so only a lower bound can
        // be asked for.
        EXPECT_GE(summaryFigure(e.err, "samples"), 1) << e.err;
        decoded(dir, "out.prn", sctest::k24Low);
    }
}

TEST(RecorderRun, LargeInputWithBadLinesRunsInBoundedMemory) {
    // Two runs, one ten times the other: the larger may not need much more memory.
    long rss[2] = {};
    // The loop variable hides the helper function run() in this block; the recorder is started
    // through the Recorder class, which also takes the environment.
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        {
            std::ofstream out(dir.path("big.csv"));
            out << "a,b,c,d\n";
            const int lines = run ? 600000 : 60000;
            for (int i = 0; i < lines; ++i) {
                // One line in ten is both a field short and has a word for a number, so the cost
                // of reports and counts is part of what is measured.
                if (i % 10 == 3)
                    out << "1,zz,3\n";
                else
                    out << i % 97 << ',' << i % 13 << ".5," << (i % 7) * 0.25 << ',' << -i % 5 << '\n';
            }
        }
        // The address sanitizer keeps freed memory aside for a while, and that would count towards
        // the peak. The small quarantine keeps it from hiding the comparison; a build without the
        // sanitizer pays no heed to the variable.
        Recorder r(dir, {"--rate", "1000", "-o", dir.path("out.prn"), dir.path("big.csv")}, "/dev/null",
                   {"ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=4"});
        const Ending e = r.wait(120000);
        ASSERT_EQ(e.exitCode, 0) << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), run ? 600000 : 60000) << e.err;
        EXPECT_EQ(summaryFigure(e.err, "not a number"), run ? 60000 : 6000) << e.err;
        rss[run] = e.maxRssKb;
    }
    // Only the difference is bounded, in kilobytes, so 16 MB. The base cost of the program and of
    // its build appears in both runs and cancels out.
    EXPECT_LT(rss[1] - rss[0], 16 * 1024) << rss[0] << " kB, then " << rss[1] << " kB";
}

TEST(RecorderRun, LinesEndWithLfCrLfOrCrAlone) {
    TempDir dir;
    Recorder r(dir, {"--rate", "1", "-o", dir.path("out.prn")});
    // A CR at the end of one read and its LF at the start of the next are one line end.
    for (const char *part : {"a,b\r", "1,2\r", "\n3,4\n", "5,x\r6,7\r\n"}) {
        // Together the parts make five lines: the header a,b and then 1,2 and 3,4 and 5,x and 6,7.
        // The third part begins with the LF that belongs to the CR before it.
        r.send(part);
        // The pause lets the recorder read each part by itself; parts that ran together would not
        // test a line end split over two reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    r.closeInput();
    const Ending e = r.wait(30000);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 4) << e.err;
    // The number shows how line ends were counted. Had the split CR and LF counted as two, the bad
    // field would be reported on a later line than 4.
    EXPECT_NE(e.err.find("line 4: not a number: b 'x'"), std::string::npos) << e.err;
    decoded(dir, "out.prn", sctest::k24Low);
}

TEST(RecorderRun, ASavedLiveRecordingReplaysToTheSameStream) {
    TempDir dir;
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // These settings shape the chart and go to both runs. The source, --save and the output differ
    // and are added separately.
    const std::vector<std::string> same = {"--speed", "50mm/s", "--duration", "2.2", "--alarm", "volts>1.1",
                                           "--event", "door"};
    std::vector<std::string> live = same;
    live.insert(live.end(), {"--serial", name, "--save", dir.path("saved.csv"), "-o", dir.path("live.prn")});
    Recorder r(dir, live);
    // The far end sends a sample every 70 ms or so: missing values, a bad one, a comment.
    const std::string lines[] = {"volts,amps,door", "0.1,2,0", "0.5,,0", "# valve opened", "0.9,NaN,1",
                                 "1.3,2.5,1",       "1.0,x,1", "0.7,2.2,0", "0.4,2.0,0"};
    for (const std::string &line : lines) {
        const std::string text = line + "\r\n";
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // The distance of the element from the start of the array is its index, so the pauses grow
        // from 70 to 230 ms. With uneven spacing the replay can match only through the saved
        // stamps and not through a steady rate.
        std::this_thread::sleep_for(std::chrono::milliseconds(70 + 20 * (&line - lines)));
    }
    const Ending e = r.wait(30000);
    close(master);
    close(slave);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    // Nine lines were sent; the header and the comment are no samples. Only 1.3 is above the
    // alarm's 1.1, so there is one alarm.
    EXPECT_EQ(summaryFigure(e.err, "samples"), 7) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "alarms"), 1) << e.err;

    const Ending again = replayOfTheLiveRun(dir, same);
    EXPECT_EQ(summaryFigure(again.err, "alarms"), 1) << again.err;
    // Stamps of this machine's clock, the values as they came, the comment in its place.
    std::ifstream saved(dir.path("saved.csv"));
    std::string header, sample;
    std::getline(saved, header);
    std::getline(saved, sample);
    EXPECT_EQ(header, "time,volts,amps,door");
    // Seconds since 1970 with ten digits and an optional fraction, followed by the fields of the
    // first line as sent.
    EXPECT_TRUE(std::regex_match(sample, std::regex("1[0-9]{9}(\\.[0-9]+)?,0.1,2,0"))) << sample;
    std::string rest((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // An empty field stays empty, and the comment is kept on a line of its own between the samples
    // it came between, so that the replay prints it at the same row.
    EXPECT_NE(rest.find(",0.5,,0\n# valve opened\n"), std::string::npos) << rest;
    // This is the line "1.0,x,1". The value is saved as 1, and the field that was no number is
    // saved as empty, so the replay has nothing to report there.
    EXPECT_NE(rest.find(",1,,1\n"), std::string::npos) << rest;
    decoded(dir, "replay.prn", sctest::k24Low);
}

TEST(RecorderRun, ASlowLiveSourceReplaysWithTheSameFirstRanges) {
    // A line every 0.4 s, as a sensor sends them: the source pauses between
    // lines while the automatic ranges' warm-up still takes them, and its
    // tenth value (14) is one the first range has to hold in the replay too.
    TempDir dir;
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Thirteen lines at 0.4 s put the last sample near 4.8 s, so 5.5 s lets them all in and then
    // ends the chart.
    const std::vector<std::string> same = {"--speed", "50mm/s", "--duration", "5.5"};
    std::vector<std::string> live = same;
    live.insert(live.end(), {"--serial", name, "--save", dir.path("saved.csv"), "-o", dir.path("live.prn")});
    Recorder r(dir, live);
    const double values[] = {10, 10.1, 10.2, 10.1, 10, 10.1, 10.2, 10.1, 10, 14, 13, 12, 11};
    // The header goes out in one write with the first value; the text is cleared after each write,
    // so later writes hold one value each.
    std::string text = "t\r\n";
    for (double v : values) {
        text += std::to_string(v) + "\r\n";
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        text.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    const Ending e = r.wait(30000);
    close(master);
    close(slave);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    // Fatal, since a live run that lost samples would make the comparison of the two charts
    // meaningless.
    ASSERT_EQ(summaryFigure(e.err, "samples"), 13) << e.err;

    replayOfTheLiveRun(dir, same);
}

TEST(RecorderRun, ASilenceThatLiftedThePensIsSavedAndReplayed) {
    // Lines every 0.1 s, then silent for 1.5 s, longer than --max-gap: the
    // live chart breaks its traces there, and so must the replay.
    TempDir dir;
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::vector<std::string> same = {"--speed", "50mm/s", "--duration", "4"};
    std::vector<std::string> live = same;
    live.insert(live.end(), {"--serial", name, "--max-gap", "0.5", "--save", dir.path("saved.csv"), "-o",
                             dir.path("live.prn")});
    Recorder r(dir, live);
    std::string text = "a,b\r\n";
    for (int i = 0; i < 20; ++i) {
        text += std::to_string(10 + i % 4) + "," + std::to_string(20 - i % 3) + "\r\n";
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        text.clear();
        // The long pause comes after index 11, the twelfth sample. Pauses add up to 19 x 0.1 + 1.5
        // = 3.4 s, within the duration of 4 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 11 ? 1500 : 100));
    }
    const Ending e = r.wait(30000);
    close(master);
    close(slave);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    ASSERT_EQ(summaryFigure(e.err, "samples"), 20) << e.err;
    // The lift is a line without values, between the twelfth sample and the thirteenth.
    std::ifstream saved(dir.path("saved.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(saved, line);) lines.push_back(line);
    ASSERT_GT(lines.size(), 14u);
    EXPECT_TRUE(std::regex_match(lines[13], std::regex("1[0-9]{9}(\\.[0-9]+)?,,"))) << lines[13];

    std::vector<std::string> replay = same;
    // The live run broke its traces because of --max-gap 0.5. The replay gets 0 instead, so that
    // the break must come from the empty line in the saved file.
    replay.insert(replay.end(), {"--max-gap", "0"});
    replayOfTheLiveRun(dir, replay);
}

// A saved file is only useful if the recorder reads its own output back the right way. These names
// are the hard ones: names that are numbers, and a channel with the same name as the stamps'
// column.
TEST(RecorderRun, SavedRecordingsWhoseNamesLookLikeOtherFieldsReplayToTheSameStream) {
    // The cases share one directory and overwrite each other's files. The fatal checks on both
    // exit codes keep a failed run from being judged by the files of the case before.
    TempDir dir;
    {
        std::ofstream in(dir.path("sensor.txt"));
        in << "BME280 ready, v1.2\n";
        for (int i = 0; i < 40; ++i) in << 20 + i % 7 << ".5\t" << 40 + i % 5 << "\t1013\n";
    }
    struct Case {
        const char *what;
        std::string input;
        std::vector<std::string> same;  // the settings of the recording and its replay
    };
    const Case kCases[] = {
        // Channels named 1, 2 and 3: the saved header must not read as a line of data.
        {"a sensor's banner, then tab-separated numbers without a header",
         dir.path("sensor.txt"),
         {"--speed", "10mm/s"}},
        // ping's time= channel beside the saved stamps' column, also called time.
        {"ping's round-trip times, picked by name",
         kData + "/ping.txt",
         {"--speed", "1in/s", "--columns", "time"}},
    };
    for (const Case &c : kCases) {
        std::vector<std::string> first = c.same;
        first.insert(first.end(),
                     {"--rate", "4", "--save", dir.path("saved.csv"), "-o", dir.path("first.prn"), c.input});
        ASSERT_EQ(run(dir, first).exitCode, 0) << c.what;
        // No rate is given here: the timing that --rate 4 made in the first run has to come back
        // from the stamps in column 1.
        std::vector<std::string> replay = c.same;
        replay.insert(replay.end(),
                      {"--time-column", "1", "-o", dir.path("replay.prn"), dir.path("saved.csv")});
        const Ending again = run(dir, replay);
        ASSERT_EQ(again.exitCode, 0) << c.what << "\n" << again.err;
        // A header taken for data, or data that could not be read, would show up as skipped lines.
        EXPECT_EQ(summaryFigure(again.err, "lines skipped"), 0) << c.what << "\n" << again.err;
        const std::vector<uint8_t> a = readFile(dir.path("first.prn")), b = readFile(dir.path("replay.prn"));
        ASSERT_GT(a.size(), 1000u) << c.what;
        EXPECT_TRUE(a == b) << c.what << ": the replay printed another chart";
    }
}

// With no time column named, the recorder must find the dates itself, derive the paper speed from
// the span and choose a tick that suits decades.
TEST(RecorderRun, AFileOfYearsFitsItsLengthWithTicksOnYears) {
    TempDir dir;
    // Weekly values over 40 years, from 1980-01-06.
    std::string text = "date,co2\n";
    char line[64];
    // Days count from 1970-01-01, and day 3657 is 1980-01-06. Forty years are 40 x 365 + 10 =
    // 14610 days, so the last weekly value lies 14609 days after the first.
    for (long day = 3657; day < 3657 + 40 * 365 + 10; day += 7) {
        long long y = 0;
        int m = 0, d = 0;
        // The civil date by the same rule the recorder reads it by.
        const long long z = day + 719468, era = z / 146097, doe = z - era * 146097;
        // The divisions take out the leap days before dividing by 365. For the first date, (138737
        // - 95 + 3 - 0) / 365 gives year 379 of the era.
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        // The day within the March-based year is 138737 - 138426 = 311, and (5 x 311 + 2) / 153
        // gives month 10 counted from March, which is January.
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
        d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        // January and February belong to the year that began the March before, so one is added:
        // 379 + 4 x 400 + 1 = 1980.
        y = yoe + era * 400 + (m <= 2);
        std::snprintf(line, sizeof line, "%04lld-%02d-%02d,%.2f\n", y, m, d, 338 + (day - 3657) / 365.25 * 2);
        text += line;
    }
    dir.write("co2.csv", text);
    const std::vector<std::string> args = {"--fit", "20in", "--png", dir.path("co2.png")};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), dir.path("co2.csv")});
    const Ending e = run(dir, all);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_NE(e.err.find("timed by their stamps in 'date'"), std::string::npos) << e.err;
    const std::regex inches("chart [0-9.]+ s, ([0-9.]+) in");
    std::smatch m;
    // Fatal, because the next check converts the captured length and would have nothing to read
    // without a match.
    ASSERT_TRUE(std::regex_search(e.err, m, inches)) << e.err;
    // The span takes 20 in, from the first sample on.
    EXPECT_NEAR(std::stod(m[1]), 20.0, 0.02);
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    recorder::Settings s;
    // The speed that --fit leads to depends on the samples, which strips() does not have. Any
    // speed does here, as only the strip's place across the paper is used and the rows are worked
    // out by hand.
    const auto layout = strips({"--speed", "1in/d"}, {"co2"}, &s);
    const recorder::Strip &time = stripOf(layout, recorder::Strip::kTime);
    // A tick a year, half an inch apart: 1980 at the start, 2000 ten inches on.
    expectText(chart, sctest::k24Low, 8, time, 0.5, "1990", 900, 40);
    // The year 2000 begins 7300 days after the first sample, and 7300 / 14609 of 20 in x 180 rows
    // is about row 1799. The slack covers the difference from the round 1800.
    expectText(chart, sctest::k24Low, 8, time, 0.5, "2000", 1800, 40);
}

// Runs the example files as a user would, with a file, standard input or a serial line as the
// source, and checks that none of them leads to a complaint about a line.
TEST(RecorderRun, TheShippedExampleConfigurationsRun) {
    struct Example {
        const char *config;
        std::vector<std::string> args;
        std::string input;                // a file for standard input, empty for none
        std::vector<std::string> serial;  // lines a serial device sends, for a pseudo-terminal
        long long samples;
    };
    const std::string examples = kSource + "/examples/recorder/";
    const Example kExamples[] = {
        {"serial-sensor.toml",
         {"--duration", "0.6"},
         "",
         {"BME280 ready, v1.2", "21.5\t40.1\t1013.2", "21.6\t40.0\t1013.1", "29.0\t39.8\t1013.1"},
         3},
        {"csv-logger.toml", {examples + "logger.csv"}, "", {}, 180},
        {"vmstat.toml", {}, kData + "/vmstat.txt", {}, 8},
        {"json-gateway.toml", {examples + "gateway.jsonl"}, "", {}, 120},
        {"ping.toml", {}, kData + "/ping.txt", {}, 4},
    };
    // Collects the names that were run, for the check against the directory at the end; a
    // configuration added there without an entry in the table fails this test.
    std::set<std::string> tested;
    for (const Example &x : kExamples) {
        tested.insert(x.config);
        TempDir dir;
        std::vector<std::string> args = {"--config", examples + x.config, "-o", dir.path("out.prn"), "--png",
                                         dir.path("out.png")};
        // The example's own arguments come after --config, so they can override what the file
        // sets.
        args.insert(args.end(), x.args.begin(), x.args.end());
        int master = -1, slave = -1;
        if (!x.serial.empty()) {
            // The buffer may go out of scope after this block, because args keeps a copy of the
            // name as a string.
            char name[256] = {};
            ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            args.insert(args.end(), {"--serial", name});
        }
        Recorder r(dir, args, x.input.empty() ? "/dev/null" : x.input);
        for (const std::string &line : x.serial) {
            const std::string text = line + "\r\n";
            ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const Ending e = r.wait(60000);
        // The master stays at -1 for examples without a serial line, and then there is nothing to
        // close.
        if (master >= 0) close(master), close(slave);
        EXPECT_EQ(e.exitCode, 0) << x.config << "\n" << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), x.samples) << x.config << "\n" << e.err;
        // Reports about bad input name the line, so this text must be absent. That also holds for
        // the sensor's banner, which is neither data nor a fault.
        EXPECT_EQ(e.err.find("line "), std::string::npos) << x.config << "\n" << e.err;
        decoded(dir, "out.prn", sctest::k24Low);
    }
    // Every configuration shipped is run here.
    for (const auto &entry : std::filesystem::directory_iterator(examples)) {
        if (entry.path().extension() != ".toml") continue;
        EXPECT_TRUE(tested.count(entry.path().filename().string())) << entry.path() << " is not run";
    }
}

namespace {

// The words of a command as a shell splits them: blanks, and quotes around words.
std::vector<std::string> words(const std::string &command) {
    std::vector<std::string> out;
    std::string word;
    // Says whether a word has begun, which an empty word alone cannot: a pair of quotes with
    // nothing between them still gives an empty argument, while several blanks in a row give none.
    bool in = false;
    char quote = 0;
    for (char c : command) {
        // Inside quotes only the same kind of quote ends them; blanks and the other kind are kept.
        // So --title "Oven test" gives two words, the second with its blank. Backslashes have no
        // special meaning here.
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in = true;
        } else if (c == ' ') {
            if (in) out.push_back(word);
            word.clear();
            in = false;
        } else {
            word += c;
            in = true;
        }
    }
    // The last word has no blank after it and must be added here.
    if (in) out.push_back(word);
    return out;
}

// A file that cannot be opened gives an empty string and no error, so callers notice only by what
// they fail to find in it.
std::string textOf(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stripchart commands of the man page's examples and of the README's
// recorder section, as printed.
std::vector<std::string> printedCommands() {
    std::vector<std::string> commands;
    // Turns one printed line into a command, or drops it. The backslash that keeps a pipe from
    // ending a table cell goes first, then a trailing remark after two blanks and a #, then outer
    // blanks. What remains counts only if it starts with stripchart or pipes into it.
    const auto take = [&](std::string line) {
        for (size_t at; (at = line.find("\\|")) != std::string::npos;) line.replace(at, 2, "|");
        const size_t comment = line.find("  #");
        if (comment != std::string::npos) line.erase(comment);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        while (!line.empty() && line.front() == ' ') line.erase(0, 1);
        if (line.rfind("stripchart ", 0) == 0 || line.find("| stripchart ") != std::string::npos)
            commands.push_back(line);
    };
    std::string man = textOf(kSource + "/recorder/stripchart.1");
    // The man page writes a hyphen as \- so that it prints as a plain minus sign; the options need
    // the bare character back.
    for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.replace(at, 2, "-");
    // The heading must stay spelled like this: with no match, substr is given a position past the
    // end and throws. From there on, the lines to the end of the page are tried.
    std::istringstream manLines(man.substr(man.find(".SH EXAMPLES")));
    for (std::string line; std::getline(manLines, line);) take(line);
    const std::string readme = textOf(kSource + "/README.md");
    const size_t from = readme.find("## The chart recorder: stripchart");
    // The section runs to the next heading of the same level. The search starts one character on
    // so as not to stop at its own heading; if it is the last section, the huge length simply
    // reaches the end of the text.
    std::istringstream readmeLines(readme.substr(from, readme.find("\n## ", from + 1) - from));
    std::string joined;
    for (std::string line; std::getline(readmeLines, line);) {
        // A command over several lines, and commands in the cells of a table.
        if (!line.empty() && line.back() == '\\') {
            // The backslash is dropped and the next line added with its indentation, which does no
            // harm because words() skips repeated blanks.
            joined += line.substr(0, line.size() - 1);
            continue;
        }
        line = joined + line;
        joined.clear();
        if (line.rfind("| ", 0) == 0) {
            // Takes the text between each pair of backticks in a table row. After a pair, a moves
            // to the closing tick, so the search for the next opening one starts behind it; a tick
            // without a partner ends the row.
            for (size_t a = line.find('`'); a != std::string::npos; a = line.find('`', a + 1)) {
                const size_t b = line.find('`', a + 1);
                if (b == std::string::npos) break;
                take(line.substr(a + 1, b - a - 1));
                a = b;
            }
        } else {
            take(line);
        }
    }
    return commands;
}

}  // namespace

// Keeps the documentation honest: the commands are taken from the printed text itself, so an
// example that is changed there is tested as changed. Commands for real devices are only parsed;
// the others run in a directory with the files they name.
TEST(RecorderRun, TheExamplesOfTheManPageAndTheReadmeRunAsPrinted) {
    // The files the examples name, in a directory of their own.
    const std::pair<const char *, std::string> kFiles[] = {
        {"data.txt", kData + "/rate.txt"},
        {"log.csv", kData + "/bench.csv"},
        {"bench.toml", kSource + "/examples/recorder/csv-logger.toml"},
        {"sadf.csv", kData + "/sadf.txt"},
        {"sunspots.csv", kData + "/sunspots.csv"},
        {"export.csv", kData + "/export.csv"},
        {"co2.csv", kData + "/co2.csv"},
        {"gateway.jsonl", kSource + "/examples/recorder/gateway.jsonl"},
        {"run.csv", kData + "/bench.csv"},
        {"docs/vmstat.txt", kSource + "/docs/vmstat.txt"},
    };
    // What the commands before a pipe would print.
    const std::pair<const char *, std::string> kProducers[] = {
        {"vmstat", kData + "/vmstat.txt"}, {"ping", kData + "/ping.txt"}, {"tail", kData + "/bench.csv"}};
    const std::vector<std::string> commands = printedCommands();
    // Guards against a change of layout in the documents that would leave the extraction with few
    // or no commands and the loop with nothing to test.
    EXPECT_GE(commands.size(), 15u);
    for (const std::string &command : commands) {
        const size_t pipe = command.find("| stripchart ");
        // Skipping two characters from the pipe leaves the text starting at stripchart, just as
        // for a command without a pipe. That first word is then removed, as only the arguments are
        // passed on.
        std::vector<std::string> args = words(pipe == std::string::npos ? command : command.substr(pipe + 2));
        args.erase(args.begin());
        std::string input = "/dev/null";
        if (pipe != std::string::npos) {
            // The command before the pipe is not run; its first word picks a fixture with output
            // of that kind. An unknown one stops the test, so a new example needs an entry in the
            // table.
            for (const auto &[producer, output] : kProducers)
                if (command.rfind(producer, 0) == 0) input = output;
            ASSERT_NE(input, "/dev/null") << "no output for " << command;
        }
        // Devices that are not here: the settings must be good, as the command would find them.
        bool device = false;
        for (size_t i = 0; i + 1 < args.size(); ++i)
            device |= (args[i] == "--serial" || args[i] == "-o") && args[i + 1].rfind("/dev/", 0) == 0;
        if (device) {
            // Parsing alone shows that the options are valid without opening a port or printer
            // that this machine may not have.
            std::vector<const char *> argv{"stripchart"};
            for (const std::string &a : args) argv.push_back(a.c_str());
            recorder::Settings s;
            std::string help;
            const recorder::ParseResult r =
                recorder::parseSettings(static_cast<int>(argv.size()), argv.data(), &s, &help);
            EXPECT_EQ(r.exitCode, 0) << command << ": " << r.message;
            continue;
        }
        TempDir dir;
        // The directories must exist before the copies, as one of the files goes into docs and
        // copying does not create parents.
        std::filesystem::create_directories(dir.path("docs"));
        std::filesystem::create_directories(dir.path("out"));
        std::filesystem::create_directories(dir.path("examples"));
        std::filesystem::copy(kSource + "/examples/recorder", dir.path("examples/recorder"));
        for (const auto &[name, from] : kFiles) std::filesystem::copy_file(from, dir.path(name));
        // The examples use relative names, so the recorder has to run in the directory just
        // filled. The variable gives it a path inside the same directory, where a printed stream
        // can go without touching a real printer.
        Recorder r(dir, args, input, {"SC_LPT1=" + dir.path("lpt1.prn")}, dir.path(""));
        const Ending e = r.wait(60000);
        EXPECT_EQ(e.exitCode, 0) << command << "\n" << e.err;
        EXPECT_GT(summaryFigure(e.err, "samples"), 0) << command << "\n" << e.err;
    }
}

TEST(RecorderRun, EpochStampsAreLabelledWithTheClockTime) {
    TempDir dir;
    std::string text = "t,v\n";
    for (int i = 0; i < 180; ++i) text += std::to_string(1797768000 + i) + "," + std::to_string(i % 7) + "\n";
    dir.write("in.csv", text);
    const std::vector<std::string> args = {"--time-column", "t", "--speed", "1in/min"};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), dir.path("in.csv")});
    // Clock labels depend on the time zone, so the recorder gets a fixed one; otherwise the
    // expected texts would change with the machine. This is why the test uses the class and not
    // run().
    Recorder r(dir, all, "/dev/null", {"TZ=UTC"});
    const Ending e = r.wait();
    ASSERT_EQ(e.exitCode, 0) << e.err;
    const sctest::DecodedChart chart = decoded(dir, "out.prn", sctest::k24Low);
    recorder::Settings s;
    const auto layout = strips(args, {"v"}, &s);
    // 2026-12-20 12:00:00 UTC at the start, three rows a second.
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kTime), 0.5, "12:01", 180, 40);
    // 12:02 is 120 s after the start, and 120 x 3 = row 360.
    expectText(chart, sctest::k24Low, 8, stripOf(layout, recorder::Strip::kTime), 0.5, "12:02", 360, 40);
}

TEST(RecorderRun, JsonLinesThatAreNotObjectsAreReportedAndSkipped) {
    TempDir dir;
    dir.write("in.jsonl", "{\"a\":1}\n{\"a\":2,\n[1,2]\nplain words\n{\"a\":3}\n");
    const Ending e = run(dir, {"--rate", "1", "-o", dir.path("out.prn"), dir.path("in.jsonl")});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(summaryFigure(e.err, "samples"), 2) << e.err;
    EXPECT_NE(e.err.find("line 2: not a JSON object: '{\"a\":2,'"), std::string::npos) << e.err;
    // An array or prose in a JSON stream is not ours, and no fault.
    EXPECT_EQ(e.err.find("line 3"), std::string::npos) << e.err;
    EXPECT_EQ(e.err.find("line 4"), std::string::npos) << e.err;
}

TEST(RecorderRun, ASavedJsonRecordingReplaysToTheSameStream) {
    // Nested names, on/off booleans, nulls and string stamps come back as they went.
    TempDir dir;
    // The first run finds the time in the JSON records by itself; the second takes it from column
    // 1 of the saved table. Equal streams show that nothing was lost on the way through CSV.
    const Ending e = run(dir, {"--speed", "10mm/min", "--save", dir.path("saved.csv"), "-o", dir.path("first.prn"),
                               kSource + "/examples/recorder/gateway.jsonl"});
    ASSERT_EQ(e.exitCode, 0) << e.err;
    const Ending again = run(dir, {"--speed", "10mm/min", "--time-column", "1", "-o", dir.path("again.prn"),
                                   dir.path("saved.csv")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(summaryFigure(again.err, "samples"), 120) << again.err;
    const std::vector<uint8_t> first = readFile(dir.path("first.prn")), second = readFile(dir.path("again.prn"));
    // Two files that could not be read would be equal, so the size is checked before the bytes.
    ASSERT_GT(first.size(), 1000u);
    EXPECT_TRUE(first == second) << "the replay printed another chart";
}

TEST(RecorderRun, LongLinesBeforeTheDataAreNotAllHeld) {
    // 200 lines of half a megabyte of words before the header: the recorder
    // holds only the last few, as only they can be the header.
    long rss[2] = {};
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        {
            std::ofstream out(dir.path("in.txt"));
            // Both runs have the same number of lines and differ only in their length. The long
            // one amounts to 200 x 500,000 bytes, about 100 MB, far above the 24 MB allowed below.
            const std::string words(run ? 500000 : 50, 'w');
            for (int i = 0; i < 200; ++i) out << "banner " << words << "\n";
            out << "a,b\n1,2\n3,4\n";
        }
        Recorder r(dir, {"--rate", "1", "-o", dir.path("out.prn"), dir.path("in.txt")}, "/dev/null",
                   {"ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=4"});
        const Ending e = r.wait(120000);
        ASSERT_EQ(e.exitCode, 0) << e.err;
        // The header is found after the banners in both runs, so keeping only the last lines does
        // not cost the names or the two samples.
        EXPECT_EQ(summaryFigure(e.err, "samples"), 2) << e.err;
        rss[run] = e.maxRssKb;
    }
    EXPECT_LT(rss[1] - rss[0], 24 * 1024) << rss[0] << " kB, then " << rss[1] << " kB";
}

TEST(RecorderRun, CommentsHeldByTheWarmUpAreBounded) {
    // Comments between the first samples wait with them for the first ranges; a flood of
    // them may not: 300,000 lines of 60 characters would hold 30 MB.
    long rss[2] = {};
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        {
            // Written without a heap block a line: the child's peak counts this process's pages too.
            std::ofstream out(dir.path("in.txt"));
            // One sample comes before the comments, so they arrive while the recorder is still
            // gathering values for its first ranges.
            out << "a\n1\n";
            char line[80];
            for (int i = 0; i < (run ? 300000 : 3000); ++i)
                out.write(line, std::snprintf(line, sizeof line, "# %050d\n", i));
            // These values let the warm-up finish. With the one before the comments they make 21
            // samples, so dropping or flushing held comments may not cost any data.
            for (int i = 0; i < 20; ++i) out << i << '\n';
        }
        Recorder r(dir, {"--rate", "10", "-o", dir.path("out.prn"), dir.path("in.txt")}, "/dev/null",
                   {"ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=4"});
        const Ending e = r.wait(120000);
        ASSERT_EQ(e.exitCode, 0) << e.err;
        EXPECT_EQ(summaryFigure(e.err, "samples"), 21) << e.err;
        rss[run] = e.maxRssKb;
    }
    // The file with 300,000 comments may cost at most 16 MB more at its peak than the one with
    // 3000.
    EXPECT_LT(rss[1] - rss[0], 16 * 1024) << rss[0] << " kB, then " << rss[1] << " kB";
}
