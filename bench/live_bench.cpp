// The live view's cost: how long after a band leaves the library a page is
// told of it, and the CPU the view takes per chart-second with four pages
// following, beside the same recording without the view. The chart runs at
// its own pace (8 traces, 300 samples a second, 24 pins, 8 in at 25 mm/s);
// the pages are a process of their own, so that their reading is not counted.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "live_view.h"
#include "stripchart.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 4;
constexpr double kSeconds = 12.0;
constexpr double kRate = 300.0;
constexpr int kTraces = 8;
constexpr int kBandPixelRows = 24;  // 24 pins, low resolution: a band is 24 rows at 180 dpi

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// When each band left the library: the tap's call that carried the band's
// last command, ESC J 24 CR (the paper moved on by the band).
struct BandTimes {
    std::vector<int64_t> at;
    live::LiveView *view = nullptr;
    uint32_t last4 = 0;  // the stream's last four bytes, across calls
    static void tap(void *user, const uint8_t *bytes, size_t count) {
        auto *b = static_cast<BandTimes *>(user);
        const int64_t now = nowNs();
        for (size_t i = 0; i < count; ++i) {
            b->last4 = b->last4 << 8 | bytes[i];
            if (b->last4 == 0x1B4A180Du) b->at.push_back(now);
        }
        if (b->view) b->view->feed(bytes, count);
    }
};

// One recording at the chart's pace; returns the process's CPU seconds for it.
double record(live::LiveView *view, BandTimes *bands) {
    setenv("SC_LPT1", "/dev/null", 1);
    int16_t st = SC_OK;
    SC_SetOutputTap(0, &BandTimes::tap, bands);
    bands->view = view;
    SC_Init(0, 24, 0, 1.0, 8.0, 25.0 / 25.4, &st);
    if (view) view->beginChart(live::PaperFormat{24, false, 8.0, 0}, "bench");
    std::vector<SC_Window *> traces;
    for (int i = 0; i < kTraces; ++i)
        traces.push_back(SC_AddTraceWindow(SC_NextOffset + 0.125, 0.8, -1.0, 1.0, SC_TRACE_BORDER | SC_TRACE_GRID, &st));
    const double cpu0 = cpuSeconds();
    const Clock::time_point start = Clock::now();
    const int64_t samples = static_cast<int64_t>(kSeconds * kRate);
    for (int64_t i = 0; i < samples; ++i) {
        for (int t = 0; t < kTraces; ++t) {
            const double v = std::sin(static_cast<double>(i) / kRate * (1.0 + t) * 2.0);
            SC_Trace(traces[static_cast<size_t>(t)], v, &st);
            if (view) view->setValue(static_cast<size_t>(t), v);
        }
        SC_Update();
        SC_AdvanceTime(1.0 / kRate);
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<int64_t>((i + 1) * 1e9 / kRate)));
    }
    SC_Close();
    SC_SetOutputTap(0, nullptr, nullptr);
    if (view) view->endChart();
    return cpuSeconds() - cpu0;
}

// The pages: each follows /events and notes when it hears of each row count.
// Runs in a child process; writes "page rows ns" lines to `out`.
void pages(int port, int out) {
    std::vector<std::thread> readers;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> heard(kPages);
    for (int p = 0; p < kPages; ++p) {
        readers.emplace_back([port, &heard, p] {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
            const std::string req = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
            if (write(s, req.data(), req.size()) < 0) return;
            std::string buffer;
            char chunk[65536];
            for (;;) {
                const ssize_t n = read(s, chunk, sizeof chunk);
                if (n <= 0) break;
                const int64_t t = nowNs();
                buffer.append(chunk, static_cast<size_t>(n));
                size_t at;
                while ((at = buffer.find("event: rows\ndata: ")) != std::string::npos) {
                    const size_t rows = buffer.find("\"rows\":", at);
                    const size_t end = buffer.find("\n\n", at);
                    if (rows == std::string::npos || end == std::string::npos) break;
                    heard[static_cast<size_t>(p)].emplace_back(std::atoll(buffer.c_str() + rows + 7), t);
                    buffer.erase(0, end + 2);
                }
                if (buffer.size() > (1 << 20)) buffer.erase(0, buffer.size() - 4096);
            }
            close(s);
        });
    }
    for (std::thread &t : readers) t.join();
    FILE *f = fdopen(out, "w");
    for (int p = 0; p < kPages; ++p)
        for (const auto &[rows, t] : heard[static_cast<size_t>(p)])
            std::fprintf(f, "%d %lld %lld\n", p, static_cast<long long>(rows), static_cast<long long>(t));
    std::fclose(f);
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(std::min<double>(static_cast<double>(v.size()) - 1, q * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    // The pages' process first, before any thread: it waits for the port.
    int portPipe[2], resultPipe[2];
    if (pipe(portPipe) != 0 || pipe(resultPipe) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(portPipe[1]);
        close(resultPipe[0]);
        int port = 0;
        if (read(portPipe[0], &port, sizeof port) != sizeof port) _exit(1);
        pages(port, resultPipe[1]);
        _exit(0);
    }
    close(portPipe[0]);
    close(resultPipe[1]);

    BandTimes plainBands;
    const double plainCpu = record(nullptr, &plainBands);

    std::string error;
    std::unique_ptr<live::LiveView> view = live::LiveView::start(live::ServeOptions{}, &error);
    if (!view) {
        std::fprintf(stderr, "live_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<live::ChannelInfo> channels;
    for (int t = 0; t < kTraces; ++t) channels.push_back({"trace " + std::to_string(t + 1), "V", false});
    view->setChannels(channels);
    const int port = view->port();
    if (write(portPipe[1], &port, sizeof port) != sizeof port) return 1;
    while (view->streams() < kPages) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    BandTimes bands;
    const double viewCpu = record(view.get(), &bands);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    view.reset();  // the pages see the end of their streams
    std::vector<double> delays;
    FILE *in = fdopen(resultPipe[0], "r");
    std::vector<size_t> told(kPages, 0);  // bands each page has heard of
    int p;
    long long rows, t;
    while (std::fscanf(in, "%d %lld %lld", &p, &rows, &t) == 3) {
        if (p < 0 || p >= kPages) continue;
        size_t &k = told[static_cast<size_t>(p)];
        while (k < bands.at.size() && static_cast<long long>(k + 1) * kBandPixelRows <= rows) {
            delays.push_back(static_cast<double>(t - bands.at[k]) / 1e6);
            ++k;
        }
    }
    std::fclose(in);
    waitpid(child, nullptr, 0);

    std::printf("Live view, %d pages following, %.0f s of chart at its own pace (%d traces, %.0f samples/s, "
                "24-pin 8 in at 25 mm/s, %zu bands):\n",
                kPages, kSeconds, kTraces, kRate, bands.at.size());
    std::printf("  band leaving the library to a page told of it: median %.2f ms, 99th percentile %.2f ms, "
                "longest %.2f ms (%zu band deliveries)\n",
                percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0), delays.size());
    std::printf("  CPU per chart-second: %.2f ms without the view, %.2f ms with it; the view costs %.2f ms "
                "per chart-second\n",
                plainCpu / kSeconds * 1e3, viewCpu / kSeconds * 1e3, (viewCpu - plainCpu) / kSeconds * 1e3);
    const double longest = percentile(delays, 1.0);
    std::printf("  target: every band told to every page within 100 ms of leaving the library: %s "
                "(longest %.2f ms)\n", longest < 100.0 ? "holds" : "**does not hold**", longest);
    return delays.empty() ? 1 : 0;
}
