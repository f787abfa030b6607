// The printer commands the chart sends and the three band emitters, which turn
// the band bitmap into ESC/P bit-image lines for each printer mode.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// The four rows of one parity of a group byte (rows parity, +2, +4, +6) in
// bits 0 to 3. Byte-wide steps, so that vectors hold a column per byte.
constexpr uint8_t rowsOfParity(uint8_t group, int parity) {
    uint32_t x = static_cast<uint32_t>(group >> parity) & 0x55;
    x = (x | x >> 1) & 0x33;
    x = (x | x >> 2) & 0x0F;
    return static_cast<uint8_t>(x);
}

// One pass of the interleaved mode: the rows of one parity of both groups
// (rows parity, +2, ... of group 0, then of group 1), first row in bit 7.
constexpr uint8_t rowsOfParity(uint8_t group0, uint8_t group1, int parity) {
    return reversed(static_cast<uint32_t>(rowsOfParity(group0, parity) | rowsOfParity(group1, parity) << 4) & 0xFF);
}

static_assert(reversed(0x01) == 0x80 && reversed(0x80) == 0x01 && reversed(0x03) == 0xC0);
static_assert(rowsOfParity(0x03, 0x81, 0) == 0x88 && rowsOfParity(0x03, 0x81, 1) == 0x81);

// The kernels: n columns from the band's group rows into `out`, written as
// plain loops over restrict pointers so that the compiler vectorises them
// (the reversal and the interleaving become shifts and shuffles).
#define SC_KERNEL static inline __attribute__((always_inline))

SC_KERNEL void singleRows(const uint8_t *__restrict g0, uint8_t *__restrict out, int n) {
    for (int c = 0; c < n; ++c) out[c] = reversed(g0[c]);
}

SC_KERNEL void threeGroups(const uint8_t *__restrict g0, const uint8_t *__restrict g1,
                           const uint8_t *__restrict g2, uint8_t *__restrict out, int n) {
    for (int c = 0; c < n; ++c) {
        out[3 * c] = reversed(g0[c]);
        out[3 * c + 1] = reversed(g1[c]);
        out[3 * c + 2] = reversed(g2[c]);
    }
}

template <int Parity>
SC_KERNEL void rowsOfOneParity(const uint8_t *__restrict g0, const uint8_t *__restrict g1,
                               uint8_t *__restrict out, int n) {
    for (int c = 0; c < n; ++c) out[c] = rowsOfParity(g0[c], g1[c], Parity);
}

// Column pairs of one pass at 360 per inch: the pass's column of each pair
// with its three bytes, the other column blank; `n` pairs from an even column.
template <int Pass>
SC_KERNEL void alternatePairs(const uint8_t *__restrict g0, const uint8_t *__restrict g1,
                              const uint8_t *__restrict g2, uint8_t *__restrict out, int n) {
    constexpr int printed = 3 * Pass, blank = 3 - 3 * Pass;
    for (int p = 0; p < n; ++p) {
        const int c = 2 * p + Pass;
        out[6 * p + printed] = reversed(g0[c]);
        out[6 * p + printed + 1] = reversed(g1[c]);
        out[6 * p + printed + 2] = reversed(g2[c]);
        out[6 * p + blank] = 0;
        out[6 * p + blank + 1] = 0;
        out[6 * p + blank + 2] = 0;
    }
}

#undef SC_KERNEL

using Group = const uint8_t *;

struct Kernels {
    void (*singleRows)(Group, uint8_t *, int);
    void (*threeGroups)(Group, Group, Group, uint8_t *, int);
    void (*evenRows)(Group, Group, uint8_t *, int);
    void (*oddRows)(Group, Group, uint8_t *, int);
    void (*evenPairs)(Group, Group, Group, uint8_t *, int);
    void (*oddPairs)(Group, Group, Group, uint8_t *, int);
};

