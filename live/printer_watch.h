// The printer's state for the live view's panel, read through the library's
// public calls on the host's thread: what is queued, whether it moves, whether
// the printer reports ready. The one place that knows how the state is read:
// a port that reports its own state (stalled, paper out, off-line,
// disconnected, failed, with a reason) is read here and nowhere else.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "live_view.h"

namespace live {

class PrinterWatch {
public:
    PrinterWatch(int16_t port, std::string destination, bool paperless)
        : port_(port), destination_(std::move(destination)), paperless_(paperless) {}

    // Bytes waiting while the printer has taken none for this long: stalled.
    static constexpr double kStallSeconds = 2.0;

    // `bytesSent`: the bytes of the chart the tap has seen so far.
    PrinterState read(uint64_t bytesSent);

private:
    int16_t port_;
    std::string destination_;
    bool paperless_;
    int64_t lastDelivered_ = 0;
    std::chrono::steady_clock::time_point lastMoved_ = std::chrono::steady_clock::now();
};

}  // namespace live
