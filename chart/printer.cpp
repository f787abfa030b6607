// The printer commands the chart sends and the three band emitters, which turn
// the band bitmap into ESC/P bit-image lines for each printer mode.
#include <array>

#include "chart_internal.h"
#include "printer_port.h"

namespace sc {

namespace {

constexpr uint8_t ESC = 0x1B;

// A band byte holds its first row in bit 0; the printer wants the topmost dot
// in bit 7. Done with shifts and masks rather than a table, so the compiler
// can turn a whole run of columns into vector instructions.
constexpr uint8_t reversed(uint32_t b) {
    b = (b & 0xF0) >> 4 | (b & 0x0F) << 4;
    b = (b & 0xCC) >> 2 | (b & 0x33) << 2;
    b = (b & 0xAA) >> 1 | (b & 0x55) << 1;
    return static_cast<uint8_t>(b);
}

// One pass of the interleaved mode: the rows of one parity of both groups
// (rows parity, +2, ... of group 0, then of group 1), first row in bit 7.
constexpr uint8_t rowsOfParity(uint32_t group0, uint32_t group1, int parity) {
    uint32_t x = ((group0 | group1 << 8) >> parity) & 0x5555;
    x = (x | x >> 1) & 0x3333;
    x = (x | x >> 2) & 0x0F0F;
    x = (x | x >> 4) & 0x00FF;
    return reversed(x);
}

// The 24-row emitters store three bytes a column, which the compiler does not
// vectorise: for them a table lookup is the faster reversal.
constexpr std::array<uint8_t, 256> makeReversedTable() {
    std::array<uint8_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) t[b] = reversed(b);
    return t;
}
constexpr std::array<uint8_t, 256> kReversed = makeReversedTable();

static_assert(reversed(0x01) == 0x80 && reversed(0x80) == 0x01 && reversed(0x03) == 0xC0);
static_assert(rowsOfParity(0x03, 0x81, 0) == 0x88 && rowsOfParity(0x03, 0x81, 1) == 0x81);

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
        emitColumns<1>([&](int c, uint8_t *out) { out[0] = reversed(band[c]); });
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
        out[0] = rowsOfParity(group0[c], group1[c], 0);
    });
    fineAdvance(1);  // ESC J 1: 1/216 inch, down to the odd rows
    carriageReturn();
    graphicsHeader(chart.bandColumns);
    emitColumns<1>([&](int c, uint8_t *out) {
        out[0] = rowsOfParity(group0[c], group1[c], 1);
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