// Each kernel is built for the baseline instruction set and, on x86, for
// AVX2; the processor decides once which set runs.
#define SC_KERNELS(attr, name)                                                                  \
    attr void name##Single(Group a, uint8_t *o, int n) { singleRows(a, o, n); }                 \
    attr void name##Three(Group a, Group b, Group c, uint8_t *o, int n) {                       \
        threeGroups(a, b, c, o, n);                                                             \
    }                                                                                           \
    attr void name##Even(Group a, Group b, uint8_t *o, int n) { rowsOfOneParity<0>(a, b, o, n); } \
    attr void name##Odd(Group a, Group b, uint8_t *o, int n) { rowsOfOneParity<1>(a, b, o, n); }  \
    attr void name##EvenPairs(Group a, Group b, Group c, uint8_t *o, int n) {                   \
        alternatePairs<0>(a, b, c, o, n);                                                       \
    }                                                                                           \
    attr void name##OddPairs(Group a, Group b, Group c, uint8_t *o, int n) {                    \
        alternatePairs<1>(a, b, c, o, n);                                                       \
    }                                                                                           \
    constexpr Kernels name##Kernels = {name##Single, name##Three,     name##Even,               \
                                       name##Odd,    name##EvenPairs, name##OddPairs};

SC_KERNELS(, base)
#undef SC_KERNELS

#if defined(__x86_64__) && defined(__GNUC__)
// The kernels in byte shuffles, written out: the compiler vectorises the
// plain loops only at -O3 (and not under -fwrapv), so a build with -O2, as
// distributions make, would send every byte through scalar code. Each block
// of 16 columns is gathered from nibble tables with pshufb (SSSE3); a last
// part block is done again as the 16 columns that end the run, since the
// bytes a column gives do not depend on its neighbours.
#define SC_SHUFFLES __attribute__((target("ssse3"), always_inline)) inline

// A 16-entry table of what each nibble value gives, as one vector.
struct NibbleTable {
    uint8_t at[16];
};
template <typename F>
constexpr NibbleTable nibbleTable(F f) {
    NibbleTable t{};
    for (int n = 0; n < 16; ++n) t.at[n] = f(n);
    return t;
}

// reversed() of a byte as its low nibble's part and its high nibble's.
constexpr NibbleTable kReversedLow = nibbleTable([](int n) { return reversed(static_cast<uint32_t>(n)); });
constexpr NibbleTable kReversedHigh = nibbleTable([](int n) { return reversed(static_cast<uint32_t>(n) << 4); });

// rowsOfParity(g0, g1, parity) is the OR of what each nibble of each group gives alone.
struct ParityTables {
    NibbleTable low0, high0, low1, high1;
};
constexpr ParityTables parityTables(int parity) {
    const auto of = [parity](uint8_t g0, uint8_t g1) { return rowsOfParity(g0, g1, parity); };
    return {nibbleTable([&](int n) { return of(static_cast<uint8_t>(n), 0); }),
            nibbleTable([&](int n) { return of(static_cast<uint8_t>(n << 4), 0); }),
            nibbleTable([&](int n) { return of(0, static_cast<uint8_t>(n)); }),
            nibbleTable([&](int n) { return of(0, static_cast<uint8_t>(n << 4)); })};
}
constexpr ParityTables kParityTables[2] = {parityTables(0), parityTables(1)};

SC_SHUFFLES __m128i table(const NibbleTable &t) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.at)); }
SC_SHUFFLES __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
SC_SHUFFLES void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// What the two tables give for the low and the high nibble of each byte, ORed.
SC_SHUFFLES __m128i byNibbles(__m128i x, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    return _mm_or_si128(_mm_shuffle_epi8(low, _mm_and_si128(x, nibble)),
                        _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
}

// The blocks of 16 columns of a run of n >= 16: from 0 in steps of 16, then the last 16.
template <typename Block>
SC_SHUFFLES void blocksOf16(int n, Block block) {
    int c = 0;
    for (; c + 16 <= n; c += 16) block(c);
    if (c < n) block(n - 16);
}

SC_SHUFFLES void shuffledSingle(Group g0, uint8_t *out, int n) {
    if (n < 16) return singleRows(g0, out, n);
    const __m128i low = table(kReversedLow), high = table(kReversedHigh);
    blocksOf16(n, [&](int c) __attribute__((target("ssse3"), always_inline)) { store16(out + c, byNibbles(load16(g0 + c), low, high)); });
}

// Three reversed group rows interleaved column by column: each 16 bytes of
// the output gathered from the three by shuffles.
struct ThreeShuffles {
    uint8_t from[3][3][16];  // [output chunk][group row][byte]: source column, 0x80 for none
};
constexpr ThreeShuffles kThreeShuffles = [] {
    ThreeShuffles s{};
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * chunk + i;
                s.from[chunk][g][i] = at % 3 == g ? static_cast<uint8_t>(at / 3) : 0x80;
            }
    return s;
}();

