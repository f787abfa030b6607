// Benchmarks: whole charts in the shape of the first example program, the band
// emitters beside memcpy and a byte store loop, and one SC_Update pass; then
// a summary of each figure beside its reference, and peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "chart_internal.h"
#include "multitrace_chart.h"
#include "printer_port.h"

namespace {

struct ChartShape {
    int traces;
    char pins;
    char highRes;
    double width;
};

// The eight signals of a minute, computed once: the figures are the library's
// cost, not the sine's (the peer reads its data from files too).
constexpr int kSamples = 60 * 300;
const std::vector<double> &minuteOfSignals() {
    static const std::vector<double> table = [] {
        std::vector<double> t(8 * kSamples);
        double time = 0.0;
        for (int s = 0; s < kSamples; ++s, time = 1.0 / 300.0 + time)
            for (int16_t k = 0; k < 8; ++k) t[static_cast<size_t>(s * 8 + k)] = testSignal(k, time);
        return t;
    }();
    return table;
}

// A chart laid out as the first example program lays it out, `seconds` long,
// at 300 samples per second; the signals repeat every minute. Each value is
// posted by SC_Trace, as the example posts it, or each time step's values by
// one SC_TraceValues call (eight signals to each eight traces). Out of line,
// so that bench/profile.sh finds the chart in the profile as one function.
__attribute__((noinline)) void runChart(const ChartShape &shape, double seconds, bool perStep = false) {
    int16_t status;
    SC_Init(0, shape.pins, shape.highRes, 1.0, shape.width, 1.0, &status);
    SC_SetHorizontalGrids(2, &status);
    SC_SetTimeGrids(1.0, &status);
    std::vector<SC_Window *> traces(static_cast<size_t>(shape.traces));
    SC_Window *title = addMultiTraceWindows(shape.width, static_cast<int16_t>(shape.traces), traces.data(), &status);
    SC_Text(title, "STRIP CHART LIBRARY EXAMPLES: 32 TRACES (24 PIN LOW RES)", &status);
    const double step = 1.0 / 300.0;
    const std::vector<double> &signals = minuteOfSignals();
    long sample = 0;
    for (double t = 0.0; t < seconds; t = step + t, ++sample) {
        const double *values = &signals[static_cast<size_t>(sample % kSamples) * 8];
        if (perStep)
            for (int i = 0; i < shape.traces; i += 8)
                SC_TraceValues(&traces[static_cast<size_t>(i)], values, static_cast<int16_t>(std::min(8, shape.traces - i)),
                               &status);
        else
            for (int i = 0; i < shape.traces; ++i) SC_Trace(traces[static_cast<size_t>(i)], values[i % 8], &status);
        SC_Update();
        SC_AdvanceTime(step);
    }
    SC_Close();
}

const ChartShape kShapes[] = {
    {8, 24, 0, 7.0}, {32, 24, 0, 7.0}, {8, 24, 1, 13.6}, {32, 24, 1, 13.6}};

std::string shapeName(const ChartShape &s) {
    return std::to_string(s.traces) + " traces, 24-pin " + (s.highRes ? "high" : "low") + " res, " +
           (s.width == 7.0 ? "7" : "13.6") + " in";
}

// Figures compared with a target are the median of several runs, as the
// peer's are: on a shared machine one run can be far off.
constexpr int kRepetitions = 5;
void median(benchmark::internal::Benchmark *b) { b->Repetitions(kRepetitions)->ReportAggregatesOnly(true); }

void BM_Chart60s(benchmark::State &state) {
    const ChartShape &shape = kShapes[state.range(0)];
    minuteOfSignals();
    for (auto _ : state) runChart(shape, 60.0);
    state.SetLabel(shapeName(shape));
    state.counters["chart_s_per_cpu_s"] = benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}
// The CPU time of the whole process: the writer thread's share is the library's too.
BENCHMARK(BM_Chart60s)->DenseRange(0, 3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Apply(median);

void BM_Chart60sPerStep(benchmark::State &state) {
    const ChartShape &shape = kShapes[state.range(0)];
    minuteOfSignals();
    for (auto _ : state) runChart(shape, 60.0, true);
    state.SetLabel(shapeName(shape) + ", SC_TraceValues");
    state.counters["chart_s_per_cpu_s"] = benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Chart60sPerStep)->DenseRange(0, 3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Apply(median);

// The bytes a chart sends, counted on a captured port.
size_t chartBytes(const ChartShape &shape, double seconds) {
    sc::PortCapture capture;
    sc::portCapture(0, &capture);
    runChart(shape, seconds);
    sc::portCapture(0, nullptr);
    return capture.bytes.size();
}

__attribute__((noinline, optimize("no-tree-vectorize"))) void storeBytes(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

// The reference for a whole chart: a plain byte store loop over as many bytes
// as the chart sends to the printer.
void BM_ChartByteStore(benchmark::State &state) {
    const ChartShape &shape = kShapes[state.range(0)];
    const size_t bytes = chartBytes(shape, 60.0);
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        storeBytes(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetLabel(shapeName(shape));
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["chart_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChartByteStore)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Apply(median);

// A full band of a 13.6-inch chart in each mode, emitted over and over into the port.
const struct {
    char pins, highRes;
    const char *name;
} kModes[] = {{9, 0, "9-pin low"}, {9, 1, "9-pin high"}, {24, 0, "24-pin low"}, {24, 1, "24-pin high"}};

size_t bandBytesSent() {
    const size_t c = static_cast<size_t>(sc::chart.bandColumns);
    return sc::chart.bandRows == 8 ? c + 9 : sc::chart.bandRows == 16 ? 2 * c + 18 : sc::chart.graphicsMode == 40 ? 6 * c + 15 : 3 * c + 9;
}

// The bytes one band of a 13.6-inch chart sends in `mode`.
template <typename Mode>
size_t bandBytesOf(const Mode &mode) {
    int16_t status;
    SC_Init(0, mode.pins, mode.highRes, 1.0, 13.6, 1.0, &status);
    const size_t bytes = bandBytesSent();
    SC_Close();
    return bytes;
}

// A band's worth of dots to print again after each emission clears the band.
std::vector<uint8_t> pattern(262144);

void fillBand() { std::memcpy(sc::chart.band, pattern.data(), sc::chart.bandBytes); }

void BM_Emitter(benchmark::State &state) {
    const auto &mode = kModes[state.range(0)];
    int16_t status;
    SC_Init(0, mode.pins, mode.highRes, 1.0, 13.6, 1.0, &status);
    const size_t bytes = bandBytesSent();
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 37 + 11);
    // The emitter alone, into the port's buffer, which drains every 64 KiB;
    // a chart also flushes at every band end.
    for (auto _ : state) {
        fillBand();
        sc::chart.emitter();
    }
    SC_Close();
    state.SetLabel(mode.name);
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_Emitter)->DenseRange(0, 3)->Apply(median);

// The references move the same number of bytes as the emitter of the same mode.
std::vector<uint8_t> source(262144, 0x5A), target(262144);

void BM_Memcpy(benchmark::State &state) {
    const auto &mode = kModes[state.range(0)];
    const size_t bytes = bandBytesOf(mode);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(mode.name);
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_Memcpy)->DenseRange(0, 3)->Apply(median);

void BM_ByteStoreLoop(benchmark::State &state) {
    const auto &mode = kModes[state.range(0)];
    const size_t bytes = bandBytesOf(mode);
    for (auto _ : state) {
        storeBytes(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetLabel(mode.name);
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ByteStoreLoop)->DenseRange(0, 3)->Apply(median);

// One SC_Update between band ends: every trace posts a value and draws its segment.
void BM_UpdatePass(benchmark::State &state) {
    const int traces = static_cast<int>(state.range(0));
    int16_t status;
    SC_Init(0, 24, 0, 1.0, 13.6, 1.0, &status);
    SC_SetHorizontalGrids(2, &status);
    const double height = (13.6 - 1.375) / traces - 0.125;
    std::vector<SC_Window *> windows;
    for (int i = 0; i < traces; ++i) windows.push_back(SC_AddTraceWindow(SC_NextOffset + 0.125, height, -1, 1, 3, &status));
    sc::chart.rowPosition = 5.0;
    sc::chart.currentRow = 5;
    double t = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < traces; ++i)
            SC_Trace(windows[static_cast<size_t>(i)], testSignal(static_cast<int16_t>(i), t), &status);
        SC_Update();
        t += 1.0 / 300.0;
    }
    SC_Close();
}
BENCHMARK(BM_UpdatePass)->Arg(1)->Arg(8)->Arg(32);

void BM_EmptyChartUpdate(benchmark::State &state) {
    int16_t status;
    SC_Init(0, 24, 1, 1.0, 13.6, 1.0, &status);
    for (auto _ : state) {
        SC_Update();
        SC_AdvanceTime(1.0 / 300.0);
    }
    SC_Close();
    state.counters["chart_s_per_cpu_s"] = benchmark::Counter(state.iterations() / 300.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyChartUpdate);

// Keeps every run's figures for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    // Kept by function and arguments ("BM_Chart60s/1"): a single run's
    // figures, or the median of a repeated benchmark's runs.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string key =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            if (run.run_type == Run::RT_Iteration ? run.repetitions <= 1 : run.aggregate_name == "median")
                figures[key] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Run> figures;
};

double counter(const Collector &c, const std::string &name, const char *key) {
    auto it = c.figures.find(name);
    if (it == c.figures.end()) return 0.0;
    auto k = it->second.counters.find(key);
    return k == it->second.counters.end() ? 0.0 : k->second.value;
}

// Peak resident memory of a child that prints one chart.
long peakKiB(const ChartShape &shape, double seconds) {
    const pid_t pid = fork();
    if (pid == 0) {
        runChart(shape, seconds);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

// bench/gnuplot_peer.sh --prepare: gnuplot's data and scripts in `dir`,
// checked; its "key value" lines.
std::map<std::string, std::string> preparePeer(const std::string &dir) {
    std::map<std::string, std::string> figures;
    const std::string command = "bash '" GNUPLOT_PEER_SCRIPT "' --prepare '" + dir + "' 2>&1";
    std::FILE *peer = popen(command.c_str(), "r");
    if (!peer) return figures;
    char line[256];
    while (std::fgets(line, sizeof line, peer)) {
        char key[128], value[128];
        if (std::sscanf(line, "%127s %127s", key, value) == 2) figures[key] = value;
        else std::fputs(line, stderr);
    }
    // A chart that failed its check keeps the check's figures, to be shown.
    if (pclose(peer) != 0 && figures.count("gnuplot_check") == 0) figures.clear();
    return figures;
}

// CPU seconds (user + system) of one gnuplot process on `script`, with
// glibc's malloc set up as `tunables` says; 0 if it failed.
double gnuplotSeconds(const std::string &script, const std::string &tunables) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(127);
        if (!tunables.empty()) setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
        execlp("gnuplot", "gnuplot", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0.0;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double best(const std::vector<double> &v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// The ratios of the chart targets, measured in turns: in each round the
// 32-trace chart posted both ways, the byte store loop over its bytes, and
// gnuplot's start-up and whole chart, one after the other, so that a change
// in the shared machine's speed meets all of them alike. Each figure of a
// round is the best of a few runs back to back (a run is only ever slowed
// by the machine, and the first after another program meets cold caches);
// each ratio is taken within a round, and the median of the rounds is given,
// with the median figures.
struct Rounds {
    int rounds = 0;
    double perValue = 0, perStep = 0, store = 0;              // seconds of one chart or loop
    double startup = 0, whole = 0;                            // gnuplot CPU seconds
    double gnuplotPerValue = 0, gnuplotPerStep = 0;           // library rate / gnuplot's less start-up
    double storePerValue = 0, storePerStep = 0;               // chart time / loop time
};

Rounds measureInTurns(const std::string &peerDir, const std::string &tunables, size_t bytes) {
    constexpr int kRounds = 7, kChartRuns = 5, kGnuplotRuns = 3, kLoopRuns = 9;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    std::vector<double> perValue, perStep, store, startup, whole, gpValue, gpStep, stValue, stStep;
    const auto timed = [](auto &&work) {
        const double start = processSeconds();
        work();
        return processSeconds() - start;
    };
    const auto bestOf = [](int runs, auto &&once) {
        std::vector<double> times;
        for (int k = 0; k < runs; ++k) times.push_back(once());
        return best(times);
    };
    const auto chartSeconds = [&](bool perStep) {
        return bestOf(kChartRuns, [&] { return timed([&] { runChart(kShapes[1], 60.0, perStep); }); });
    };
    const auto gnuplot = [&](const char *script) {
        std::vector<double> times;
        for (int k = 0; k < kGnuplotRuns; ++k) times.push_back(gnuplotSeconds(peerDir + script, tunables));
        return *std::min_element(times.begin(), times.end()) > 0.0 ? best(times) : 0.0;
    };
    Rounds r;
    for (int i = 0; i < kRounds; ++i) {
        const double value = chartSeconds(false);
        const double s = gnuplot("/startup.gp");
        const double step = chartSeconds(true);
        const double w = gnuplot("/timed.gp");
        const double loop = bestOf(kLoopRuns, [&] {
            return timed([&] {
                storeBytes(to.data(), from.data(), bytes);
                benchmark::ClobberMemory();
            });
        });
        if (s <= 0.0 || w <= s) return r;  // gnuplot failed: no figures
        perValue.push_back(value), perStep.push_back(step), store.push_back(loop);
        startup.push_back(s), whole.push_back(w);
        gpValue.push_back((w - s) / value), gpStep.push_back((w - s) / step);
        stValue.push_back(value / loop), stStep.push_back(step / loop);
    }
    r.rounds = kRounds;
    r.perValue = median(perValue), r.perStep = median(perStep), r.store = median(store);
    r.startup = median(startup), r.whole = median(whole);
    r.gnuplotPerValue = median(gpValue), r.gnuplotPerStep = median(gpStep);
    r.storePerValue = median(stValue), r.storePerStep = median(stStep);
    return r;
}

const char *verdict(bool holds) { return holds ? "holds" : "DOES NOT HOLD"; }

}  // namespace

int main(int argc, char **argv) {
    setenv("SC_LPT1", "/dev/null", 1);
    benchmark::Initialize(&argc, argv);
    // Peak memory first, while this process is small: a child inherits what
    // the benchmarks' buffers left resident.
    const bool memory = !std::getenv("SC_BENCH_NO_MEMORY");
    long peak[2][2] = {};
    if (memory)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) peak[i][j] = peakKiB(i == 0 ? kShapes[1] : kShapes[3], j == 0 ? 60.0 : 3600.0);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // gnuplot and the chart targets' rounds run after the library's benchmarks.
    std::map<std::string, std::string> gnuplot;
    Rounds rounds;
    if (!std::getenv("SC_BENCH_NO_PEER")) {
        char dir[] = "/tmp/stripchart-peer-XXXXXX";
        if (mkdtemp(dir)) {
            gnuplot = preparePeer(dir);
            if (gnuplot["gnuplot_check"] == "passed")
                rounds = measureInTurns(dir, gnuplot["gnuplot_tunables"], chartBytes(kShapes[1], 60.0));
            if (std::system(("rm -rf '" + std::string(dir) + "'").c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", dir);
        }
    }

    std::printf("\nSummary (this run)\n");
    for (const char *posting : {"BM_Chart60s", "BM_Chart60sPerStep"})
        for (size_t i = 0; i < 4; ++i) {
            const std::string arg = "/" + std::to_string(i);
            const double rate = counter(collector, posting + arg, "chart_s_per_cpu_s");
            if (rate == 0.0) continue;
            const std::string name = shapeName(kShapes[i]) + (posting == std::string("BM_Chart60s") ? "" : ", SC_TraceValues");
            std::printf("  chart  %-54s %8.0f chart-s per CPU-s\n", name.c_str(), rate);
        }
    for (int m = 0; m < 4; ++m) {
        const std::string arg = "/" + std::to_string(m);
        const double emit = counter(collector, "BM_Emitter" + arg, "bytes_per_second");
        const double copy = counter(collector, "BM_Memcpy" + arg, "bytes_per_second");
        const double store = counter(collector, "BM_ByteStoreLoop" + arg, "bytes_per_second");
        if (emit == 0.0 || copy == 0.0 || store == 0.0) continue;
        std::printf("  emitter %-12s %7.2f GB/s   byte store loop %5.2f GB/s   memcpy %6.2f GB/s\n", kModes[m].name,
                    emit / 1e9, store / 1e9, copy / 1e9);
    }
    for (int traces : {1, 8, 32}) {
        auto it = collector.figures.find("BM_UpdatePass/" + std::to_string(traces));
        if (it == collector.figures.end()) continue;
        const double ns = it->second.GetAdjustedCPUTime();  // the benchmark's unit is nanoseconds
        std::printf("  update pass, %2d traces      %7.0f ns   %.4f%% of the 1/300 s between two samples\n", traces, ns,
                    ns / (1e9 / 300.0) * 100.0);
    }
    const auto peer = [&](const char *key) {
        auto it = gnuplot.find(key);
        return it == gnuplot.end() ? std::string("?") : it->second;
    };
    if (!gnuplot.empty())
        std::printf("  gnuplot's chart: %s pages, %s bit-image lines, %s of them %s dots wide; %s of %s lines of a "
                    "page's strip with dots of the trace; check %s\n",
                    peer("gnuplot_pages").c_str(), peer("gnuplot_bitimage_lines").c_str(),
                    peer("gnuplot_full_width_lines").c_str(), "1264", peer("gnuplot_strip_lines_drawn").c_str(),
                    peer("gnuplot_strip_lines_expected").c_str(), peer("gnuplot_check").c_str());
    if (rounds.rounds > 0)
        std::printf("  gnuplot %s, 32 traces, 7 x 60 in, into /dev/null with GLIBC_TUNABLES=%s: start-up %.4f CPU-s, "
                    "whole process %.4f CPU-s, less start-up %.4f CPU-s (medians of %d rounds in turn with the "
                    "library's chart, each figure the best of its runs)\n",
                    peer("gnuplot_version").c_str(), peer("gnuplot_tunables").c_str(), rounds.startup, rounds.whole,
                    rounds.whole - rounds.startup, rounds.rounds);
    if (memory) {
        std::printf("  peak memory (maximum resident set of a process printing one chart):\n");
        for (int i = 0; i < 2; ++i)
            std::printf("    %-38s 60 s: %ld KiB   3600 s: %ld KiB\n", shapeName(i == 0 ? kShapes[1] : kShapes[3]).c_str(),
                        peak[i][0], peak[i][1]);
    }

    // Each target with its reference from this run.
    std::printf("\nTargets (this run)\n");
    // The chart targets for each way of posting: a value per SC_Trace call, as
    // the example posts them, and a time step's values per SC_TraceValues call.
    // The ratios come from the rounds in turn; without gnuplot, from the
    // benchmarks above.
    const struct {
        const char *benchmark, *name;
        double seconds, gnuplotRatio, storeRatio;
    } postings[] = {{"BM_Chart60s", "SC_Trace per value", rounds.perValue, rounds.gnuplotPerValue, rounds.storePerValue},
                    {"BM_Chart60sPerStep", "SC_TraceValues per time step", rounds.perStep, rounds.gnuplotPerStep,
                     rounds.storePerStep}};
    auto store = collector.figures.find("BM_ChartByteStore/1");
    const double storedBytes = counter(collector, "BM_ChartByteStore/1", "chart_bytes");
    const auto storeTarget = [&](const char *posting, double chartSeconds, double storeSeconds, double ratio) {
        std::printf("  target byte store: the same chart, %s | %.2f ms | byte store loop over its %.0f bytes %.3f ms | "
                    "%.1fx the loop, target within 6x | %s\n",
                    posting, chartSeconds * 1e3, storedBytes, storeSeconds * 1e3, ratio, verdict(ratio <= 6.0));
    };
    for (const auto &posting : postings) {
        if (rounds.rounds > 0) {
            const double gnuplotRate = 60.0 / (rounds.whole - rounds.startup);
            std::printf("  target gnuplot: 32 traces, 24-pin 180 dpi, 7 in, 60 s, %s | library %.0f chart-s per CPU-s | "
                        "gnuplot less start-up %.0f chart-s per CPU-s (whole process %.0f) | %.1fx, target 20x | %s\n",
                        posting.name, 60.0 / posting.seconds, gnuplotRate, 60.0 / rounds.whole, posting.gnuplotRatio,
                        verdict(posting.gnuplotRatio >= 20.0));
            storeTarget(posting.name, posting.seconds, rounds.store, posting.storeRatio);
        } else {
            const double rate32 = counter(collector, posting.benchmark + std::string("/1"), "chart_s_per_cpu_s");
            if (rate32 > 0.0)
                std::printf("  target gnuplot: not measured (%s)\n",
                            gnuplot.empty() ? "gnuplot did not run" : "gnuplot's chart failed its check");
            if (rate32 > 0.0 && store != collector.figures.end()) {
                const double storeSeconds = store->second.GetAdjustedCPUTime() / 1e3;  // milliseconds
                storeTarget(posting.name, 60.0 / rate32, storeSeconds, 60.0 / rate32 / storeSeconds);
            }
        }
        const double rate360 = counter(collector, posting.benchmark + std::string("/3"), "chart_s_per_cpu_s");
        if (rate360 > 0.0)
            std::printf("  target 360 dpi: 32 traces, 24-pin 360 dpi, 13.6 in, %s | %.0f chart-s per CPU-s | "
                        "target 4000 | %.2fx the target | %s\n",
                        posting.name, rate360, rate360 / 4000.0, verdict(rate360 >= 4000.0));
    }
    for (int m = 0; m < 4; ++m) {
        const std::string arg = "/" + std::to_string(m);
        const double emit = counter(collector, "BM_Emitter" + arg, "bytes_per_second");
        const double loop = counter(collector, "BM_ByteStoreLoop" + arg, "bytes_per_second");
        if (emit == 0.0 || loop == 0.0) continue;
        std::printf("  target emitter: %s, 13.6 in band | %.2f GB/s | byte store loop %.2f GB/s | %.2fx the loop, "
                    "target 1x | %s\n",
                    kModes[m].name, emit / 1e9, loop / 1e9, emit / loop, verdict(emit >= loop));
    }

    // An hour of chart holds no more than a minute: nothing grows with its length.
    if (memory)
        for (int i = 0; i < 2; ++i) {
            const long more = peak[i][1] - peak[i][0];
            std::printf("  target memory: %s, 3600 s of chart | %ld KiB peak | 60 s of chart %ld KiB | %ld KiB more, "
                        "target below 1024 KiB more | %s\n",
                        shapeName(i == 0 ? kShapes[1] : kShapes[3]).c_str(), peak[i][1], peak[i][0], more,
                        verdict(more < 1024));
        }
    benchmark::Shutdown();
    return 0;
}
