// The recorder's speed: input parsing in values per CPU-second from a CSV
// file, and whole recordings of 8 channels from a file in chart-seconds per
// CPU-second, beside the library alone drawing the same data, and with
// automatic ranges beside fixed ones; then the targets of both.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fields.h"
#include "input_format.h"
#include "layout.h"
#include "line_source.h"
#include "recording.h"
#include "settings.h"
#include "stripchart.h"

using namespace recorder;

namespace {

// Processor time of the whole process, so time spent waiting for the disk or for other programs
// does not count. Only the difference of two calls means anything.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int kChannels = 8;

// Eight noisy sines, one line per sample.
std::vector<std::vector<double>> signals(long samples) {
    // One inner vector per sample, so that a row is a line of the file and `data[i][k]` is channel
    // k at sample i.
    std::vector<std::vector<double>> v(static_cast<size_t>(samples), std::vector<double>(kChannels));
    unsigned seed = 1;
    for (long i = 0; i < samples; ++i)
        for (int k = 0; k < kChannels; ++k) {
            // A congruential generator with a fixed seed, relying on unsigned wraparound, gives
            // the same data in every run. Its bits 16 to 30 make a number from 0 to 32767, so
            // `noise` lies from -0.5 to just under 0.5 and moves the sine by at most 0.025. Values
            // thus stay within 1.025 of zero, inside the fixed ranges of -1.5:1.5.
            seed = seed * 1103515245u + 12345u;
            const double noise = ((seed >> 16) & 0x7fff) / 32768.0 - 0.5;
            v[static_cast<size_t>(i)][static_cast<size_t>(k)] = std::sin(i * 0.01 * (k + 1)) + 0.05 * noise;
        }
    return v;
}

// The header spells out eight names, so it has to change together with `kChannels`. The same names
// are used by the --range options in main and by the channel lookup in libraryAlone.
void writeCsv(const std::string &path, const std::vector<std::vector<double>> &data) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) std::exit(1);
    std::fprintf(f, "c1,c2,c3,c4,c5,c6,c7,c8\n");
    for (const auto &row : data)
        for (int k = 0; k < kChannels; ++k)
            std::fprintf(f, "%.4f%c", row[static_cast<size_t>(k)], k + 1 < kChannels ? ',' : '\n');
    std::fclose(f);
}

// The same values as name:value pairs, or as JSON objects.
void writeKeyed(const std::string &path, const std::vector<std::vector<double>> &data, bool json) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) std::exit(1);
    for (const auto &row : data) {
        if (json) std::fputc('{', f);
        // The first %s is what separates a pair from the one before, empty for the first. A line
        // reads "c1:0.0123 c2:0.0200" as pairs, and {"c1":0.0123,"c2":0.0200} as JSON.
        for (int k = 0; k < kChannels; ++k)
            std::fprintf(f, json ? "%s\"c%d\":%.4f" : "%sc%d:%.4f", k ? (json ? "," : " ") : "", k + 1,
                         row[static_cast<size_t>(k)]);
        std::fputs(json ? "}\n" : "\n", f);
    }
    std::fclose(f);
}

Settings settingsFor(std::vector<std::string> args) {
    // The program's name takes the first place, as in a real argv. It has to go in before the
    // pointers are collected, since an insertion may move the strings they point to.
    args.insert(args.begin(), "stripchart");
    std::vector<const char *> argv;
    for (const std::string &a : args) argv.push_back(a.c_str());
    Settings s;
    std::string help;
    const ParseResult r = parseSettings(static_cast<int>(argv.size()), argv.data(), &s, &help);
    // Options that do not parse end the whole benchmark, as no figure could be had without them.
    if (r.exitCode) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        std::exit(1);
    }
    return s;
}

