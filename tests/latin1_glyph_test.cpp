// The glyphs beyond ASCII, read back from the font tables and compared with
// the Hershey data they were made from, and UTF-8 text with Latin-1 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "chart_fixture.h"
#include "font.h"

using namespace sctest;

namespace {

using Point = std::pair<int, int>;
using Segment = std::pair<Point, Point>;  // pen-down line, end points in order
using Segments = std::set<Segment>;

Segment segment(Point a, Point b) { return a < b ? Segment{a, b} : Segment{b, a}; }

// The point list of a code point in the tables: from the ASCII offsets or the
// extended ones; the box for a code the font lacks.
std::pair<int, int> listOf(char32_t code) {
    if (code >= 32 && code < 127) return {sc::glyphOffsets[code - 32], sc::glyphOffsets[code - 31]};
    const uint32_t *end = sc::extendedCodes + sc::extendedGlyphCount;
    const uint32_t *at = std::find(sc::extendedCodes, end, static_cast<uint32_t>(code));
    const int i = at == end ? sc::extendedGlyphCount : static_cast<int>(at - sc::extendedCodes);
    return {sc::extendedOffsets[i], sc::extendedOffsets[i + 1]};
}

struct Glyph {
    Segments lines;
    int advance = 0, lowX = 1000, highX = -1;
};

Glyph glyphOf(char32_t code) {
    const auto [from, to] = listOf(code);
    Glyph g;
    Point prev{0, 0};
    for (int at = from; at < to; at += 2) {
        const uint8_t xb = sc::glyphStrokes[at], yb = sc::glyphStrokes[at + 1];
        const Point p{xb & 0x7F, yb & 0x7F};
        if (!(xb & 0x80)) {
            g.advance = p.first;
            break;
        }
        g.lowX = std::min(g.lowX, p.first), g.highX = std::max(g.highX, p.first);
        if (yb & 0x80) g.lines.insert(segment(prev, p));
        prev = p;
    }
    return g;
}

Segments moved(const Segments &lines, int dx) {
    Segments out;
    for (const auto &[a, b] : lines) out.insert({{a.first + dx, a.second}, {b.first + dx, b.second}});
    return out;
}

// A glyph of a Hershey JHF file, at its ASCII position, moved onto the grid:
// its leftmost point at x 0, the source's y (down, baseline 9) turned up with
// the baseline at 7.
Segments hersheyGlyph(const std::string &file, char ch) {
    std::ifstream in("/usr/share/hershey-fonts/" + file);
    EXPECT_TRUE(in) << file << ": install hershey-fonts-data";
    std::string line, record;
    std::vector<std::string> records;
    size_t want = 0;
    while (std::getline(in, line)) {
        if (record.empty()) {
            if (line.size() < 8) continue;
            want = 2 * std::stoul(line.substr(5, 3));
            record = line.substr(8);
        } else {
            record += line;
        }
        if (record.size() >= want) records.push_back(record.substr(0, want)), record.clear();
    }
    const size_t index = static_cast<size_t>(ch - 32);
    if (index >= records.size()) return {};
    const std::string &r = records[index];
    std::vector<std::vector<Point>> strokes(1);
    for (size_t k = 2; k + 1 < r.size(); k += 2) {  // the first pair holds the bearings
        if (r[k] == ' ' && r[k + 1] == 'R') strokes.emplace_back();
        else strokes.back().emplace_back(r[k] - 'R', r[k + 1] - 'R');
    }
    int low = 1000;
    for (const auto &s : strokes)
        for (const Point &p : s) low = std::min(low, p.first);
    Segments lines;
    for (const auto &s : strokes)
        for (size_t k = 1; k < s.size(); ++k)
            if (s[k] != s[k - 1])
                lines.insert(segment({s[k - 1].first - low, 16 - s[k - 1].second}, {s[k].first - low, 16 - s[k].second}));
    return lines;
}

std::string text(const Segments &lines) {
    std::ostringstream out;
    for (const auto &[a, b] : lines) out << a.first << ',' << a.second << '-' << b.first << ',' << b.second << ' ';
    return out.str();
}

TEST(GlyphsBeyondAscii, SignsAreTheHersheyDataStrokeForStroke) {
    const struct {
        char32_t code;
        const char *file;
        char position;
    } signs[] = {
        {0xB1, "mathlow.jhf", '!'},  // plus-minus
        {0xB7, "mathlow.jhf", '$'},  // middle dot
        {0xD7, "mathlow.jhf", '#'},  // multiplication sign
        {0xF7, "mathlow.jhf", 'x'},  // division sign
        {0xB5, "greek.jhf", 'm'},    // micro sign
        {0x3BC, "greek.jhf", 'm'},   // Greek mu
        {0x3A9, "greek.jhf", 'W'},   // Greek omega
        {0x2126, "greek.jhf", 'W'},  // ohm sign
    };
    for (const auto &s : signs) {
        SCOPED_TRACE("U+" + std::to_string(s.code));
        const Glyph g = glyphOf(s.code);
        EXPECT_EQ(text(g.lines), text(hersheyGlyph(s.file, s.position)));
    }
}

TEST(GlyphsBeyondAscii, LettersAreTheFontsLettersWithTheirAccents) {
    // The accent's strokes above or below: what the glyph has beyond the base letter.
    const struct {
        char32_t code;
        char32_t base;
        int accentLines;  // 0: none counted (a dot is four lines)
        int lowY, highY;  // where the accent lies
    } letters[] = {
        {0xC0, 'A', 1, 29, 32}, {0xC1, 'A', 1, 29, 32}, {0xC2, 'A', 2, 29, 32}, {0xC3, 'A', 3, 30, 32},
        {0xC4, 'A', 8, 29, 31}, {0xC5, 'A', 6, 28, 32}, {0xC7, 'C', 5, 1, 7},   {0xC8, 'E', 1, 29, 32},
        {0xC9, 'E', 1, 29, 32}, {0xCA, 'E', 2, 29, 32}, {0xCB, 'E', 8, 29, 31}, {0xCC, 'I', 1, 29, 32},
        {0xCD, 'I', 1, 29, 32}, {0xCE, 'I', 2, 29, 32}, {0xCF, 'I', 8, 29, 31}, {0xD1, 'N', 3, 30, 32},
        {0xD2, 'O', 1, 29, 32}, {0xD3, 'O', 1, 29, 32}, {0xD4, 'O', 2, 29, 32}, {0xD5, 'O', 3, 30, 32},
        {0xD6, 'O', 8, 29, 31}, {0xD8, 'O', 1, 5, 30},  {0xD9, 'U', 1, 29, 32}, {0xDA, 'U', 1, 29, 32},
        {0xDB, 'U', 2, 29, 32}, {0xDC, 'U', 8, 29, 31}, {0xDD, 'Y', 1, 29, 32}, {0xE0, 'a', 1, 23, 28},
        {0xE1, 'a', 1, 23, 28}, {0xE2, 'a', 2, 23, 28}, {0xE3, 'a', 5, 24, 26}, {0xE4, 'a', 8, 24, 26},
        {0xE5, 'a', 6, 24, 29}, {0xE7, 'c', 5, 1, 7},   {0xE8, 'e', 1, 23, 28}, {0xE9, 'e', 1, 23, 28},
        {0xEA, 'e', 2, 23, 28}, {0xEB, 'e', 8, 24, 26}, {0xF1, 'n', 5, 24, 26}, {0xF2, 'o', 1, 23, 28},
        {0xF3, 'o', 1, 23, 28}, {0xF4, 'o', 2, 23, 28}, {0xF5, 'o', 5, 24, 26}, {0xF6, 'o', 8, 24, 26},
        {0xF8, 'o', 1, 5, 23},  {0xF9, 'u', 1, 23, 28}, {0xFA, 'u', 1, 23, 28}, {0xFB, 'u', 2, 23, 28},
        {0xFC, 'u', 8, 24, 26}, {0xFD, 'y', 1, 23, 28}, {0xFF, 'y', 8, 24, 26}, {0x160, 'S', 2, 29, 32},
        {0x161, 's', 2, 23, 28}, {0x178, 'Y', 8, 29, 31}, {0x17D, 'Z', 2, 29, 32}, {0x17E, 'z', 2, 23, 28},
    };
    for (const auto &l : letters) {
        SCOPED_TRACE("U+" + std::to_string(l.code));
        const Glyph g = glyphOf(l.code), base = glyphOf(l.base);
        // The base letter, moved right as far as a wide accent needs, stroke for stroke.
        bool found = false;
        Segments accent;
        for (int dx = 0; dx <= 8 && !found; ++dx) {
            const Segments shifted = moved(base.lines, dx);
            if (!std::includes(g.lines.begin(), g.lines.end(), shifted.begin(), shifted.end())) continue;
            found = true;
            std::set_difference(g.lines.begin(), g.lines.end(), shifted.begin(), shifted.end(),
                                std::inserter(accent, accent.end()));
        }
        ASSERT_TRUE(found) << text(g.lines);
        EXPECT_EQ(static_cast<int>(accent.size()), l.accentLines) << text(accent);
        for (const auto &[a, b] : accent)
            for (int y : {a.second, b.second})
                EXPECT_TRUE(y >= l.lowY && y <= l.highY) << text(accent);
    }
}

TEST(GlyphsBeyondAscii, EveryGlyphFollowsTheFormatAndDiffersFromTheBox) {
    const Glyph box = glyphOf(0xE000);
    EXPECT_EQ(box.lines.size(), 4u);
    for (int16_t i = 0; i < sc::extendedGlyphCount; ++i) {
        const char32_t code = sc::extendedCodes[i];
        SCOPED_TRACE("U+" + std::to_string(code));
        if (i > 0) {
            EXPECT_LT(sc::extendedCodes[i - 1], code) << "codes in ascending order";
        }
        const Glyph g = glyphOf(code);
        if (code == 0xA0) {
            EXPECT_TRUE(g.lines.empty());
            EXPECT_EQ(g.advance, 12) << "as wide as a space";
            continue;
        }
        EXPECT_FALSE(g.lines.empty());
        EXPECT_NE(g.lines, box.lines);
        EXPECT_EQ(g.lowX, 0);
        EXPECT_EQ(g.advance, g.highX + 5);
        for (const auto &[a, b] : g.lines)
            for (int y : {a.second, b.second}) EXPECT_TRUE(y >= 0 && y <= 32);
    }
    // Every Latin-1 character, and the signs people write in units and titles.
    std::vector<char32_t> wanted = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x20AC, 0x2212};
    for (char32_t c = 0xA0; c <= 0xFF; ++c) wanted.push_back(c);
    std::string missing;
    for (char32_t code : wanted)
        if (!std::binary_search(sc::extendedCodes, sc::extendedCodes + sc::extendedGlyphCount, static_cast<uint32_t>(code)))
            missing += "U+" + std::to_string(code) + " ";
    EXPECT_EQ(missing, "");
}

