// Trace windows: a value per time step drawn as a waveform in its strip, with
// border, grids, clipping and gain ranging.
#include <cmath>
#include <cstddef>
#include <cfloat>
#include <limits>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "chart_internal.h"

namespace sc {

namespace {

TraceDetail *traceDetailOf(SC_Window *w) {
    if (!w || w->kind != SC_TRACE || !w->detail || w->detail->kind != SC_TRACE) return nullptr;
    return static_cast<TraceDetail *>(w->detail);
}

// The row where a range change shows: the latest point's, or row 0 when it lies outside the band.
int16_t rangeMarkRow(const TraceDetail *d) {
    const int32_t latestRow = pointsOf(d).latestRow;
    return latestRow >= 0 && latestRow < chart.bandRows ? bandRow(latestRow) : int16_t{0};
}

// Solid rows across the strip, three thick and inside the band: where the scale changed.
void drawRangeMark(const TraceDetail *d) {
    const int16_t low = d->window->lowColumn;
    const int16_t high = d->window->highColumn;
    const int16_t last = static_cast<int16_t>(chart.bandRows - 1);
    const int16_t r = rangeMarkRow(d);
    dottedRow(0, r, low, high);
    if (r == 0) {
        dottedRow(0, 1, low, high);
        dottedRow(0, 2, low, high);
    } else if (r == last) {
        dottedRow(0, static_cast<int16_t>(last - 1), low, high);
        dottedRow(0, static_cast<int16_t>(last - 2), low, high);
    } else {
        dottedRow(0, static_cast<int16_t>(r + 1), low, high);
        dottedRow(0, static_cast<int16_t>(r - 1), low, high);
    }
}

constexpr int32_t kColumnBias = 65536;

// Truncation toward zero; INT32_MIN for a NaN or a value beyond 32 bits,
// as the processor's conversion gives it.
inline int32_t truncToInt32(double x) {
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(x));
#else
    return x > -2147483648.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : INT32_MIN;
#endif
}

// The division's column by roundToInt's rule, saturating at +-30000.
__attribute__((noinline)) int16_t exactColumn(const TraceDetail *d, double value) {
    if (d->oneColumn) return d->window->lowColumn;
    const double x = d->lowColumnValue + (value - d->yMin) / d->valuePerColumn;
    // From -0.5 on, both halves of roundToInt's rule give the same column.
    if (x >= -0.5 && x <= 30000.0) return static_cast<int16_t>(static_cast<int32_t>(x + 0.5));
    if (x > 30000.0) return 30000;
    if (!(x >= -30000.0)) return -30000;  // also a value that is not a number
    // roundToInt's rule; inside +-30000 it neither saturates nor meets a NaN.
    return static_cast<int16_t>(static_cast<int32_t>(x >= 0.0 ? x + 0.5 : x - 0.499999999));
}

// exactColumn's result without a division for nearly every value: the
// column plus kColumnBias (which keeps every value truncated positive)
// taken from the point moved a margin down and up. Where both give the same
// column, the division's point lies between them, away from a rounding
// boundary; a NaN, an infinity or a point far out gives INT32_MIN twice,
// and the bias test sends all of them to the division.
inline int16_t mapValue(const TraceDetail *d, double value) {
    const TraceLanes &l = lanesOf(d);
    const int lane = laneOf(d);
    const double scaled = value * l.columnsPerValue[lane];
    const int32_t low = truncToInt32(scaled + l.columnBaseLow[lane]);
    const int32_t high = truncToInt32(scaled + l.columnBaseHigh[lane]);
    const uint32_t column = static_cast<uint32_t>(low) - static_cast<uint32_t>(kColumnBias);  // wraps below the bias
    if (low == high && column < 30000u) return static_cast<int16_t>(column);
    return exactColumn(d, value);
}

// The fast mapping's terms: the column is value * columnsPerValue + base.
// The margin covers the rounding of both ways of computing it, a few units
// in the last place of the largest term, with room to spare.
void setFastMapping(TraceDetail *d) {
    TraceLanes &l = lanesOf(d);
    const int lane = laneOf(d);
    const double columnsPerValue = d->oneColumn ? 0.0 : 1.0 / d->valuePerColumn;
    l.columnsPerValue[lane] = columnsPerValue;
    const double offset = d->yMin * columnsPerValue;
    const double base = d->lowColumnValue + 0.5 + kColumnBias - offset;
    const double margin = 1e-6 + 64.0 * DBL_EPSILON * (std::fabs(offset) + std::fabs(d->lowColumnValue) + 200000.0);
    l.columnBaseLow[lane] = base - margin;
    l.columnBaseHigh[lane] = base + margin;
    l.mappedValue[lane] = std::numeric_limits<double>::quiet_NaN();
}

int32_t shiftedRow(int32_t row) { return row > kNoRow ? row - chart.bandRows : row; }

}  // namespace

