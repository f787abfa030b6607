// The printer commands the chart sends and the three band emitters, which turn
// the band bitmap into ESC/P bit-image lines for each printer mode.
#include <array>

#include "chart_internal.h"
#include "printer_port.h"

namespace sc {

namespace {

constexpr uint8_t ESC = 0x1B;

// A band byte holds its first row in bit 0; the printer wants the topmost dot
// in bit 7. These tables turn one into the other.
constexpr std::array<uint8_t, 256> makeReversed() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int k = 0; k < 8; ++k)
            if (b & (1 << k)) r |= 0x80 >> k;
        t[b] = static_cast<uint8_t>(r);
    }
    return t;
}

// The four rows of one parity (bits `parity`, +2, +4, +6 of a band byte) as
// the high nibble of a printer byte, first row in bit 7.
constexpr std::array<uint8_t, 256> makeInterleaved(int parity) {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int k = 0; k < 4; ++k)
            if (b & (1 << (2 * k + parity))) r |= 0x80 >> k;
        t[b] = static_cast<uint8_t>(r);
    }
    return t;
}

constexpr std::array<uint8_t, 256> kReversed = makeReversed();
constexpr std::array<uint8_t, 256> kEvenRows = makeInterleaved(0);
constexpr std::array<uint8_t, 256> kOddRows = makeInterleaved(1);

// Bytes of the columns [c, c + n) go straight into the port's buffer, a chunk
// of whole columns at a time.
template <int BytesPerColumn, typename Column>
void emitColumns(Column column) {
    const int columns = chart.bandColumns;
    constexpr int kChunk = static_cast<int>(kPortBufferBytes / BytesPerColumn);
    for (int c = 0; c < columns;) {
        const int n = columns - c < kChunk ? columns - c : kChunk;
        uint8_t *out = portReserve(static_cast<size_t>(n) * BytesPerColumn);
        for (const int stop = c + n; c < stop; ++c, out += BytesPerColumn) column(c, out);
        portOut.next = out;
    }
}

// ESC J n: advance n/216 inch (9 pins) or n/180 inch (24 pins).
void fineAdvance(uint8_t n) {
    printerPutByte(ESC);
    printerPutByte('J');
    printerPutByte(n);
}

}  // namespace

void setPrinterPort(int16_t port) {
    chart.printerPort = port;
    portSelect(port);
}

void printerPutByte(uint8_t b) { portPutByte(b); }

void printerReset() {
    printerPutByte(ESC);  // ESC @: initialise the printer
    printerPutByte('@');
    printerPutByte(ESC);  // ESC U 1: unidirectional printing on
    printerPutByte('U');
    printerPutByte(1);
    printerPutByte(ESC);  // ESC 9: paper-out detector on
    printerPutByte('9');
    printerPutByte(ESC);  // ESC O: skip-over-perforation off
    printerPutByte('O');
}

void graphicsHeader(int16_t columns) {
    // ESC * m nL nH: a bit-image line of `columns` columns at density m
    const uint16_t n = static_cast<uint16_t>(columns);
    printerPutByte(ESC);
    printerPutByte('*');
    printerPutByte(chart.graphicsMode);
    printerPutByte(static_cast<uint8_t>(n % 256));
    printerPutByte(static_cast<uint8_t>(n / 256));
}

// ESC J 24: 24/216 inch is 8 rows at 72 or 16 rows at 144 per inch on 9 pins,
// 24/180 inch is 24 rows at 180 per inch on 24 pins: one band either way.
void advancePaper() { fineAdvance(24); }

void carriageReturn() { printerPutByte(0x0D); }  // CR

void endBandLine() {
    advancePaper();
    carriageReturn();
}

void formFeed() { printerPutByte(0x0C); }  // FF: eject the page

void emitBand() {
    if (!chart.emitter) return;
    chart.emitter();
    portFlush();  // a live printer prints each band as soon as it is complete
}

void emitBandSinglePass() {
    const uint8_t *band = chart.band;
    const int columns = chart.bandColumns;
    graphicsHeader(chart.bandColumns);
    if (chart.bandRows == 8) {
        emitColumns<1>([&](int c, uint8_t *out) { out[0] = kReversed[band[c]]; });
    } else {
        emitColumns<3>([&](int c, uint8_t *out) {
            out[0] = kReversed[band[c]];
            out[1] = kReversed[band[columns + c]];
            out[2] = kReversed[band[2 * columns + c]];
        });
    }
    endBandLine();
    clearBand();
}

void emitBandInterleavedRows() {
    // The head prints 8 dots at 72 per inch: the even rows first, then the odd
    // rows 1/216 inch lower.
    const uint8_t *group0 = chart.band;
    const uint8_t *group1 = chart.band + chart.bandColumns;
    graphicsHeader(chart.bandColumns);
    emitColumns<1>([&](int c, uint8_t *out) {
        out[0] = static_cast<uint8_t>(kEvenRows[group0[c]] | kEvenRows[group1[c]] >> 4);
    });
    fineAdvance(1);  // ESC J 1: 1/216 inch, down to the odd rows
    carriageReturn();
    graphicsHeader(chart.bandColumns);
    emitColumns<1>([&](int c, uint8_t *out) {
        out[0] = static_cast<uint8_t>(kOddRows[group0[c]] | kOddRows[group1[c]] >> 4);
    });
    fineAdvance(23);  // ESC J 23: the rest of the band's 24/216 inch
    carriageReturn();
    clearBand();
}

void emitBandAlternateColumns() {
    // At 360 columns per inch neighbouring columns never print in one pass:
    // even columns first, then the odd ones at the same paper position.
    const uint8_t *band = chart.band;
    const int columns = chart.bandColumns;
    for (int pass = 0; pass < 2; ++pass) {
        graphicsHeader(chart.bandColumns);
        emitColumns<3>([&](int c, uint8_t *out) {
            const bool printed = (c & 1) == pass;
            out[0] = printed ? kReversed[band[c]] : 0;
            out[1] = printed ? kReversed[band[columns + c]] : 0;
            out[2] = printed ? kReversed[band[2 * columns + c]] : 0;
        });
        if (pass == 0) carriageReturn();  // CR only: the paper stays for the second pass
    }
    endBandLine();
    clearBand();
}

}  // namespace sc

extern "C" int16_t SC_PrinterReady(int16_t port) {
    return (sc::portStatus(port) & sc::kStatusErrorMask) ? 0 : 1;
}
