// What the recorder says about its printer (see printer_watch.h).
#include "printer_watch.h"

#include <time.h>

#include <cstdlib>
#include <thread>

#include "stripchart.h"

namespace recorder {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLookEvery = std::chrono::milliseconds(500);
constexpr auto kGrace = std::chrono::milliseconds(500);  // a working printer drains the last bands in this

}  // namespace

// The destination reaches the library through SC_LPT1, so it is set before the first question
// about the printer. Without an output setting, the variable keeps whatever the environment gave
// it.
bool checkPrinter(const Settings &s, std::string *error) {
    if (!s.output.empty()) setenv("SC_LPT1", printerDestination(s).c_str(), 1);
    if (SC_PrinterReady(0)) return true;
    const std::string why = SC_PrinterError(0);
    *error = "the printer is not ready: " + (why.empty() ? std::string("it reports an error") : why);
    return false;
}

void PrinterWatch::look() {
    // Asked before every line: the gate reads the coarse clock, a few
    // milliseconds behind at most, for a tenth of the precise one's cost.
    timespec coarse{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    const double at = static_cast<double>(coarse.tv_sec) + static_cast<double>(coarse.tv_nsec) * 1e-9;
    // nextLook_ starts at 0, so the first call normally looks at once.
    if (at < nextLook_) return;
    nextLook_ = at + std::chrono::duration<double>(kLookEvery).count();
    const Clock::time_point now = Clock::now();
    double seconds = 0;
    const int state = SC_PrinterStatus(0, &seconds);
    // Only a change of state is told, so a long stall gives one message and not two a second.
    if (state == state_) return;
    const int was = state_;
    state_ = state;
    // Set only on leaving the ready state, and dated back: a stall of 5 s noticed now began 5 s
    // ago, and a return 7 s later reports 12.0 s. Going from stalled to out of paper keeps the
    // first start.
    if (was == SC_PRINTER_READY)
        stalledSince_ = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    switch (state) {
        case SC_PRINTER_READY:
            // No stall time is given after a failure.
            if (was != SC_PRINTER_FAILED)
                std::fprintf(err_, "stripchart: the printer is taking the chart again after %.1f s\n",
                             std::chrono::duration<double>(now - stalledSince_).count());
            break;
        case SC_PRINTER_STALLED:
            std::fprintf(err_, "stripchart: the printer has taken nothing for %.0f s; the chart waits in the spool\n",
                         seconds);
            break;
        case SC_PRINTER_PAPER_OUT:
            std::fprintf(err_, "stripchart: the printer is out of paper; the chart waits in the spool\n");
            break;
        case SC_PRINTER_OFF_LINE:
            std::fprintf(err_, "stripchart: the printer is off-line; the chart waits in the spool\n");
            break;
        case SC_PRINTER_DISCONNECTED:
            std::fprintf(err_, "stripchart: the printer is away (%s); the chart waits in the spool\n",
                         SC_PrinterError(0));
            break;
        default:
            std::fprintf(err_, "stripchart: the printer failed: %s\n", SC_PrinterError(0));
            break;
    }
}

// Polls every 10 ms until the printer is drained, kGrace is over or the count reaches 2, so a
// chart that drains quickly closes without a message.
void PrinterWatch::beforeClose(const volatile std::sig_atomic_t *stops) {
    const Clock::time_point until = Clock::now() + kGrace;
    while (SC_PrinterPending(0) > 0 && Clock::now() < until && *stops < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long long left = static_cast<long long>(SC_PrinterPending(0));
    // At 2 the handler has already abandoned the bytes, and there is no wait to announce.
    if (left == 0 || *stops >= 2) return;
    std::fprintf(err_, "stripchart: waiting for the printer: %lld bytes left; %s to abandon\n", left,
                 *stops > 0 ? "Ctrl-C again" : "Ctrl-C");
}

}  // namespace recorder