TEST(Utf8, SequencesAreCharactersAndOtherBytesLatin1) {
    const struct {
        const char *bytes;
        char32_t code;
        int length;
    } cases[] = {
        {"A", 'A', 1},
        {"\xc2\xb0", 0xB0, 2},              // degree sign
        {"\xc3\xa4", 0xE4, 2},              // a with diaeresis
        {"\xe2\x80\x93", 0x2013, 3},        // en dash
        {"\xe2\x82\xac", 0x20AC, 3},        // euro sign
        {"\xf0\x9f\x98\x80", 0x1F600, 4},   // beyond the font: a box
        {"\xb0" "C", 0xB0, 1},              // Latin-1 degree sign
        {"\xe4", 0xE4, 1},                  // Latin-1 a with diaeresis, at the end
        {"\xc3" "A", 0xC3, 1},              // a lead byte without its continuation
        {"\xc0\xb0", 0xC0, 1},              // an overlong form
        {"\xe0\x80\x80", 0xE0, 1},          // overlong in three bytes
        {"\xed\xa0\x80", 0xED, 1},          // a surrogate
        {"\xf4\x90\x80\x80", 0xF4, 1},      // beyond U+10FFFF
        {"\xe2\x82", 0xE2, 1},              // cut short by the terminator
        {"\x80", 0x80, 1},                  // a continuation byte alone: a C1 code, a box
        {"\xff", 0xFF, 1},
    };
    for (const auto &c : cases) {
        int length = 0;
        EXPECT_EQ(sc::nextCodePoint(c.bytes, &length), c.code) << static_cast<int>(c.code);
        EXPECT_EQ(length, c.length) << static_cast<int>(c.code);
    }
}