int16_t valueToColumn(const TraceDetail *d, double value) { return mapValue(d, value); }

namespace {

// Border and grid, at a band end or at the close, then the rows move back.
__attribute__((noinline)) void completeTraceBand(TraceDetail *d) {
    const SC_Window *w = d->window;
    const int16_t last = static_cast<int16_t>(chart.bandRows - 1);
    if (d->flags & SC_TRACE_BORDER) {
        if (chart.bandPhase == kPhaseFirst) dottedRow(4, 0, w->lowColumn, w->highColumn);
        else if (chart.bandPhase == kPhaseClosing) dottedRow(4, last, w->lowColumn, w->highColumn);
        dottedBandColumns(4, w->lowColumn, w->highColumn - w->lowColumn, 2);
    }
    if (d->flags & SC_TRACE_GRID) {
        const int16_t step = static_cast<int16_t>((w->highColumn - w->lowColumn) / d->divisions);
        dottedBandColumns(4, w->lowColumn + step, step, d->divisions - 1);
        if (d->gridRows >= 1.0) {
            for (int16_t r; (r = roundToInt(d->nextGridRow)) < chart.bandRows; d->nextGridRow += d->gridRows)
                if (r >= 0) dottedRow(4, r, w->lowColumn, w->highColumn);
            d->nextGridRow -= chart.bandRows;
        } else if (d->gridRows > 0.0) {
            // Lines less than a row apart cover every row from the next one on;
            // stepping through them one by one could take forever.
            const int16_t next = roundToInt(d->nextGridRow);
            for (int16_t r = next > 0 ? next : 0; r < chart.bandRows; ++r)
                dottedRow(4, r, w->lowColumn, w->highColumn);
            d->nextGridRow = 0.0;
        }
    }
    if (d->levelCount) drawTraceLevels(d, d->levelFromRow, chart.bandRows - 1);
    d->levelFromRow = 0;
    const TracePoints p = pointsOf(d);
    p.previousRow = shiftedRow(p.previousRow);
    p.latestRow = shiftedRow(p.latestRow);
}

// The segment between the two points, rowA <= rowB: a short one, also across
// a band end, in words; any other by drawLine within the clip range.
__attribute__((noinline)) void drawSegment(const TraceDetail *d, int rowA, int colA, int rowB, int colB) {
    const int lowCol = colA < colB ? colA : colB, highCol = colA < colB ? colB : colA;
    const TraceLanes &l = lanesOf(d);
    if (rowB - rowA <= 1 && rowA >= -1 && rowB <= chart.bandRows && rowB >= 0 && rowA < chart.bandRows &&
        lowCol >= l.insideLow[laneOf(d)] && highCol <= l.insideHigh[laneOf(d)] && highCol - lowCol < 16) {
        shortWordLine(chart.band, chart.bandColumns, chart.bandRows, rowA, colA, rowB, colB);
        return;
    }
    if (d->flags & SC_TRACE_CLIP) {
        setClipColumns(d->window->lowColumn, d->window->highColumn);
        clipOn();
    }
    drawLine(static_cast<int16_t>(rowA), static_cast<int16_t>(colA), static_cast<int16_t>(rowB),
             static_cast<int16_t>(colB));
    clipOff();
}

// The renderer for points anywhere: before and after a band end, beyond the
// band after a long advance, or with no older point.
__attribute__((noinline)) void drawTraceAnyRows(TraceDetail *d) {
    const int bandRows = chart.bandRows;
    const TracePoints p = pointsOf(d);
    // A segment that reaches from this band past the 16-bit rows of drawLine
    // joins a point more than 30000 rows old: its older point is forgotten.
    if (p.latestRow > INT16_MAX && p.previousRow < bandRows) p.previousRow = kNoRow;
    // One that begins beyond the band has nothing to draw in it yet.
    if (p.latestRow >= 0 && p.previousRow > kNoRow && p.previousRow < bandRows) {
        // A segment of no length draws nothing (a host posting faster than the
        // paper moves gives many).
        if (p.previousRow != p.latestRow || p.previousColumn != p.latestColumn) {
            const int16_t rowA = bandRow(p.previousRow), rowB = bandRow(p.latestRow);
            if (rowA <= rowB) drawSegment(d, rowA, p.previousColumn, rowB, p.latestColumn);
            else drawSegment(d, rowB, p.latestColumn, rowA, p.previousColumn);
            // Its part in bands held back from the printer.
            if (rowA < 0 && chart.heldCount > 0) drawHeldSegment(d, rowA, p.previousColumn, rowB, p.latestColumn);
        }
    }
    // The first point after a gap starts the line again with a mark.
    if (p.previousRow == kGapRow && p.latestRow >= 0 && p.latestRow < bandRows)
        drawGapMark(d, p.latestRow, p.latestColumn, 1);
    if (bandOpen()) return;
    completeTraceBand(d);
}

// Both points' columns by the trace's present range.
inline void mapPoints(TraceLanes &l, int lane) {
    const TraceDetail *d = laneDetail(l, lane);
    l.previousColumn[lane] = mapValue(d, l.previousValue[lane]);
    l.latestColumn[lane] = mapValue(d, l.latestValue[lane]);
    l.mappedValue[lane] = l.latestValue[lane];
}

// The traces of slots [first, end), one by one, by the renderer.
void drawSlotsOneByOne(int first, int end, bool) {
    for (int s = first; s < end; ++s) {
        TraceLanes &l = chart.traceLanes[s >> 3];
        mapPoints(l, s & 7);
        drawTraceAnyRows(laneDetail(l, s & 7));
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"), always_inline)) inline __m256i load(const int32_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The vector pass's operands that stay the same over a pass.
struct alignas(32) PassConstants {
    __m256i columns, bandRows, one, seven, sixteen, firstRowAbove, laneBits, spare, nextDots, bias, lastColumn;
};

// mapValue's columns of eight values, stored to `columns` and given back:
// the same products, sums and truncations side by side. A lane of `lanes`
// the fast mapping leaves open gets the division's column; the other lanes
// are the business of their own runs, which map them again.
__attribute__((target("avx2"), always_inline)) inline __m256i mapValues(const TraceLanes &l, const double *values,
                                                                        int32_t *columns, unsigned lanes,
                                                                        const PassConstants &k) {
    const auto truncated = [&](const double *base) __attribute__((target("avx2"), always_inline)) {
        const auto half = [&](int at) __attribute__((target("avx2"), always_inline)) {
            const __m256d scaled = _mm256_mul_pd(_mm256_loadu_pd(values + at), _mm256_loadu_pd(l.columnsPerValue + at));
            return _mm256_cvttpd_epi32(_mm256_add_pd(scaled, _mm256_loadu_pd(base + at)));
        };
        return _mm256_inserti128_si256(_mm256_castsi128_si256(half(0)), half(4), 1);
    };
    const __m256i low = truncated(l.columnBaseLow), high = truncated(l.columnBaseHigh);
    const __m256i column = _mm256_sub_epi32(low, k.bias);
    const __m256i fast = _mm256_and_si256(_mm256_cmpeq_epi32(low, high),
                                          _mm256_cmpeq_epi32(_mm256_min_epu32(column, k.lastColumn), column));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(columns), column);
    const unsigned slow = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(fast))) & lanes;
    if (__builtin_expect(slow == 0, 1)) return column;
    for (unsigned m = slow; m; m &= m - 1) {
        const int lane = __builtin_ctz(m);
        columns[lane] = exactColumn(laneDetail(l, lane), values[lane]);
    }
    return load(columns);
}

