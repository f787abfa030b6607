// Recorded charts read back as a reader would read them: a slow channel's
// line unbroken in every row, a run of missing values as a gap with its
// marks, the new scale at a range change, the chart beginning at the first
// sample and every text begun printed whole at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "auto_range.h"
#include "chart_reading.h"
#include "layout.h"
#include "settings.h"

using namespace rectest;

namespace {

constexpr double kPerInch = 180;  // 24 pins, low resolution: columns and rows an inch

struct Recording {
    sctest::DecodedChart chart;
    std::vector<recorder::Strip> strips;
    recorder::Settings settings;
    Ending ending;
};

// Records `input` with `args` on a 24-pin printer and reads the chart back,
// with the strips the recorder laid out for `channels`.
Recording record(const std::vector<std::string> &args, const std::vector<std::string> &channels,
           const std::string &input) {
    TempDir dir;
    dir.write("in.txt", input);
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn"), dir.path("in.txt")});
    Recording rec;
    rec.ending = rectest::run(dir, all);
    EXPECT_EQ(rec.ending.exitCode, 0) << rec.ending.err;
    rec.chart = sctest::decodeChart(readFile(dir.path("out.prn")), sctest::k24Low);
    EXPECT_EQ(rec.chart.error, "");
    std::vector<const char *> argv{"stripchart"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    std::string help;
    EXPECT_EQ(recorder::parseSettings(static_cast<int>(argv.size()), argv.data(), &rec.settings, &help).exitCode,
              0);
    std::vector<recorder::ChannelPlan> plans;
    for (const std::string &n : channels) {
        recorder::ChannelPlan p;
        p.name = n;
        if (const recorder::ChannelSettings *c = rec.settings.channel(n)) p.settings = *c;
        plans.push_back(p);
    }
    std::string error;
    EXPECT_TRUE(recorder::planStrips(rec.settings, plans, &rec.strips, &error)) << error;
    return rec;
}

const recorder::Strip &stripOf(const Recording &rec, recorder::Strip::Kind kind, size_t channel = 0) {
    for (const recorder::Strip &s : rec.strips)
        if (s.kind == kind && s.channel == channel) return s;
    static const recorder::Strip none{recorder::Strip::kTitle, 0, 0, 0};
    ADD_FAILURE() << "no strip of kind " << kind;
    return none;
}

// The column of a value `fraction` of the way up a trace strip's range.
int columnAt(const Recording &rec, const recorder::Strip &trace, double fraction) {
    return rec.chart.columns - 1 - static_cast<int>((trace.offset + trace.height * (1 - fraction)) * kPerInch);
}

long rows(const sctest::DecodedChart &chart) { return static_cast<long>(chart.bands.size()) * chart.bandRows; }

// A text as a strip at `offset`, `height` writes it, found within `slack` rows of `row`.
bool textAt(const Recording &rec, double offset, double height, const std::string &text, long row, long slack) {
    const Pattern p = textPattern(sctest::k24Low, rec.settings.width, offset, height, text);
    return !p.empty() && !findPattern(rec.chart, p, row - slack, row + slack).empty();
}

// The slow channel's values: a sample every 0.2 s at 2 in/s is 72 rows,
// three bands, apart, kept to the middle half of the strip.
std::vector<unsigned> slowValues() {
    std::vector<unsigned> values;
    unsigned seed = 7;
    for (int i = 0; i < 12; ++i) {
        seed = seed * 1103515245u + 12345u;
        values.push_back(8000 + (seed >> 8) % 16000);
    }
    return values;
}

// The slow channel's line is unbroken from the chart's first row to its end,
// which lies at the last value, at least `leastRows` down the paper.
void expectUnbrokenToTheLastValue(const Recording &rec, long leastRows) {
    const recorder::Strip &trace = stripOf(rec, recorder::Strip::kTrace);
    // The columns of the middle half hold the line alone, and lines across.
    const auto spans = sctest::rowSpans(rec.chart, columnAt(rec, trace, 0.2), columnAt(rec, trace, 0.8));
    // Lines across the strip (time grid, the chart's end) also have dots near
    // its edge, where the trace never goes. Two of them can be neighbours: a
    // tick on the row before the closing line, wherever the clock put the end.
    const auto edge = sctest::rowSpans(rec.chart, columnAt(rec, trace, 0.02), columnAt(rec, trace, 0.18));
    // After the line the paper runs on for the texts.
    long last = static_cast<long>(spans.size()) - 1;
    while (last > 0 && (spans[static_cast<size_t>(last)].first < 0 || edge[static_cast<size_t>(last)].first >= 0))
        --last;
    ASSERT_GT(last, leastRows) << "the samples did not come as paced";
    EXPECT_EQ(sctest::lineBreaks(spans, 0, last), "");
    // The pen may have held the last value while the paper ran on.
    const int end = columnAt(rec, trace, slowValues().back() / 32767.0);
    EXPECT_LE(spans[static_cast<size_t>(last)].first, end + 2) << "row " << last;
    EXPECT_GE(spans[static_cast<size_t>(last)].last, end - 2) << "row " << last;
}

}  // namespace

TEST(ChartReading, ASlowChannelIsContinuousInEveryRow) {
    // A live source timed by arrival; the recorder updates the chart while it
    // waits, so bands are due for printing before the next line comes.
    TempDir dir;
    Recorder r(dir, {"--clock", "--speed", "2in/s", "--range", "a=0:32767", "--divisions", "1", "-o",
                     dir.path("out.prn")});
    r.send("a\n");
    for (unsigned value : slowValues()) {
        r.send(std::to_string(value) + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    r.closeInput();
    const Ending e = r.wait(30000);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    Recording rec;
    rec.chart = sctest::decodeChart(readFile(dir.path("out.prn")), sctest::k24Low);
    ASSERT_EQ(rec.chart.error, "");
    const char *argv[] = {"stripchart", "--clock", "--speed", "2in/s", "--range", "a=0:32767", "--divisions", "1"};
    std::string help;
    ASSERT_EQ(recorder::parseSettings(8, argv, &rec.settings, &help).exitCode, 0);
    recorder::ChannelPlan plan;
    plan.name = "a";
    plan.settings = *rec.settings.channel("a");
    std::string error;
    ASSERT_TRUE(recorder::planStrips(rec.settings, {plan}, &rec.strips, &error)) << error;
    expectUnbrokenToTheLastValue(rec, 11 * 72 / 2);
}

TEST(ChartReading, ASlowChannelReadsToItsEndBesideATickAtTheChartsEnd) {
    // The same samples with their own stamps: the last at row 792, the first
    // of a band, and the tick of second 2.5 on row 814, just before the line
    // across the chart's end on 815.
    std::string input = "t,a\n";
    int i = 0;
    for (unsigned value : slowValues()) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.5f", 1000000000.23889 + 0.2 * i++);
        input += std::string(stamp) + "," + std::to_string(value) + "\n";
    }
    const Recording rec = record(
        {"--time-column", "t", "--speed", "2in/s", "--range", "a=0:32767", "--divisions", "1"}, {"a"}, input);
    const recorder::Strip &trace = stripOf(rec, recorder::Strip::kTrace);
    const auto across = sctest::rowSpans(rec.chart, columnAt(rec, trace, 0.02), columnAt(rec, trace, 0.18));
    ASSERT_GT(across.size(), 815u);
    EXPECT_TRUE(across[814].first >= 0 && across[815].first >= 0) << "the tick and the end line are neighbours";
    expectUnbrokenToTheLastValue(rec, 791);
}

TEST(ChartReading, ARunOfMissingValuesIsAGapWithAMarkAtEachEnd) {
    // Ten a second at an inch a second: 18 rows a sample; samples 30 to 39 are missing.
    // Every spelling of a missing value.
    const char *const kMissing[] = {"", "NaN", "NA", "-", "null"};
    std::string input = "a,b\n";
    for (int i = 0; i < 70; ++i) input += std::string(i >= 30 && i < 40 ? kMissing[i % 5] : "5") + ",1\n";
    const Recording rec = record(
        {"--rate", "10", "--speed", "1in/s", "--range", "a=0:10", "--divisions", "1", "--columns", "a"}, {"a"}, input);
    const recorder::Strip &trace = stripOf(rec, recorder::Strip::kTrace);
    const int column = columnAt(rec, trace, 0.5);
    const auto spans = sctest::rowSpans(rec.chart, column - 2, column + 2);
    EXPECT_EQ(sctest::lineBreaks(spans, 0, 29 * 18), "") << "before the gap";
    EXPECT_EQ(sctest::lineBreaks(spans, 40 * 18, 69 * 18), "") << "after it";
    // Nothing in between but the time grid line of second 3 (row 540).
    for (long r = 29 * 18 + 3; r < 40 * 18 - 2; ++r)
        if (std::labs(r - 540) > 1) {
            EXPECT_EQ(spans[static_cast<size_t>(r)].first, -1) << "row " << r;
        }
    // A mark across the trace at each end of the break, a tenth of an inch wide.
    for (long end : {29L * 18, 40L * 18}) {
        const auto across = sctest::rowSpans(rec.chart, column - 20, column + 20);
        bool marked = false;
        for (long r = end - 2; r <= end + 2; ++r)
            marked = marked || across[static_cast<size_t>(r)].last - across[static_cast<size_t>(r)].first >= 15;
        EXPECT_TRUE(marked) << "no mark at row " << end;
    }
}

TEST(ChartReading, ASourceSilentPastTheMaxGapLiftsThePen) {
    // Arrival times at an inch a second: lines every 0.1 s, then 2 s of
    // silence, five times --max-gap, then lines again. The pen is lifted while
    // the last value's band is still held back, so nothing joins the two parts.
    TempDir dir;
    const std::vector<std::string> args = {"--clock", "--speed", "1in/s", "--range", "a=0:10", "--divisions", "1",
                                           "--max-gap", "0.4"};
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", dir.path("out.prn")});
    Recorder r(dir, all);
    r.send("a\n");
    for (int i = 0; i < 20; ++i) {
        if (i == 10) std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        r.send("5\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    r.closeInput();
    const Ending e = r.wait(30000);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    Recording rec;
    rec.chart = sctest::decodeChart(readFile(dir.path("out.prn")), sctest::k24Low);
    ASSERT_EQ(rec.chart.error, "");
    std::vector<const char *> argv{"stripchart"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    std::string help;
    ASSERT_EQ(recorder::parseSettings(static_cast<int>(argv.size()), argv.data(), &rec.settings, &help).exitCode, 0);
    recorder::ChannelPlan plan;
    plan.name = "a";
    plan.settings = *rec.settings.channel("a");
    std::string error;
    ASSERT_TRUE(recorder::planStrips(rec.settings, {plan}, &rec.strips, &error)) << error;
    const recorder::Strip &trace = stripOf(rec, recorder::Strip::kTrace);
    const int column = columnAt(rec, trace, 0.5);
    const auto spans = sctest::rowSpans(rec.chart, column - 3, column + 3);
    // The longest run of rows with no dot but the grid lines' single rows.
    long runStart = -1, bestStart = -1, bestLength = 0;
    for (long row = 1; row + 1 < static_cast<long>(spans.size()); ++row) {
        const bool empty = spans[static_cast<size_t>(row)].first < 0 ||
                           (spans[static_cast<size_t>(row - 1)].first < 0 && spans[static_cast<size_t>(row + 1)].first < 0);
        if (empty && runStart < 0) runStart = row;
        if (!empty && runStart >= 0) {
            if (row - runStart > bestLength) bestLength = row - runStart, bestStart = runStart;
            runStart = -1;
        }
    }
    // 2 s of paper, 360 rows, give or take the lines' own pace.
    EXPECT_GT(bestLength, 300) << "the break is " << bestLength << " rows from row " << bestStart;
    EXPECT_LT(bestLength, 420) << "the break is " << bestLength << " rows from row " << bestStart;
    // A mark across the trace at each end of the break.
    const auto across = sctest::rowSpans(rec.chart, column - 20, column + 20);
    for (long end : {bestStart - 1, bestStart + bestLength}) {
        bool marked = false;
        for (long row = end - 2; row <= end + 2; ++row)
            marked = marked || across[static_cast<size_t>(row)].last - across[static_cast<size_t>(row)].first >= 15;
        EXPECT_TRUE(marked) << "no mark at row " << end;
    }
}

TEST(ChartReading, TheNewScaleIsWrittenAtARangeChange) {
    // 10 for 1.5 s, then 1000: the automatic range changes at row 270, between
    // the value labels' repetitions (every 3 inches, rows 0 and 540).
    std::string input = "a\n";
    std::vector<double> values;
    for (int i = 0; i < 50; ++i) values.push_back(i < 15 ? 10 + 0.01 * (i % 3) : 1000);
    for (double v : values) input += std::to_string(v) + "\n";
    const Recording rec = record({"--rate", "10", "--speed", "1in/s", "--label-format", "%g"}, {"a"}, input);
    // The range the recorder chose, by the same rule: warm-up, then the values.
    recorder::AutoRange range(rec.settings.divisions, 1);
    size_t i = 0;
    for (; i < values.size() && recorder::warmUpTakes(i / 10.0, i); ++i) range.learn(i / 10.0, values[i]);
    range.begin();
    const double before = range.max();
    for (; i < values.size() && !range.add(i / 10.0, values[i]); ++i) {
    }
    ASSERT_EQ(i, 15u);
    ASSERT_GE(range.max(), 1000);
    char top[32], old[32];
    std::snprintf(top, sizeof top, "%g", range.max());
    std::snprintf(old, sizeof old, "%g", before);
    // The label of the strip's top edge stands half above it.
    const recorder::Strip &trace = stripOf(rec, recorder::Strip::kTrace);
    const double label = trace.label;
    // The range mark: a bar across the strip, where the value of 1000 came.
    const int low = columnAt(rec, trace, 0) + 2, high = columnAt(rec, trace, 1) - 2;
    long mark = -1;
    for (long r = 200; r < 300 && mark < 0; ++r)
        if (dotsIn(rec.chart, r, r, low, high) > (high - low) * 9 / 10) mark = r;
    ASSERT_GT(mark, 200) << "no range mark";
    EXPECT_LE(mark, 270);
    EXPECT_TRUE(textAt(rec, trace.offset - label / 2, label, top, mark, 2)) << top << " not at the change";
    EXPECT_TRUE(textAt(rec, trace.offset - label / 2, label, old, 0, 2)) << old << " not at the start";
    EXPECT_FALSE(textAt(rec, trace.offset - label / 2, label, top, 0, 2));
}

TEST(ChartReading, TheChartBeginsAtTheFirstSampleWithTicksOnRoundTimes) {
    // Stamps from 10:00:27 at an inch a minute, 3 rows a second: the first
    // tick, 10:01, 33 s in; the trace from the first row.
    std::string input = "t v\n";
    char line[64];
    for (int s = 27; s < 200; ++s) {
        std::snprintf(line, sizeof line, "2026-12-20T10:%02d:%02d 5\n", s / 60, s % 60);
        input += line;
    }
    const Recording rec = record({"--time-column", "1", "--speed", "1in/min", "--range", "v=0:10"}, {"v"}, input);
    const recorder::Strip &time = stripOf(rec, recorder::Strip::kTime);
    EXPECT_TRUE(textAt(rec, time.offset, time.height / 2, "10:01", 99, 3));
    EXPECT_TRUE(textAt(rec, time.offset, time.height / 2, "10:02", 279, 3));
    const recorder::Strip &trace = stripOf(rec, recorder::Strip::kTrace);
    const int column = columnAt(rec, trace, 0.5);
    EXPECT_EQ(sctest::lineBreaks(sctest::rowSpans(rec.chart, column - 2, column + 2), 1, 172 * 3), "");
    EXPECT_NE(rec.ending.err.find("chart 172.0 s"), std::string::npos) << rec.ending.err;
}

TEST(ChartReading, TheLastTimeLabelAndAnAnnotationArePrintedWhole) {
    // Ten seconds at an inch a second; a tick and its label at the last
    // sample, and an annotation a moment before it.
    std::string input = "a\n";
    for (int i = 0; i <= 100; ++i) {
        if (i == 99) input += "# valve opened\n";
        input += "5\n";
    }
    const Recording rec = record({"--rate", "10", "--speed", "1in/s", "--range", "a=0:10"}, {"a"}, input);
    const recorder::Strip &time = stripOf(rec, recorder::Strip::kTime);
    const recorder::Strip &notes = stripOf(rec, recorder::Strip::kAnnotations);
    EXPECT_TRUE(textAt(rec, time.offset, time.height / 2, "0:10", 1800, 3));
    EXPECT_TRUE(textAt(rec, notes.offset, notes.height, "valve opened", 98 * 18, 3));
    // And the paper stops soon after: the annotation's dozen characters.
    EXPECT_LT(rows(rec.chart), 1800 + 12 * 0.7 * notes.height * kPerInch + 2 * rec.chart.bandRows);
}

TEST(ChartReading, AnAlarmLimitIsADashedLineAlongItsStrip) {
    std::string input = "a\n";
    for (int i = 0; i < 60; ++i) input += std::to_string(2 + i % 3) + "\n";
    const Recording rec = record({"--rate", "10", "--speed", "1in/s", "--range", "a=0:10", "--alarm", "a>7.5"}, {"a"},
                           input);
    const int column = columnAt(rec, stripOf(rec, recorder::Strip::kTrace), 0.75);
    long dashed = 0;
    for (long r = 0; r < 59 * 18; ++r) dashed += dotsIn(rec.chart, r, r, column - 1, column + 1) > 0;
    // Dashes as long as the gaps between them: about half the rows, all along.
    EXPECT_GT(dashed, 59 * 18 * 2 / 5);
    EXPECT_LT(dashed, 59 * 18 * 3 / 4);
}

TEST(ChartReading, UnitsInTheNameAreNotAddedTwice) {
    std::string input = "Temperatur [°C],Flow\n";
    for (int i = 0; i < 30; ++i) input += std::to_string(i) + ",2\n";
    const Recording rec = record(
        {"--rate", "10", "--speed", "1in/s", "--units", "Temperatur [°C]=°C", "--units", "Flow=l/min"},
        {"Temperatur [°C]", "Flow"}, input);
    const recorder::Strip &temp = stripOf(rec, recorder::Strip::kName, 0);
    const recorder::Strip &flow = stripOf(rec, recorder::Strip::kName, 1);
    EXPECT_TRUE(textAt(rec, temp.offset, temp.height, "Temperatur [°C]", 0, 20));
    EXPECT_FALSE(textAt(rec, temp.offset, temp.height, "Temperatur [°C] [°C]", 0, 20));
    EXPECT_TRUE(textAt(rec, flow.offset, flow.height, "Flow [l/min]", 0, 20));
}

TEST(ChartReading, ALineIntoARangeChangeStaysOnTheOldScale) {
    // A line a second at 10 mm/s, about 71 rows (three bands) between two
    // samples: 10 for the warm-up, then 1000, far above the range. The line
    // from the last 10 to the 1000 belongs to the old scale: it runs off the
    // strip's top edge, and the new scale, with its bar, starts at the 1000.
    std::string input = "a\n";
    for (int i = 0; i < 30; ++i) input += std::to_string(i < 12 ? 10 + 0.01 * (i % 3) : 1000.0) + "\n";
    const Recording rec =
        record({"--rate", "1", "--speed", "10mm/s", "--divisions", "1", "--label-format", "%g"}, {"a"}, input);
    const recorder::Strip &trace = stripOf(rec, recorder::Strip::kTrace);
    const double rowsPerSample = 10 / 25.4 * kPerInch;
    const long change = std::lround(12 * rowsPerSample), before = std::lround(11 * rowsPerSample);
    const int low = columnAt(rec, trace, 0) + 2, high = columnAt(rec, trace, 1) - 2;
    long mark = -1;
    for (long r = before; r < change + 30 && mark < 0; ++r)
        if (dotsIn(rec.chart, r, r, low, high) > (high - low) * 9 / 10) mark = r;
    ASSERT_GE(mark, change - 2) << "no bar at the sample that changed the range";
    EXPECT_LE(mark, change + 2);
    // Between the two samples, past the steep rise, the line keeps to the top
    // edge: on the new scale it would cross the lower part of the strip.
    EXPECT_EQ(dotsIn(rec.chart, before + 10, mark - 3, low, columnAt(rec, trace, 0.7)), 0);
}