class Latin1Text : public ChartTest {};

// The same text in UTF-8 and in Latin-1 prints the same dots; ASCII text
// measures as before, and a character without a glyph prints as the box.
TEST_F(Latin1Text, Utf8AndLatin1TextsPrintAlike) {
    open(k24High, 4.0);
    sc::setCharHeight(0.2);
    const auto drawn = [](const char *t) {
        sc::clearBand();
        int16_t row = 0;
        for (int length; *t; t += length) row = sc::drawGlyph(row, 100, sc::nextCodePoint(t, &length));
        std::vector<Dot> dots = bandDots();
        dots.emplace_back(row, -1);
        return dots;
    };
    EXPECT_EQ(drawn("\xc2\xb0" "C \xc2\xb5m \xc3\xa4"), drawn("\xb0" "C \xb5m \xe4"));
    EXPECT_EQ(sc::textLength("\xc2\xb0" "C"), sc::textLength("\xb0" "C"));
    EXPECT_EQ(sc::textLength("\xc2\xb0" "C"), sc::glyphAdvance(0xB0) + sc::glyphAdvance('C'));
    EXPECT_EQ(drawn("\xe4\xb8\x80"), drawn("\xee\x80\x80")) << "two characters without a glyph: both the box";
    EXPECT_NE(drawn("\xe4\xb8\x80"), drawn("?"));
}

}  // namespace