// A short segment's dots as the vector pass stores them, from kSegmentDots.
// `group` has the bits it sets in the row group of its first point, indexed
// by that point's bit * 64 + two rows * 32 + falling * 16 + span: both rows
// when the second lies in the same group, so that one store draws the
// segment. `next` has the second row's bits at bit 0, for a segment whose
// second point begins the next group.
struct alignas(32) VectorSegmentDots {
    uint8_t group[8][2][2][16][16];
    uint8_t next[2][2][16][16];
};
constexpr VectorSegmentDots kVectorSegmentDots = [] {
    VectorSegmentDots t{};
    for (int rows = 0; rows < 2; ++rows)
        for (int falling = 0; falling < 2; ++falling)
            for (int c = 0; c < 16; ++c) {
                const SegmentDots &from = kSegmentDots.dots[rows][falling][c];
                for (int i = 0; i < 16; ++i) {
                    for (int bit = 0; bit < 8; ++bit) {
                        const int second = rows && bit < 7 ? from.second[i] << (bit + 1) : 0;
                        t.group[bit][rows][falling][c][i] = static_cast<uint8_t>(from.first[i] << bit | second);
                    }
                    t.next[rows][falling][c][i] = from.second[i];
                }
            }
    return t;
}();

__attribute__((target("avx2"), always_inline)) inline void orShiftedDots(uint8_t *p, const uint8_t *bits) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                                  _mm_load_si128(reinterpret_cast<const __m128i *>(bits))));
}