// Reading every line of the file and converting it into the values of one
// sample, through the recorder's parser of the format, as the recording loop does.
double parseValuesPerSecond(const std::string &path, InputFormatKind kind, long long *values) {
    Settings s;
    s.input = path;
    std::string error;
    auto source = LineSource::open(s, &error);
    std::string_view line;
    // Only the CSV file has a line of names; in the two keyed forms the first line is already
    // data.
    const bool header = kind == InputFormatKind::kDelimited;
    std::string first;
    if (header && source->next(&line) == LineSource::Status::kLine) first = std::string(line);
    if (source->next(&line) != LineSource::Status::kLine) std::exit(1);
    // A copy, because `line` is reused by the timed loop. This line only teaches the format its
    // fields and is not counted: 500,000 lines of the CSV file give 499,999 * 8 = 3,999,992
    // values.
    const std::string data(line);
    std::unique_ptr<InputFormat> format = makeFormat(kind, s);
    std::vector<std::string_view> before;
    if (header) before.push_back(first);
    format->start(before, data);
    std::vector<size_t> slots;
    // Every field gets the slot of its own index, so no column is passed over unconverted. The two
    // SIZE_MAX below mean that no field is a stamp or a text.
    for (size_t i = 0; i < format->fields().size(); ++i) slots.push_back(i);
    format->bind(slots, SIZE_MAX, SIZE_MAX);
    LineData out;
    // The slots must exist before the first parse: the delimited parser writes through a pointer
    // to them and never adds any.
    out.values.assign(slots.size(), 0);
    long long n = 0;
    double sum = 0;
    // The clock starts after the file is opened and the format set up, so the figure covers
    // reading and converting lines only.
    const double start = cpuSeconds();
    while (source->next(&line) == LineSource::Status::kLine) {
        if (format->parse(line, &out) != InputFormat::Line::kData) continue;
        for (double v : out.values) sum += v;
        n += static_cast<long long>(out.values.size());
    }
    const double seconds = cpuSeconds() - start;
    if (sum == 12345.678) std::printf(" ");  // keeps the sum alive
    *values = n;
    return static_cast<double>(n) / seconds;
}

// Times a whole recording, from opening the input to finish(). Lines are numbered from 1, a header
// included.
double recordFile(const Settings &s) {
    const double start = cpuSeconds();
    std::string error;
    auto source = LineSource::open(s, &error);
    Recorder rec(s, stderr);
    std::string_view line;
    long number = 0;
    while (source->next(&line) == LineSource::Status::kLine) rec.line(line, ++number);
    rec.finish();
    return cpuSeconds() - start;
}

// The same chart drawn straight from the values in memory.
double libraryAlone(const Settings &s, const std::vector<std::vector<double>> &data, double rate) {
    // Opening and closing the chart count here, as recordFile counts its own start and finish, so
    // that the two times can be compared.
    const double start = cpuSeconds();
    std::vector<ChannelPlan> plans(kChannels);
    for (int k = 0; k < kChannels; ++k) {
        plans[static_cast<size_t>(k)].name = "c" + std::to_string(k + 1);
        plans[static_cast<size_t>(k)].settings = *s.channel(plans[static_cast<size_t>(k)].name);
        // The same limits as the --range options main gives the recorder; with others the two
        // would draw different charts.
        plans[static_cast<size_t>(k)].min = -1.5;
        plans[static_cast<size_t>(k)].max = 1.5;
    }
    TimeAxis axis;
    axis.tick = chooseTick(s.speed);
    Chart chart;
    std::string error;
    if (!openChart(s, &plans, axis, &chart, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    int16_t st = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        // The first sample stands at time zero, so the paper advances before each sample but that
        // one: 60,000 samples at 100 Hz take 59,999 steps of 0.01 s.
        if (i) SC_AdvanceTime(1.0 / rate);
        for (size_t k = 0; k < kChannels; ++k) SC_Trace(plans[k].trace, data[i][k], &st);
        SC_Update();
    }
    SC_Close();
    return cpuSeconds() - start;
}

// Takes a copy, since sorting would disturb the caller's order. The list must not be empty; nine
// values give the fifth smallest, an even count the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Two ways of doing the same work timed in rounds: in each the best of a few
// runs of one, then of the other (a run is only ever slowed by the shared
// machine), and their ratio; the medians of the rounds, so that a change in
// the machine's speed meets both alike.
constexpr int kRounds = 9;
// `ratio` is the median of the rounds' ratios, not `first` over `second`. Rounds of 1 and 1, 2 and
// 4, 4 and 5 seconds have medians 2 and 4, yet a ratio of 0.8.
struct Rounds {
    double first, second, ratio;
};
// Both arguments are callables that return the seconds they took. Each is run 3 times in each of
// the 9 rounds, 27 times in all.
template <typename First, typename Second>
Rounds inTurns(First first, Second second) {
    std::vector<double> a, b, r;
    for (int i = 0; i < kRounds; ++i) {
        // Larger than any real time, so the first run always replaces it.
        double x = 1e300, y = 1e300;
        for (int k = 0; k < 3; ++k) x = std::min(x, first());
        for (int k = 0; k < 3; ++k) y = std::min(y, second());
        a.push_back(x), b.push_back(y), r.push_back(x / y);
    }
    return {median(a), median(b), median(r)};
}

}  // namespace

