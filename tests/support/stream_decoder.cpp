/*
 * Walks a captured printer stream from front to back, rebuilds the band bitmaps and reports the
 * first place where the structure is not as expected. decodeChart drives a Reader, whose position
 * moves only past bytes that matched or were taken, and whose first error makes every later step
 * fail. The bands come out in the library's own layout, so dots can be looked up by chart row.
 * rowSpans reduces the result to the first and last dot of each row, and lineBreaks checks those
 * spans for gaps.
 */
#include "stream_decoder.h"

#include <cstdio>

namespace sctest {

namespace {

// Required both at the start of the stream and after the last band.
const std::vector<uint8_t> kReset = {0x1B, 0x40, 0x1B, 0x55, 0x01, 0x1B, 0x39, 0x1B, 0x4F};

struct Reader {
    const std::vector<uint8_t> &bytes;
    size_t at = 0;
    std::string error;

    // Compares before it moves: on a mismatch the position stays and the message names the exact
    // byte that differs.
    bool expect(const std::vector<uint8_t> &want, const char *what) {
        if (!error.empty()) return false;
        for (size_t i = 0; i < want.size(); ++i) {
            if (at + i >= bytes.size() || bytes[at + i] != want[i]) {
                error = std::string("expected ") + what + " at byte " + std::to_string(at + i);
                return false;
            }
        }
        at += want.size();
        return true;
    }
    // Hands out a pointer into the stream itself, not a copy, and takes either all n bytes or
    // none.
    bool take(size_t n, const uint8_t **out) {
        if (!error.empty()) return false;
        if (at + n > bytes.size()) {
            error = "stream ends inside bit-image data at byte " + std::to_string(at);
            return false;
        }
        *out = bytes.data() + at;
        at += n;
        return true;
    }
    // The column count goes low byte first: 300 columns are 0x2C, 0x01.
    bool header(uint8_t m, int columns) {
        return expect({0x1B, 0x2A, m, static_cast<uint8_t>(columns & 0xFF), static_cast<uint8_t>(columns >> 8)},
                      "bit-image header");
    }
};

// The stream has the top row in the highest bit and the band has it in the lowest, so 0x80 becomes
// 0x01 and 0x06 becomes 0x60.
uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (b & (1 << k)) r |= static_cast<uint8_t>(0x80 >> k);
    return r;
}

}  // namespace

bool DecodedChart::dot(long chartRow, int col) const {
    if (chartRow < 0 || col < 0 || col >= columns || bandRows == 0) return false;
    const size_t band = static_cast<size_t>(chartRow / bandRows);
    if (band >= bands.size()) return false;
    // With 24 rows to a band, chart row 30 is row 6 of band 1.
    const int row = static_cast<int>(chartRow % bandRows);
    return bands[band][static_cast<size_t>(row / 8) * columns + col] & (1 << (row % 8));
}

std::vector<RowSpan> rowSpans(const DecodedChart &chart, int c0, int c1) {
    std::vector<RowSpan> rows(static_cast<size_t>(chart.bandRows) * chart.bands.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = c0 < 0 ? 0 : c0; c <= c1 && c < chart.columns; ++c)
            if (chart.dot(static_cast<long>(r), c)) {
                if (rows[r].first < 0) rows[r].first = c;
                rows[r].last = c;
            }
    return rows;
}

std::string lineBreaks(const std::vector<RowSpan> &rows, long firstRow, long lastRow) {
    std::string out;
    int found = 0;
    const auto note = [&](const std::string &line) {
        // Every break is counted, but only the first five are written out.
        if (found++ < 5) out += line + "\n";
    };
    for (long r = firstRow; r <= lastRow; ++r) {
        if (r < 0 || r >= static_cast<long>(rows.size())) {
            note("row " + std::to_string(r) + " was not printed");
            continue;
        }
        const RowSpan &s = rows[static_cast<size_t>(r)];
        if (s.first < 0) {
            note("row " + std::to_string(r) + " has no dot");
            continue;
        }
        if (r == lastRow || r + 1 >= static_cast<long>(rows.size())) continue;
        const RowSpan &n = rows[static_cast<size_t>(r + 1)];
        // Spans touch when they overlap or sit in neighbouring columns, diagonals included: after
        // 3...5, a row starting at 6 touches and one starting at 7 does not. An empty next row is
        // left to its own turn in the loop.
        if (n.first >= 0 && (n.first > s.last + 1 || n.last < s.first - 1))
            note("rows " + std::to_string(r) + " (" + std::to_string(s.first) + "..." + std::to_string(s.last) +
                 ") and " + std::to_string(r + 1) + " (" + std::to_string(n.first) + "..." +
                 std::to_string(n.last) + ") do not touch");
    }
    return out;
}