// The same, eight lanes at a time: every test, offset and row bit of a group
// worked out side by side, then each short segment's stores, as the renderer
// makes them (a run on a row beyond the band, as across a band end, is left
// out); the lanes left over go to the renderer.
__attribute__((target("avx2"))) void drawSlotsAvx2(int first, int end, bool open) {
    uint8_t *const band = chart.band;
    PassConstants k;
    k.columns = _mm256_set1_epi32(chart.bandColumns);
    k.bandRows = _mm256_set1_epi32(chart.bandRows);
    k.one = _mm256_set1_epi32(1);
    k.seven = _mm256_set1_epi32(7);
    k.sixteen = _mm256_set1_epi32(16);
    // A segment from the row before the band has dots there; with that band
    // held back, the renderer draws them into it.
    k.firstRowAbove = _mm256_set1_epi32(chart.heldCount > 0 ? -1 : -2);
    k.laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    k.spare = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(chart.bandBytes + kSpareSlotsAt)),
                               _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112));
    k.nextDots = _mm256_set1_epi32(offsetof(VectorSegmentDots, next));
    k.bias = _mm256_set1_epi32(kColumnBias);
    k.lastColumn = _mm256_set1_epi32(29999);
    // Left in memory, where each instruction reads its operand: GCC would
    // otherwise make each constant again from an immediate in every group.
    asm("" : "+m"(k));
    const __m256i minusOne = _mm256_set1_epi32(-1), zero = _mm256_setzero_si256();
    const auto bits = [](__m256i v) __attribute__((target("avx2"))) {
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
    };
    for (int g = first >> 3; g <= (end - 1) >> 3; ++g) {
        TraceLanes &l = chart.traceLanes[g];
        // All eight lanes but in a run's first and last groups.
        unsigned lanes = 0xFFu;
        if (__builtin_expect(g * 8 < first, 0)) lanes &= 0xFFu << (first - g * 8);
        if (__builtin_expect(g * 8 + 8 > end, 0)) lanes &= 0xFFu >> (g * 8 + 8 - end);
        // A host posting once between passes makes the last pass's latest
        // point the previous one: its column is at hand. (Lanes left to
        // other runs get stale columns, which those runs map again.)
        const auto same = [&](int at) __attribute__((target("avx2"))) {
            return static_cast<unsigned>(_mm256_movemask_pd(
                _mm256_cmp_pd(_mm256_loadu_pd(l.previousValue + at), _mm256_loadu_pd(l.mappedValue + at), _CMP_EQ_OQ)));
        };
        __m256i colA;
        if (__builtin_expect(((same(0) | same(4) << 4) & lanes) == lanes, 1)) {
            colA = load(l.latestColumn);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(l.previousColumn), colA);
        } else {
            colA = mapValues(l, l.previousValue, l.previousColumn, lanes, k);
        }
        const __m256i colB = mapValues(l, l.latestValue, l.latestColumn, lanes, k);
        for (int at = 0; at < 8; at += 4) _mm256_storeu_pd(l.mappedValue + at, _mm256_loadu_pd(l.latestValue + at));
        if (lanes != 0xFFu)
            for (unsigned m = ~lanes & 0xFFu; m; m &= m - 1)
                l.mappedValue[__builtin_ctz(m)] = std::numeric_limits<double>::quiet_NaN();
        const __m256i rowA = load(l.previousRow), rowB = load(l.latestRow);
        const __m256i rise = _mm256_sub_epi32(rowB, rowA);
        const __m256i low = _mm256_min_epi32(colA, colB), high = _mm256_max_epi32(colA, colB);
        const __m256i span = _mm256_sub_epi32(high, low);
        // rise 0 or 1, rowA from -1 on and inside the band (two points on the
        // row after it draw nothing in it), rowB up to bandRows and not
        // before the band, span below 16, inside [insideLow, insideHigh]
        __m256i shortOnes = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(rise, k.one), rise),
                                             _mm256_cmpgt_epi32(rowA, k.firstRowAbove));
        shortOnes = _mm256_and_si256(_mm256_cmpgt_epi32(k.bandRows, rowA), shortOnes);
        shortOnes = _mm256_andnot_si256(_mm256_cmpgt_epi32(rowB, k.bandRows), shortOnes);
        shortOnes = _mm256_andnot_si256(_mm256_cmpgt_epi32(zero, rowB), shortOnes);
        shortOnes = _mm256_and_si256(shortOnes, _mm256_cmpgt_epi32(k.sixteen, span));
        shortOnes = _mm256_andnot_si256(_mm256_cmpgt_epi32(load(l.insideLow), low), shortOnes);
        shortOnes = _mm256_andnot_si256(_mm256_cmpgt_epi32(high, load(l.insideHigh)), shortOnes);
        // The table entries (two rows * 32 + falling * 16 + span, with the
        // first point's bit * 64 in `group`) as byte offsets, and where the
        // store in each point's row group begins.
        const __m256i falling = _mm256_and_si256(_mm256_cmpgt_epi32(colA, colB), k.sixteen);
        const __m256i entry = _mm256_slli_epi32(_mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(rise, 5), falling), span), 4);
        const __m256i bitA = _mm256_and_si256(rowA, k.seven);
        const __m256i inLanes = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(lanes)), k.laneBits),
                                                   k.laneBits);
        const __m256i drawnV = _mm256_and_si256(shortOnes, inLanes);
        // A segment of no length (a quarter of them, from a host posting faster
        // than the paper moves) stores nothing new; nor does a run on a row
        // beyond the band.
        const __m256i storedV = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_or_si256(rise, span), zero), drawnV);
        // A store in the first point's group, unless it lies before the band;
        // one in the next group where the second point begins it, unless that
        // lies beyond the band.
        const __m256i firstV = _mm256_andnot_si256(_mm256_cmpeq_epi32(rowA, minusOne), storedV);
        const __m256i crossing = _mm256_and_si256(_mm256_cmpeq_epi32(bitA, k.seven), _mm256_cmpeq_epi32(rise, k.one));
        const unsigned nextRows = bits(_mm256_andnot_si256(_mm256_cmpeq_epi32(rowB, k.bandRows),
                                                           _mm256_and_si256(storedV, crossing)));
        alignas(32) int32_t groupDots[8], nextDots[8], firsts[8], seconds[8];
        const auto store = [](int32_t *p, __m256i v) __attribute__((target("avx2"))) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(p), v);
        };
        // Every lane stores in its first point's group: a lane with nothing
        // to draw there ORs the table's blank entry into a slot of its own
        // past the band. Branches on how many lanes draw were mispredicted
        // at nearly every group.
        store(groupDots, _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi32(bitA, 10), entry), firstV));
        store(firsts, _mm256_blendv_epi8(k.spare, _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(rowA, 3), k.columns), low),
                                         firstV));
        store(nextDots, _mm256_add_epi32(entry, k.nextDots));
        store(seconds, _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(rowB, 3), k.columns), low));
        const unsigned drawn = bits(drawnV);
        const auto *table = reinterpret_cast<const uint8_t *>(&kVectorSegmentDots);
        // Read back from memory: an offset moved out of a vector register costs
        // two more instructions than one loaded beside its store.
        asm("" : "+m"(groupDots), "+m"(firsts));
        for (int lane = 0; lane < 8; ++lane) orShiftedDots(band + firsts[lane], table + groupDots[lane]);
        for (unsigned m = nextRows; m; m &= m - 1) {
            const int lane = __builtin_ctz(m);
            orShiftedDots(band + seconds[lane], table + nextDots[lane]);
        }
        // While the band is open a segment that ends before it has nothing to draw.
        const unsigned idle = open ? bits(_mm256_cmpgt_epi32(zero, rowB)) : 0u;
        const unsigned rest = lanes & ~drawn & ~idle;
        for (unsigned m = rest; m; m &= m - 1) drawTraceAnyRows(laneDetail(l, __builtin_ctz(m)));
        if (!open)
            for (unsigned m = lanes & ~rest; m; m &= m - 1) completeTraceBand(laneDetail(l, __builtin_ctz(m)));
    }
}
#endif

