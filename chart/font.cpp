// Drawing and measuring text in the stroke font, scaled to any height, and
// reading the characters of a UTF-8 text.
#include "font.h"

#include <algorithm>
#include <cmath>

#include "chart_internal.h"

namespace sc {

namespace {

struct GlyphList {
    const uint8_t *begin, *end;  // the point list, end pair included
};

// Control codes and DEL print the question mark they always have; any other
// character the font has no glyph for, the box.
GlyphList glyphOf(char32_t code) {
    if (code < 128) {
        const int index = (code < 32 || code == 127 ? '?' : static_cast<int>(code)) - 32;
        return {glyphStrokes + glyphOffsets[index], glyphStrokes + glyphOffsets[index + 1]};
    }
    const uint32_t *last = extendedCodes + extendedGlyphCount;
    const uint32_t *found = std::lower_bound(extendedCodes, last, static_cast<uint32_t>(code));
    const int i = found != last && *found == code ? static_cast<int>(found - extendedCodes) : extendedGlyphCount;
    return {glyphStrokes + extendedOffsets[i], glyphStrokes + extendedOffsets[i + 1]};
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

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

char32_t nextCodePoint(const char *text, int *length) {
    const auto *b = reinterpret_cast<const unsigned char *>(text);
    *length = 1;
    if (b[0] < 0x80) return b[0];
    // The second byte's range rules out overlong forms, surrogates and codes past U+10FFFF.
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t code = 0;
    if (b[0] >= 0xC2 && b[0] <= 0xDF) {
        more = 1, code = b[0] & 0x1F;
    } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
        more = 2, code = b[0] & 0x0F;
        if (b[0] == 0xE0) low = 0xA0;
        if (b[0] == 0xED) high = 0x9F;
    } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
        more = 3, code = b[0] & 0x07;
        if (b[0] == 0xF0) low = 0x90;
        if (b[0] == 0xF4) high = 0x8F;
    } else {
        return b[0];  // not the start of a sequence: a Latin-1 character
    }
    if (b[1] < low || b[1] > high) return b[0];
    for (int k = 1; k <= more; ++k) {
        if (!continuation(b[k])) return b[0];  // cut short (the terminator ends it too)
        code = code << 6 | (b[k] & 0x3F);
    }
    *length = 1 + more;
    return code;
}

int16_t drawGlyph(int16_t row, int16_t column, char32_t code) {
    const uint8_t *pair = glyphOf(code).begin;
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

int16_t glyphAdvance(char32_t code) {
    const uint8_t advance = glyphOf(code).end[-2] & 0x7F;
    return truncLow16(advance * chart.glyphRowScale);
}

int16_t textLength(const char *text) {
    uint16_t sum = 0;  // 16-bit arithmetic, as the advances are 16-bit
    for (int length; *text; text += length)
        sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(glyphAdvance(nextCodePoint(text, &length))));
    return static_cast<int16_t>(sum);
}

}  // namespace sc