long DecodedChart::dotCount() const {
    long n = 0;
    for (const auto &band : bands)
        for (uint8_t b : band) n += __builtin_popcount(b);
    return n;
}

DecodedChart decodeChart(const std::vector<uint8_t> &bytes, const Mode &mode) {
    DecodedChart chart;
    Reader in{bytes, 0, {}};
    const bool pins24 = mode.pins == 24;
    const uint8_t m = pins24 ? (mode.highRes ? 40 : 39) : (mode.highRes ? 1 : 0);
    chart.bandRows = pins24 ? 24 : (mode.highRes ? 16 : 8);
    in.expect(kReset, "reset sequence");
    // The column count comes from the first header.
    if (in.error.empty() && in.at + 5 <= bytes.size() && bytes[in.at] == 0x1B && bytes[in.at + 1] == 0x2A)
        chart.columns = bytes[in.at + 3] | bytes[in.at + 4] << 8;
    // Taken from the first header without moving past it. Each header is then checked against this
    // count, so a band of another width is an error; without a band it stays 0.
    const int C = chart.columns;
    // The closing reset also begins with 0x1B, so the second byte decides whether another band
    // follows.
    while (in.error.empty() && in.at < bytes.size() && bytes[in.at] == 0x1B && in.at + 1 < bytes.size() &&
           bytes[in.at + 1] == 0x2A) {
        std::vector<uint8_t> band(static_cast<size_t>(chart.bandRows / 8) * C, 0);
        const uint8_t *data = nullptr;
        if (!pins24 && !mode.highRes) {
            if (in.header(m, C) && in.take(C, &data))
                for (int c = 0; c < C; ++c) band[c] = reversed(data[c]);
            in.expect({0x1B, 0x4A, 24, 0x0D}, "band advance");
        } else if (!pins24) {
            for (int pass = 0; pass < 2; ++pass) {
                if (!in.header(m, C) || !in.take(C, &data)) break;
                for (int c = 0; c < C; ++c)
                    for (int k = 0; k < 8; ++k)
                        if (data[c] & (0x80 >> k)) {
                            // The two passes interleave, one row apart: the bit at k = 5 in pass 1
                            // is row 11, which is bit 3 in the second group of bytes.
                            const int row = 2 * k + pass;
                            band[static_cast<size_t>(row / 8) * C + c] |= static_cast<uint8_t>(1 << (row % 8));
                        }
                // The paper moves 1 and then 23, together the same 24 as a band in the other
                // modes.
                in.expect({0x1B, 0x4A, static_cast<uint8_t>(pass == 0 ? 1 : 23), 0x0D}, "pass advance");
            }
        } else {
            const int passes = mode.highRes ? 2 : 1;
            for (int pass = 0; pass < passes; ++pass) {
                if (!in.header(m, C) || !in.take(static_cast<size_t>(3 * C), &data)) break;
                for (int c = 0; c < C; ++c)
                    for (int g = 0; g < 3; ++g) {
                        // Each column is sent as three bytes from top to bottom, while the band
                        // keeps whole rows of bytes: group 2 of column 5 comes from data[17] and
                        // goes to band[2 * C + 5].
                        const uint8_t b = data[3 * c + g];
                        // In high resolution the first pass prints the even columns and the second
                        // the odd ones; a column that is not due must be blank.
                        if (passes == 2 && (c & 1) != pass) {
                            if (b != 0 && in.error.empty())
                                in.error = "column " + std::to_string(c) + " printed in the wrong pass";
                            continue;
                        }
                        band[static_cast<size_t>(g) * C + c] |= reversed(b);
                    }
                // Only a carriage return, with no advance, so that the second pass lands on the
                // same rows.
                if (passes == 2 && pass == 0) in.expect({0x0D}, "carriage return between passes");
            }
            in.expect({0x1B, 0x4A, 24, 0x0D}, "band advance");
        }
        // A band with an error is left out, so bands holds only complete ones.
        if (in.error.empty()) chart.bands.push_back(std::move(band));
    }
    // After an earlier error these checks do nothing, and the first message is the one reported.
    in.expect(kReset, "closing reset sequence");
    in.expect({0x0C}, "form feed");
    if (in.error.empty() && in.at != bytes.size())
        in.error = "trailing bytes after the form feed at byte " + std::to_string(in.at);
    chart.error = in.error;
    return chart;
}

std::string hexBytes(const std::vector<uint8_t> &bytes, size_t from, size_t count) {
    std::string s;
    char buf[4];
    // A start beyond the end gives an empty string, and a count beyond it stops at the last byte.
    for (size_t i = from; i < bytes.size() && i < from + count; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", bytes[i]);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace sctest