using SlotPass = void (*)(int, int, bool);
SlotPass choosePass(bool vector) {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();  // chosen while the library's statics are made, maybe before the processor is read
    if (vector && __builtin_cpu_supports("avx2")) return drawSlotsAvx2;
#endif
    (void)vector;
    return drawSlotsOneByOne;
}
SlotPass slotPass = choosePass(true);

void drawSlots(int first, int end) { slotPass(first, end, bandOpen()); }

}  // namespace

void useVectorTracePass(bool on) { slotPass = choosePass(on); }

void drawTraceWindow(TraceDetail *d) {
    if (d->kind != SC_TRACE) return;
    drawSlots(d->slot, d->slot + 1);
}

SC_Window *drawTraceWindows(SC_Window *w) {
    // A trace window whose record could not be made draws nothing.
    while (w && w->kind == SC_TRACE && !w->detail) w = w->next;
    if (!w || w->kind != SC_TRACE) return w;
    // The update pass meets a run at its first window, which knows where it ends.
    const auto *d = static_cast<const TraceDetail *>(w->detail);
    const int end = d->runEnd;
    drawSlots(d->slot, end);
    return chart.traceLanes[(end - 1) >> 3].window[(end - 1) & 7]->next;
}

void drawAllTraceWindows() {
    if (chart.traceCount > 0) drawSlots(0, chart.traceCount);
}