SC_SHUFFLES void shuffledThree(Group g0, Group g1, Group g2, uint8_t *out, int n) {
    if (n < 16) return threeGroups(g0, g1, g2, out, n);
    const __m128i low = table(kReversedLow), high = table(kReversedHigh);
    __m128i from[3][3];
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int g = 0; g < 3; ++g) from[chunk][g] = load16(kThreeShuffles.from[chunk][g]);
    blocksOf16(n, [&](int c) __attribute__((target("ssse3"), always_inline)) {
        const __m128i r0 = byNibbles(load16(g0 + c), low, high), r1 = byNibbles(load16(g1 + c), low, high),
                      r2 = byNibbles(load16(g2 + c), low, high);
        for (int chunk = 0; chunk < 3; ++chunk)
            store16(out + 3 * c + 16 * chunk,
                    _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r0, from[chunk][0]), _mm_shuffle_epi8(r1, from[chunk][1])),
                                 _mm_shuffle_epi8(r2, from[chunk][2])));
    });
}

// The same 32 columns at a time in AVX2 registers, whose shuffles stay
// within each half: the low half gives the first 48 bytes, the high half
// the next 48.
__attribute__((target("avx2"))) void wideThree(Group g0, Group g1, Group g2, uint8_t *out, int n) {
    if (n < 32) return shuffledThree(g0, g1, g2, out, n);
    const __m256i low = _mm256_broadcastsi128_si256(table(kReversedLow));
    const __m256i high = _mm256_broadcastsi128_si256(table(kReversedHigh));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i from[3][3];
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int g = 0; g < 3; ++g) from[chunk][g] = _mm256_broadcastsi128_si256(load16(kThreeShuffles.from[chunk][g]));
    const auto reversedAt = [&](Group g, int c) __attribute__((target("avx2"), always_inline)) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(g + c));
        return _mm256_or_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
                               _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    };
    const auto block = [&](int c) __attribute__((target("avx2"), always_inline)) {
        const __m256i r0 = reversedAt(g0, c), r1 = reversedAt(g1, c), r2 = reversedAt(g2, c);
        for (int chunk = 0; chunk < 3; ++chunk) {
            const __m256i bytes = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(r0, from[chunk][0]), _mm256_shuffle_epi8(r1, from[chunk][1])),
                _mm256_shuffle_epi8(r2, from[chunk][2]));
            store16(out + 3 * c + 16 * chunk, _mm256_castsi256_si128(bytes));
            store16(out + 3 * c + 48 + 16 * chunk, _mm256_extracti128_si256(bytes, 1));
        }
    };
    int c = 0;
    for (; c + 32 <= n; c += 32) block(c);
    if (c < n) block(n - 32);
}

template <int Parity>
SC_SHUFFLES void shuffledParity(Group g0, Group g1, uint8_t *out, int n) {
    if (n < 16) return rowsOfOneParity<Parity>(g0, g1, out, n);
    const ParityTables &t = kParityTables[Parity];
    const __m128i low0 = table(t.low0), high0 = table(t.high0), low1 = table(t.low1), high1 = table(t.high1);
    blocksOf16(n, [&](int c) __attribute__((target("ssse3"), always_inline)) {
        store16(out + c, _mm_or_si128(byNibbles(load16(g0 + c), low0, high0), byNibbles(load16(g1 + c), low1, high1)));
    });
}

// The column pairs: 16 columns of the three group rows give 8 pairs, 48
// bytes, each 16 of them gathered from the three reversed rows.
struct PairShuffles {
    uint8_t from[3][3][16];  // [output chunk][group row][byte]: source column, 0x80 for none
};

