// The printer seen from the recorder: tested before any input is read, its
// stalls, absences and returns told on standard error while the chart runs,
// and the wait for it at the end announced, with the way out.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "settings.h"

namespace recorder {

// Names the destination for the library and tests it: false, with the
// library's reason, when the chart could not be printed there.
bool checkPrinter(const Settings &s, std::string *error);

class PrinterWatch {
public:
    explicit PrinterWatch(FILE *err) : err_(err) {}

    // Looks at the printer twice a second at most; says so when it stops
    // taking the chart, and when it takes it again.
    void look();

    // Before the chart is closed: when the printer still holds bytes after a
    // moment, says how many and that another signal abandons them. `stops`
    // counts the signals so far.
    void beforeClose(const volatile std::sig_atomic_t *stops);

private:
    FILE *err_;
    double nextLook_ = 0;  // seconds on the coarse monotonic clock
    int state_ = 0;  // SC_PRINTER_* last told
    std::chrono::steady_clock::time_point stalledSince_{};
};

}  // namespace recorder