void releaseTraceLanes() {
    releaseBlock(chart.traceLanes);
    chart.traceLanes = nullptr;
    chart.traceCount = 0;
    chart.traceLaneGroups = 0;
    chart.openTraceRun = 0;
}

void freeTraceDetail(TraceDetail *d) {
    if (d->kind != SC_TRACE) return;
    releaseBlock(d->labels);
    releaseBlock(d->labelFormatCopy);
    releaseBlock(d->levels);
    releaseBlock(d);
}

namespace {

// Room for one more trace in the lanes: false when it cannot be had.
bool reserveTraceSlot() {
    if (chart.traceCount < chart.traceLaneGroups * 8) return true;
    const int groups = chart.traceLaneGroups > 0 ? chart.traceLaneGroups * 2 : 4;
    auto *lanes = static_cast<TraceLanes *>(allocZeroed(sizeof(TraceLanes) * static_cast<size_t>(groups)));
    if (!lanes) return false;
    if (chart.traceLanes) __builtin_memcpy(lanes, chart.traceLanes, sizeof(TraceLanes) * chart.traceLaneGroups);
    for (int s = 0; s < chart.traceCount; ++s) lanes[s >> 3].window[s & 7]->traceLanes = &lanes[s >> 3];
    releaseBlock(chart.traceLanes);
    chart.traceLanes = lanes;
    chart.traceLaneGroups = static_cast<int16_t>(groups);
    return true;
}

// The lanes of a window that is a trace with its record; null for any other.
inline TraceLanes *postLanes(const SC_Window *w) { return w ? w->traceLanes : nullptr; }

// The value becomes the latest point at `row`, the latest one the previous.
inline void movePoints(TraceLanes &l, int lane, int32_t row, double value) {
    l.previousRow[lane] = l.latestRow[lane];
    l.latestRow[lane] = row;
    l.previousValue[lane] = l.latestValue[lane];
    l.latestValue[lane] = value;
}

// One value posted at `row`; false, with nothing posted, for a window that is
// not a trace with its record.
inline bool postOne(SC_Window *w, int32_t row, double value) {
    TraceLanes *l = postLanes(w);
    if (!l) return false;
    movePoints(*l, w->traceLane, row, value);
    return true;
}

inline void postValue(SC_Window *w, double value, int16_t *status) {
    if (!postOne(w, chart.currentRow, value)) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_Trace()", SC_ERR_WINDOW_TYPE);
        return;
    }
    *status = SC_OK;
}