constexpr PairShuffles pairShuffles(int pass) {
    PairShuffles s{};
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < 16; ++i) {
                const int at = 16 * chunk + i, pair = at / 6, slot = at % 6;
                const bool printed = slot / 3 == pass && slot % 3 == g;
                s.from[chunk][g][i] = printed ? static_cast<uint8_t>(2 * pair + pass) : 0x80;
            }
    return s;
}

constexpr PairShuffles kPairShuffles[2] = {pairShuffles(0), pairShuffles(1)};

template <int Pass>
SC_SHUFFLES void shuffledPairs(Group g0, Group g1, Group g2, uint8_t *out, int n) {
    const __m128i low = table(kReversedLow), high = table(kReversedHigh);
    const PairShuffles &s = kPairShuffles[Pass];
    __m128i from[3][3];
    for (int chunk = 0; chunk < 3; ++chunk)
        for (int g = 0; g < 3; ++g) from[chunk][g] = load16(s.from[chunk][g]);
    int p = 0;
    for (; p + 8 <= n; p += 8) {
        const __m128i r[3] = {byNibbles(load16(g0 + 2 * p), low, high), byNibbles(load16(g1 + 2 * p), low, high),
                              byNibbles(load16(g2 + 2 * p), low, high)};
        for (int chunk = 0; chunk < 3; ++chunk) {
            const __m128i bytes = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(r[0], from[chunk][0]), _mm_shuffle_epi8(r[1], from[chunk][1])),
                _mm_shuffle_epi8(r[2], from[chunk][2]));
            store16(out + 6 * p + 16 * chunk, bytes);
        }
    }
    alternatePairs<Pass>(g0 + 2 * p, g1 + 2 * p, g2 + 2 * p, out + 6 * p, n - p);
}

// Built for SSSE3 and again for AVX2, whose encodings save the copies of
// registers the two-operand forms need.
#define SC_SHUFFLE_KERNELS(target_, name)                                                                   \
    __attribute__((target(target_))) void name##Single(Group a, uint8_t *o, int n) { shuffledSingle(a, o, n); } \
    __attribute__((target(target_))) void name##Three(Group a, Group b, Group c, uint8_t *o, int n) {         \
        shuffledThree(a, b, c, o, n);                                                                       \
    }                                                                                                       \
    __attribute__((target(target_))) void name##Even(Group a, Group b, uint8_t *o, int n) {                   \
        shuffledParity<0>(a, b, o, n);                                                                      \
    }                                                                                                       \
    __attribute__((target(target_))) void name##Odd(Group a, Group b, uint8_t *o, int n) {                    \
        shuffledParity<1>(a, b, o, n);                                                                      \
    }                                                                                                       \
    __attribute__((target(target_))) void name##EvenPairs(Group a, Group b, Group c, uint8_t *o, int n) {     \
        shuffledPairs<0>(a, b, c, o, n);                                                                    \
    }                                                                                                       \
    __attribute__((target(target_))) void name##OddPairs(Group a, Group b, Group c, uint8_t *o, int n) {      \
        shuffledPairs<1>(a, b, c, o, n);                                                                    \
    }                                                                                                       \
    constexpr Kernels name##Kernels = {name##Single, name##Three,     name##Even,                           \
                                       name##Odd,    name##EvenPairs, name##OddPairs};

SC_SHUFFLE_KERNELS("ssse3", ssse3)
SC_SHUFFLE_KERNELS("avx2", avx2)
constexpr Kernels wideKernels = [] {
    Kernels k = avx2Kernels;
    k.threeGroups = wideThree;
    return k;
}();
#undef SC_SHUFFLE_KERNELS
#undef SC_SHUFFLES
#endif

bool baselineKernelsOnly = false;
bool shuffleKernelsOnly = false;

const Kernels &kernels() {
    if (baselineKernelsOnly) return baseKernels;
#if defined(__x86_64__) && defined(__GNUC__)
    if (shuffleKernelsOnly) return ssse3Kernels;
    static const Kernels &chosen = __builtin_cpu_supports("avx2")    ? wideKernels
                                   : __builtin_cpu_supports("ssse3") ? ssse3Kernels
                                                                     : baseKernels;
    return chosen;
#else
    return baseKernels;
#endif
}

