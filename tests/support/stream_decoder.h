// Reads a chart's printer byte stream back into band bitmaps, checking that
// it has exactly the structure the library sends in the given mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart_fixture.h"

namespace sctest {

struct DecodedChart {
    std::string error;  // empty when the stream has the expected structure
    int columns = 0;
    int bandRows = 0;
    // Each band in the library's layout: (bandRows / 8) groups of `columns` bytes.
    std::vector<std::vector<uint8_t>> bands;

    bool dot(long chartRow, int col) const;  // chartRow counts from the first band
    long dotCount() const;
};

// reset, bands, reset, form feed; `columns` of every band header.
DecodedChart decodeChart(const std::vector<uint8_t> &bytes, const Mode &mode);

// The first and last column with a dot in one chart row, within some columns; -1 for none.
struct RowSpan {
    int first = -1, last = -1;
};
std::vector<RowSpan> rowSpans(const DecodedChart &chart, int c0, int c1);

// Where the line of spans is broken between chart rows firstRow and lastRow:
// a row without a dot, or two rows whose dots do not touch; at most five
// lines of text, empty when the line is unbroken.
std::string lineBreaks(const std::vector<RowSpan> &rows, long firstRow, long lastRow);

std::string hexBytes(const std::vector<uint8_t> &bytes, size_t from = 0, size_t count = 64);

}  // namespace sctest