// The group whose eight lanes the eight handles are, in order; else null.
// A host that posts all its channels in the order it made them meets this.
inline TraceLanes *wholeGroup(SC_Window *const *windows) {
    TraceLanes *l = postLanes(windows[0]);
    // A group not yet full has null windows, which a null handle would match.
    if (!l || !l->window[7]) return nullptr;
#if defined(__SSE2__)
    const auto same = [&](int k) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(windows + k)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(l->window + k)));
    };
    const __m128i all = _mm_and_si128(_mm_and_si128(same(0), same(2)), _mm_and_si128(same(4), same(6)));
    return _mm_movemask_epi8(all) == 0xFFFF ? l : nullptr;
#else
    uint64_t differ = 0;
    for (int k = 0; k < 8; ++k)
        differ |= reinterpret_cast<uintptr_t>(windows[k]) ^ reinterpret_cast<uintptr_t>(l->window[k]);
    return differ == 0 ? l : nullptr;
#endif
}

// movePoints for all eight lanes of a group.
inline void moveGroup(TraceLanes &l, int32_t row, const double *values) {
    __builtin_memcpy(l.previousRow, l.latestRow, sizeof l.latestRow);
    for (int32_t &r : l.latestRow) r = row;
    __builtin_memcpy(l.previousValue, l.latestValue, sizeof l.latestValue);
    __builtin_memcpy(l.latestValue, values, sizeof l.latestValue);
}

// Each value in turn as SC_Trace posts it, up to a handle that is not a trace window's.
__attribute__((noinline)) void postValues(SC_Window *const *windows, const double *values, int16_t count,
                                          int16_t *status) {
    const int32_t row = chart.currentRow;
    for (int16_t i = 0; i < count; ++i) {
        if (count - i >= 8) {
            if (TraceLanes *group = wholeGroup(windows + i)) {
                moveGroup(*group, row, values + i);
                i += 7;
                continue;
            }
        }
        if (!postOne(windows[i], row, values[i])) {
            *status = SC_ERR_WINDOW_TYPE;
            reportError("SC_TraceValues()", SC_ERR_WINDOW_TYPE);
            return;
        }
    }
    *status = SC_OK;
}

// A post while a host callback may run: `frame` is SC_Trace's (or SC_TraceValues') own.
__attribute__((noinline)) void postAfterCallout(const void *frame, SC_Window *w, double value, int16_t *status) {
    calloutRunning(frame);
    postValue(w, value, status);
}

__attribute__((noinline)) void postValuesAfterCallout(const void *frame, SC_Window *const *windows,
                                                      const double *values, int16_t count, int16_t *status) {
    calloutRunning(frame);
    postValues(windows, values, count, status);
}

}  // namespace

}  // namespace sc

using namespace sc;