// The columns in chunks that fit the port's buffer: `emit(c, n, out)` writes
// the bytes of the n columns from c at out. Chunks hold an even number of
// columns, so that no column pair straddles two.
template <int BytesPerColumn, typename Emit>
void emitColumns(Emit emit) {
    const int columns = chart.bandColumns;
    constexpr int kChunk = static_cast<int>(kPortBufferBytes / (2 * BytesPerColumn)) * 2;
    for (int c = 0; c < columns; c += kChunk) {
        const int n = columns - c < kChunk ? columns - c : kChunk;
        uint8_t *out = portReserve(static_cast<size_t>(n) * BytesPerColumn);
        emit(c, n, out);
        portOut.next = out + static_cast<size_t>(n) * BytesPerColumn;
    }
}

// ESC J n: advance n/216 inch (9 pins) or n/180 inch (24 pins).
void fineAdvance(uint8_t n) {
    printerPutByte(ESC);
    printerPutByte('J');
    printerPutByte(n);
}

}  // namespace

void useBaselineKernels(bool baselineOnly) { baselineKernelsOnly = baselineOnly; }

bool useShuffleKernels(bool on) {
#if defined(__x86_64__) && defined(__GNUC__)
    shuffleKernelsOnly = on && __builtin_cpu_supports("ssse3");
    return shuffleKernelsOnly == on;
#else
    return !on;
#endif
}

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
    const Kernels &k = kernels();
    const uint8_t *g0 = chart.band;
    const uint8_t *g1 = g0 + chart.bandColumns;
    const uint8_t *g2 = g1 + chart.bandColumns;
    graphicsHeader(chart.bandColumns);
    if (chart.bandRows == 8) {
        emitColumns<1>([&](int c, int n, uint8_t *out) { k.singleRows(g0 + c, out, n); });
    } else {
        emitColumns<3>([&](int c, int n, uint8_t *out) { k.threeGroups(g0 + c, g1 + c, g2 + c, out, n); });
    }
    endBandLine();
    clearBand();
}

void emitBandInterleavedRows() {
    // The head prints 8 dots at 72 per inch: the even rows first, then the odd
    // rows 1/216 inch lower.
    const Kernels &k = kernels();
    const uint8_t *g0 = chart.band;
    const uint8_t *g1 = chart.band + chart.bandColumns;
    graphicsHeader(chart.bandColumns);
    emitColumns<1>([&](int c, int n, uint8_t *out) { k.evenRows(g0 + c, g1 + c, out, n); });
    fineAdvance(1);  // ESC J 1: 1/216 inch, down to the odd rows
    carriageReturn();
    graphicsHeader(chart.bandColumns);
    emitColumns<1>([&](int c, int n, uint8_t *out) { k.oddRows(g0 + c, g1 + c, out, n); });
    fineAdvance(23);  // ESC J 23: the rest of the band's 24/216 inch
    carriageReturn();
    clearBand();
}

void emitBandAlternateColumns() {
    // At 360 columns per inch neighbouring columns never print in one pass:
    // even columns first, then the odd ones at the same paper position. The
    // kernels take whole pairs; an odd last column prints in the even pass.
    const Kernels &k = kernels();
    const uint8_t *g0 = chart.band;
    const uint8_t *g1 = g0 + chart.bandColumns;
    const uint8_t *g2 = g1 + chart.bandColumns;
    for (int pass = 0; pass < 2; ++pass) {
        graphicsHeader(chart.bandColumns);
        const auto pairs = pass == 0 ? k.evenPairs : k.oddPairs;
        emitColumns<3>([&](int c, int n, uint8_t *out) {
            pairs(g0 + c, g1 + c, g2 + c, out, n / 2);
            if (n % 2) {
                const int last = c + n - 1;
                uint8_t *o = out + 3 * (n - 1);
                o[0] = pass == 0 ? reversed(g0[last]) : 0;
                o[1] = pass == 0 ? reversed(g1[last]) : 0;
                o[2] = pass == 0 ? reversed(g2[last]) : 0;
            }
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