int main() {
    // mkdtemp writes the directory's name over the X's, so this has to be an array of our own and
    // not a pointer to a literal.
    char dir[] = "/tmp/recorder-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string csv = std::string(dir) + "/parse.csv";
    const std::string chartCsv = std::string(dir) + "/chart.csv";

    // Parsing: 500,000 lines of 8 values in each format, the best of three readings.
    const std::vector<std::vector<double>> parsed = signals(500000);
    const std::string pairs = std::string(dir) + "/parse.txt";
    const std::string json = std::string(dir) + "/parse.jsonl";
    writeCsv(csv, parsed);
    writeKeyed(pairs, parsed, false);
    writeKeyed(json, parsed, true);
    struct Form {
        const char *name;
        // A reference, so the path strings above must outlive the table.
        const std::string &path;
        InputFormatKind kind;
        double target;  // values per CPU-second; 0: none
    };
    const Form forms[] = {{"CSV file", csv, InputFormatKind::kDelimited, 20e6},
                          {"name:value pairs file", pairs, InputFormatKind::kPairs, 0},
                          {"JSON lines file", json, InputFormatKind::kJson, 0}};
    for (const Form &f : forms) {
        // These are rates, so the best reading is the largest, where inTurns, dealing in times,
        // keeps the smallest.
        double best = 0;
        long long values = 0;
        for (int i = 0; i < 3; ++i) best = std::max(best, parseValuesPerSecond(f.path, f.kind, &values));
        std::printf("input parsing: %.1f million values per CPU-second (%lld values of a %s", best / 1e6, values,
                    f.name);
        if (f.target > 0)
            std::printf("; target >= %.0f | %s", f.target / 1e6, best >= f.target ? "holds" : "DOES NOT HOLD");
        std::printf(")\n");
    }
    std::remove(pairs.c_str());
    std::remove(json.c_str());

    // Recordings: 10 minutes of 8 channels at 100 Hz on a 24-pin printer at 10 mm/s.
    const double rate = 100;
    const std::vector<std::vector<double>> data = signals(60000);
    writeCsv(chartCsv, data);
    const double chartSeconds = static_cast<double>(data.size()) / rate;
    // The input file stays last because further options are put in front. Output goes to
    // /dev/null, which keeps the disk out of the figures.
    std::vector<std::string> args = {"--rate", "100", "--speed", "10mm/s", "-o", "/dev/null", chartCsv};
    for (int k = 1; k <= kChannels; ++k)
        args.insert(args.begin(), {"--range", "c" + std::to_string(k) + "=-1.5:1.5"});
    struct Figures {
        const char *mode;
        double recorder, alone, ratio;
    };
    std::vector<Figures> figures;
    for (const char *mode : {"24", "9"}) {
        // A fresh copy for each mode, so that the --printer of one pass does not stay for the
        // next.
        std::vector<std::string> a = args;
        a.insert(a.begin(), {"--printer", mode});
        const Settings s = settingsFor(a);
        // The recorder goes first, so a ratio above 1 means it takes longer than the library
        // alone.
        const Rounds r = inTurns([&] { return recordFile(s); }, [&] { return libraryAlone(s, data, rate); });
        std::printf(
            "recording, %s pins, 8 channels at 100 Hz, 10 mm/s: %.0f chart-seconds per CPU-second from the "
            "file (%.4f s for %.0f s of chart); the library alone on the same values: %.0f (%.4f s); "
            "%.2f times as long (median of %d rounds in turn)\n",
            mode, chartSeconds / r.first, r.first, chartSeconds, chartSeconds / r.second, r.second, r.ratio, kRounds);
        figures.push_back({mode, r.first, r.second, r.ratio});
    }

    // Half an hour of the same channels with automatic ranges, and with fixed ones, in turns.
    const std::string longCsv = std::string(dir) + "/long.csv";
    // 180,000 samples at 100 Hz are 1,800 s, the half hour named in the printed text.
    writeCsv(longCsv, signals(180000));
    std::vector<std::string> autoArgs = {"--rate", "100", "--speed", "10mm/s", "-o", "/dev/null", longCsv};
    // Copied before the ranges are added, so the two recordings differ in nothing else.
    std::vector<std::string> fixedArgs = autoArgs;
    for (int k = 1; k <= kChannels; ++k)
        fixedArgs.insert(fixedArgs.begin(), {"--range", "c" + std::to_string(k) + "=-1.5:1.5"});
    const Settings fixedRanges = settingsFor(fixedArgs), autoRanges = settingsFor(autoArgs);
    // Automatic ranges go first: a ratio of 1.2 means they take a fifth longer than fixed ones.
    const Rounds ranges = inTurns([&] { return recordFile(autoRanges); }, [&] { return recordFile(fixedRanges); });
    const double fixed = ranges.second, automatic = ranges.first, ratio = ranges.ratio;
    std::printf(
        "automatic ranges, 24 pins, 8 channels at 100 Hz, 10 mm/s, 30 min from a file: %.3f CPU-s beside "
        "%.3f with fixed ranges, %.2f times as long (target <= 1.2: %s)\n",
        automatic, fixed, ratio, ratio <= 1.2 ? "holds" : "missed");
    std::remove(longCsv.c_str());

    // Nothing is measured again from here on; the lines restate the figures above against their
    // targets. A missed target shows in the text only, as the exit code stays 0.
    std::printf("\nTargets (this run)\n");
    for (const Figures &f : figures) {
        const double r = f.ratio;
        std::printf("  target recorder: %s pins, 8 channels at 100 Hz from a file, 10 mm/s | %.0f chart-s per CPU-s | "
                    "the library alone on the same values and layout %.0f chart-s per CPU-s | %.2fx the library "
                    "alone, target within 1.5x | %s\n",
                    f.mode, chartSeconds / f.recorder, chartSeconds / f.alone, r, r <= 1.5 ? "holds" : "DOES NOT HOLD");
    }
    std::printf("  target automatic ranges: 24 pins, 8 channels at 100 Hz from a file, 10 mm/s, 30 min | %.3f CPU-s | "
                "fixed ranges %.3f CPU-s | %.2fx fixed ranges, target within 1.2x | %s\n",
                automatic, fixed, ratio, ratio <= 1.2 ? "holds" : "DOES NOT HOLD");
    std::remove(csv.c_str());
    std::remove(chartCsv.c_str());
    // rmdir removes only an empty directory, so every file made above has to be deleted before it.
    rmdir(dir);
    return 0;
}