extern "C" {

SC_Window *SC_AddTraceWindow(double offset, double height, double yMin, double yMax, int16_t flags,
                             int16_t *status) {
    if (chartOpen() && !reserveTraceSlot()) {
        *status = SC_ERR_MEMORY;
        reportError("SC_AddTraceWindow()", SC_ERR_MEMORY);
        return nullptr;
    }
    const int16_t run = chart.openTraceRun;  // the window that ends the list says so
    auto *d = addWindowWithDetail<TraceDetail>(offset, height, SC_TRACE, "SC_AddTraceWindow()", status, SC_TRACE);
    if (!d) return nullptr;
    SC_Window *w = d->window;
    d->slot = chart.traceCount++;
    w->traceLanes = &chart.traceLanes[d->slot >> 3];
    w->traceLane = static_cast<int16_t>(d->slot & 7);
    TraceLanes &l = lanesOf(d);
    const int lane = laneOf(d);
    l.window[lane] = w;
    // Value labels, made below, end the run again.
    TraceDetail *runFirst = run > 0 ? laneDetail(chart.traceLanes[(run - 1) >> 3], (run - 1) & 7) : d;
    runFirst->runEnd = static_cast<int16_t>(d->slot + 1);
    chart.openTraceRun = static_cast<int16_t>(runFirst->slot + 1);
    l.previousRow[lane] = l.latestRow[lane] = kNoRow;
    l.mappedValue[lane] = std::numeric_limits<double>::quiet_NaN();
    d->divisions = chart.horizontalDivisions;
    d->flags = flags;
    d->oneColumn = w->highColumn == w->lowColumn;
    d->lowColumnValue = w->lowColumn;
    l.insideLow[lane] = 0;
    l.insideHigh[lane] = chart.bandColumns - 1;
    if (flags & SC_TRACE_CLIP) {
        // The clip range drawLine would use: the strip's columns within the band.
        const int16_t low = w->lowColumn < w->highColumn ? w->lowColumn : w->highColumn;
        const int16_t high = w->lowColumn < w->highColumn ? w->highColumn : w->lowColumn;
        if (low > l.insideLow[lane]) l.insideLow[lane] = low;
        if (high < l.insideHigh[lane]) l.insideHigh[lane] = high;
    }
    if (flags & SC_TRACE_GRID) {
        d->gridRows = chart.timeGridRows;
        // With a border the start line is drawn; the grid begins one interval on.
        const double phase = std::fmod(chart.timePhaseRows, chart.timeGridRows);
        d->nextGridRow = phase > 0.0 ? phase : (flags & SC_TRACE_BORDER) ? chart.timeGridRows : 0.0;
        if (flags & SC_TRACE_LABELS) {
            createValueLabels(d, offset, height, yMin, yMax, status);
            if (*status != SC_OK) return nullptr;
        }
    }
    SC_SetTraceRange(w, yMin, yMax, status);
    if (*status != SC_OK) return nullptr;
    SC_NextOffset = offset + height;
    *status = SC_OK;
    return w;
}

void SC_SetTraceRange(SC_Window *w, double yMin, double yMax, int16_t *status) {
    TraceDetail *d = traceDetailOf(w);
    if (!d) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_SetTraceRange()", SC_ERR_WINDOW_TYPE);
        return;
    }
    if (yMin > yMax) {
        const double t = yMin;
        yMin = yMax;
        yMax = t;
    }
    if (yMin == yMax) {
        *status = SC_ERR_YRANGE;
        reportError("SC_SetTraceRange()", SC_ERR_YRANGE);
        return;
    }
    // A slow trace's last value, in a held band, runs on in the old scale to the change.
    if (chart.bandPhase != kPhaseFirst && chartOpen()) holdTraceBefore(d, rangeMarkRow(d));
    // Reference lines reach the change at the old scale and go on at the new.
    if (d->levelCount && chartOpen()) {
        const int16_t r = rangeMarkRow(d);
        drawTraceLevels(d, d->levelFromRow, r - 1);
        d->levelFromRow = r;
    }
    // A strip one column wide has no scale: every value maps to that column.
    const int columns = w->highColumn - w->lowColumn;
    d->valuePerColumn = (yMax - yMin) / (columns != 0 ? columns : 1);
    d->yMax = yMax;
    d->yMin = yMin;
    setFastMapping(d);  // the next update maps both points by it
    const bool marked = chart.bandPhase != kPhaseFirst && chartOpen();
    if (marked) drawRangeMark(d);
    if (d->flags & SC_TRACE_LABELS) {
        refreshValueLabels(d, status);
        if (*status != SC_OK) return;
        if (marked && (d->flags & SC_TRACE_RANGE_LABELS)) queueRangeLabels(d, rangeMarkRow(d));
    }
    *status = SC_OK;
}

void SC_Trace(SC_Window *w, double value, int16_t *status) {
    // Posts at the row the time base stands at, also after a longjmp. The test
    // of the frame is out of line, so that the common post saves no registers.
    if (chart.callbackDepth > 0) {
        postAfterCallout(__builtin_frame_address(0), w, value, status);
        return;
    }
    postValue(w, value, status);
}

void SC_TraceValues(SC_Window *const *windows, const double *values, int16_t count, int16_t *status) {
    if (count > 0 && (!windows || !values)) {
        *status = SC_ERR_WINDOW_TYPE;
        reportError("SC_TraceValues()", SC_ERR_WINDOW_TYPE);
        return;
    }
    if (chart.callbackDepth > 0) {
        postValuesAfterCallout(__builtin_frame_address(0), windows, values, count, status);
        return;
    }
    // Whole groups in the order they were made, a host's usual call, move as
    // blocks here; the rest (and a group found further on) value by value.
    const int32_t row = chart.currentRow;
    int16_t i = 0;
    for (TraceLanes *group; count - i >= 8 && (group = wholeGroup(windows + i)); i = static_cast<int16_t>(i + 8))
        moveGroup(*group, row, values + i);
    if (i < count) {
        postValues(windows + i, values + i, static_cast<int16_t>(count - i), status);
        return;
    }
    *status = SC_OK;
}

}  // extern "C"
