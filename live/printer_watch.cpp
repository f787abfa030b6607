// The printer's state from SC_PrinterPending and SC_PrinterReady.
#include "printer_watch.h"

#include "stripchart.h"

namespace live {

// Infers a stall by comparing polls: the clock restarts when the delivered count differs from the
// last call's or nothing waits. Not ready outranks stalled.
PrinterState PrinterWatch::read(uint64_t bytesSent) {
    PrinterState s;
    s.destination = destination_;
    if (paperless_) {
        s.condition = PrinterCondition::kPaperless;
        return s;
    }
    const auto now = std::chrono::steady_clock::now();
    s.queuedBytes = SC_PrinterPending(port_);
    // With 1000 bytes sent and 300 queued, 700 are delivered; 200 more sent and queued still give
    // 700, so a growing queue is not taken for movement.
    const int64_t delivered = static_cast<int64_t>(bytesSent) - s.queuedBytes;
    if (s.queuedBytes == 0 || delivered != lastDelivered_) lastMoved_ = now;
    lastDelivered_ = delivered;
    const double still = std::chrono::duration<double>(now - lastMoved_).count();
    if (!SC_PrinterReady(port_))
        s.condition = PrinterCondition::kNotReady;
    else if (s.queuedBytes > 0 && still >= kStallSeconds) {
        s.condition = PrinterCondition::kStalled;
        s.stalledSeconds = still;
    } else
        s.condition = s.queuedBytes > 0 ? PrinterCondition::kPrinting : PrinterCondition::kReady;
    return s;
}

}  // namespace live
