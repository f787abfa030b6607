// Drawing and measuring text in the stroke font, scaled to any height.
#include "font.h"

#include <cmath>

#include "chart_internal.h"

namespace sc {

namespace {

// Codes outside 32 ... 126 (bytes 128 ... 255 included) become a question mark.
int glyphIndex(char ch) {
    const signed char c = static_cast<signed char>(ch);
    return (c < 32 || c == 127 ? '?' : c) - 32;
}

// Truncation toward zero keeping the low 16 bits, as a 16-bit conversion does.
int16_t truncLow16(double x) {
    const double t = std::fmod(std::trunc(x), 65536.0);
    if (std::isnan(t)) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(t)));
}

}  // namespace

void setCharHeight(double height) {
    const double s = height / 32.0;
    chart.glyphRowScale = s * chart.rowsPerUnit;
    chart.glyphColumnScale = s * chart.columnsPerUnit;
}

int16_t drawGlyph(int16_t row, int16_t column, char ch) {
    const uint8_t *pair = glyphStrokes + glyphOffsets[glyphIndex(ch)];
    int16_t prevRow = row;
    int16_t prevColumn = column;
    for (;; pair += 2) {
        const uint8_t x = pair[0] & 0x7F;
        const uint8_t y = pair[1] & 0x7F;
        // From the origin each time, never accumulated from the previous point.
        const int16_t newRow = roundToInt(x * chart.glyphRowScale + row);
        const int16_t newColumn = roundToInt(y * chart.glyphColumnScale + column);
        if (!(pair[0] & 0x80)) return newRow;  // the end pair: the next origin
        if (pair[1] & 0x80) drawLine(prevRow, prevColumn, newRow, newColumn);
        prevRow = newRow;
        prevColumn = newColumn;
    }
}

int16_t glyphAdvance(char ch) {
    const int index = glyphIndex(ch);
    const uint8_t advance = glyphStrokes[glyphOffsets[index + 1] - 2] & 0x7F;
    return truncLow16(advance * chart.glyphRowScale);
}

int16_t textLength(const char *text) {
    uint16_t sum = 0;  // 16-bit arithmetic, as the advances are 16-bit
    for (; *text; ++text) sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(glyphAdvance(*text)));
    return static_cast<int16_t>(sum);
}

}  // namespace sc
