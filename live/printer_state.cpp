// The printer's state from SC_PrinterStatus, SC_PrinterError and SC_PrinterPending.
#include "printer_state.h"

#include "stripchart.h"

namespace live {

// Takes a fresh snapshot on each call and keeps nothing between calls. A paperless recording
// returns before any library call; otherwise the status code is mapped to a condition, and any
// code not listed counts as failed. The reason text is fetched just for conditions other than
// ready and printing.
PrinterState PrinterReader::read() const {
    PrinterState s;
    s.destination = destination_;
    if (paperless_) {
        s.condition = PrinterCondition::kPaperless;
        return s;
    }
    s.queuedBytes = SC_PrinterPending(port_);
    switch (SC_PrinterStatus(port_, &s.stalledSeconds)) {
        case SC_PRINTER_READY:
            // The ready code alone does not tell idle from busy: 1 byte pending gives printing, 0
            // gives ready.
            s.condition = s.queuedBytes > 0 ? PrinterCondition::kPrinting : PrinterCondition::kReady;
            break;
        case SC_PRINTER_STALLED:
            s.condition = PrinterCondition::kStalled;
            break;
        case SC_PRINTER_PAPER_OUT:
            s.condition = PrinterCondition::kPaperOut;
            break;
        case SC_PRINTER_OFF_LINE:
            s.condition = PrinterCondition::kOffLine;
            break;
        case SC_PRINTER_DISCONNECTED:
            s.condition = PrinterCondition::kDisconnected;
            break;
        default:
            s.condition = PrinterCondition::kFailed;
            break;
    }
    if (s.condition != PrinterCondition::kReady && s.condition != PrinterCondition::kPrinting)
        s.error = SC_PrinterError(port_);
    return s;
}

}  // namespace live
