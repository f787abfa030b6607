// The printer's state for the live view's panel, read through the library's
// public calls: what it is doing (ready, stalled, paper out, off-line,
// disconnected, failed), for how long, why, and how much of the chart waits.
#pragma once

#include <cstdint>
#include <string>

#include "live_view.h"

namespace live {

class PrinterReader {
public:
    // `destination` as the operator named it; a paperless recording has no printer to read.
    PrinterReader(int16_t port, std::string destination, bool paperless)
        : port_(port), destination_(std::move(destination)), paperless_(paperless) {}

    PrinterState read() const;

private:
    int16_t port_;
    std::string destination_;
    bool paperless_;
};

}  // namespace live
