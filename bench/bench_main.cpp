// Benchmarks: whole charts in the shape of the first example program, the band
// emitters beside memcpy and a byte store loop, and one SC_Update pass; then
// a summary of each figure beside its reference, and peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// at 300 samples per second; the signals repeat every minute.
void runChart(const ChartShape &shape, double seconds) {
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

void BM_Chart60s(benchmark::State &state) {
    const ChartShape &shape = kShapes[state.range(0)];
    minuteOfSignals();
    for (auto _ : state) runChart(shape, 60.0);
    state.SetLabel(shapeName(shape));
    state.counters["chart_s_per_cpu_s"] = benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Chart60s)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_Emitter)->DenseRange(0, 3);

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
BENCHMARK(BM_Memcpy)->DenseRange(0, 3);

__attribute__((noinline, optimize("no-tree-vectorize"))) void storeBytes(uint8_t *dst, const uint8_t *src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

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
BENCHMARK(BM_ByteStoreLoop)->DenseRange(0, 3);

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
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                figures[run.benchmark_name()] = run;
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

}  // namespace

int main(int argc, char **argv) {
    setenv("SC_LPT1", "/dev/null", 1);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nSummary (this run)\n");
    const double gnuplotBest32 = 300.0;  // chart-seconds per CPU-second, 32 strips on 7-inch paper
    for (size_t i = 0; i < 4; ++i) {
        const double rate = counter(collector, "BM_Chart60s/" + std::to_string(i), "chart_s_per_cpu_s");
        if (rate == 0.0) continue;
        std::printf("  %-38s %10.0f chart-s per CPU-s", shapeName(kShapes[i]).c_str(), rate);
        if (kShapes[i].traces == 32 && !kShapes[i].highRes)
            std::printf("   %.1fx gnuplot's best (%.0f); target 10x", rate / gnuplotBest32, gnuplotBest32);
        if (kShapes[i].traces == 32 && kShapes[i].highRes) std::printf("   target 1000");
        std::printf("\n");
    }
    for (int m = 0; m < 4; ++m) {
        const std::string arg = "/" + std::to_string(m);
        const double emit = counter(collector, "BM_Emitter" + arg, "bytes_per_second");
        const double copy = counter(collector, "BM_Memcpy" + arg, "bytes_per_second");
        const double store = counter(collector, "BM_ByteStoreLoop" + arg, "bytes_per_second");
        if (emit == 0.0 || copy == 0.0 || store == 0.0) continue;
        std::printf("  emitter %-12s %7.2f GB/s   memcpy %6.2f GB/s (%.3f)   byte store loop %5.2f GB/s (%.2f; target 0.25)\n",
                    kModes[m].name, emit / 1e9, copy / 1e9, emit / copy, store / 1e9, emit / store);
    }
    for (int traces : {1, 8, 32}) {
        auto it = collector.figures.find("BM_UpdatePass/" + std::to_string(traces));
        if (it == collector.figures.end()) continue;
        const double ns = it->second.GetAdjustedCPUTime();  // the benchmark's unit is nanoseconds
        std::printf("  update pass, %2d traces      %7.0f ns   %.4f%% of the 1/300 s between two samples\n", traces, ns,
                    ns / (1e9 / 300.0) * 100.0);
    }
    if (!std::getenv("SC_BENCH_NO_MEMORY")) {
        std::printf("  peak memory (maximum resident set of a process printing one chart):\n");
        for (const ChartShape &shape : {kShapes[1], kShapes[3]}) {
            const long minute = peakKiB(shape, 60.0);
            const long hour = peakKiB(shape, 3600.0);
            std::printf("    %-38s 60 s: %ld KiB   3600 s: %ld KiB   difference %ld KiB (target below 1024)\n",
                        shapeName(shape).c_str(), minute, hour, hour - minute);
        }
    }
    benchmark::Shutdown();
    return 0;
}
