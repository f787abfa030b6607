// The stroke font: the table's format and metrics, the fixed glyphs, and the
// scaling, rounding and substitution of drawGlyph, glyphAdvance and textLength.
#include "font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "chart_fixture.h"

using namespace sctest;

namespace {

// The font's spacing, codes 32 ... 126.
constexpr int kAdvances[95] = {
    12, 7,  13, 20, 19, 23, 24, 7,  12, 12, 23, 23, 7,  23, 7,  19,  // 32-47
    19, 15, 19, 19, 20, 19, 18, 19, 19, 18, 7,  7,  21, 23, 21, 17,  // 48-63
    26, 21, 19, 20, 19, 18, 18, 20, 19, 5,  15, 19, 17, 21, 19, 21,  // 64-79
    19, 21, 19, 19, 19, 19, 21, 25, 19, 21, 19, 10, 19, 10, 18, 21,  // 80-95
    7,  19, 17, 17, 17, 17, 13, 17, 16, 9,  11, 16, 5,  27, 16, 18,  // 96-111
    17, 17, 13, 16, 13, 16, 17, 21, 16, 18, 16, 10, 5,  10, 18,      // 112-126
};

// A decoded byte pair: the low seven bits are the coordinate, bit 7 the flag. 81 09 is a point at
// x 1, y 9 reached with the pen up. yByte keeps the undivided byte for the check of the end pair.
struct Pair {
    int x, y;
    bool point;    // X bit 7: a point, more pairs follow
    bool penDown;  // Y bit 7
    int yByte;
};

std::vector<Pair> pairsOf(int code) {
    std::vector<Pair> pairs;
    // A glyph's list runs up to the offset of the next one, so the table needs one offset more
    // than it has glyphs. For 'A', code 65, the list lies between offsets 33 and 34. Codes outside
    // 32 ... 126 must not be passed.
    for (int at = sc::glyphOffsets[code - 32]; at < sc::glyphOffsets[code - 31]; at += 2) {
        const uint8_t xb = sc::glyphStrokes[at], yb = sc::glyphStrokes[at + 1];
        pairs.push_back({xb & 0x7F, yb & 0x7F, (xb & 0x80) != 0, (yb & 0x80) != 0, yb});
    }
    return pairs;
}

// Includes the end pair, so a comparison of the text also covers the advance.
std::string hexOf(int code) {
    std::string s;
    for (int at = sc::glyphOffsets[code - 32]; at < sc::glyphOffsets[code - 31]; ++at) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", sc::glyphStrokes[at]);
        s += (s.empty() ? "" : " ") + std::string(b);
    }
    return s;
}

std::string glyphName(int code) { return "code " + std::to_string(code) + " '" + char(code) + "'"; }

TEST(FontTable, EveryListKeepsTheFormat) {
    EXPECT_EQ(sc::glyphOffsets[0], 0);
    for (int code = 32; code <= 126; ++code) {
        SCOPED_TRACE(glyphName(code));
        const int size = sc::glyphOffsets[code - 31] - sc::glyphOffsets[code - 32];
        // Fatal checks, because pairsOf reads two bytes at a time and pairs.back() below needs at
        // least one pair.
        ASSERT_GE(size, 2);
        ASSERT_EQ(size % 2, 0);
        const std::vector<Pair> pairs = pairsOf(code);
        for (size_t k = 0; k + 1 < pairs.size(); ++k) {
            EXPECT_TRUE(pairs[k].point) << "pair " << k << " ends the list early";
            EXPECT_LE(pairs[k].x, 27) << "pair " << k;
            EXPECT_LE(pairs[k].y, 32) << "pair " << k;
        }
        // The end pair has X bit 7 clear and carries the advance in x: 'A' ends in 15 07, an
        // advance of 21.
        EXPECT_FALSE(pairs.back().point) << "the last pair is not an end pair";
        EXPECT_EQ(pairs.back().yByte, 7) << "end pair's Y byte";
        // The space consists of its end pair alone and has no first point to check.
        if (pairs.size() > 1) {
            EXPECT_FALSE(pairs[0].penDown) << "the first pair draws from the origin";
        }
    }
}

TEST(FontTable, AdvancesAreTheSpacingAndTheWidth) {
    for (int code = 32; code <= 126; ++code) {
        SCOPED_TRACE(glyphName(code));
        const std::vector<Pair> pairs = pairsOf(code);
        EXPECT_EQ(pairs.back().x, kAdvances[code - 32]);
        if (pairs.size() == 1) continue;  // the space
        // 127 is the largest value seven bits can hold, so the first point always replaces or
        // equals it.
        int low = 127, high = 0;
        for (size_t k = 0; k + 1 < pairs.size(); ++k) {
            low = std::min(low, pairs[k].x);
            high = std::max(high, pairs[k].x);
        }
        // For 'A' the largest x is 16, from the byte 90, and 16 + 5 gives its advance of 21.
        EXPECT_EQ(pairs.back().x, high + 5) << "advance is not the largest x plus 5";
        EXPECT_EQ(low, code == 'i' ? 2 : code == '^' ? 3 : 0) << "first x";
    }
}

TEST(FontTable, GlyphsKeepTheGridMetrics) {
    const struct {
        const char *chars;
        int low, high;
    } groups[] = {
        {"ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789", 7, 28},  // Q's tail dips below the baseline
        {"acemnorsuvwxz", 7, 21},
        {"bdhklt", 7, 28},
        {"gpqy", 0, 21},
        {"()[]{}|", 0, 32},
        {"_", 0, 0},
    };
    for (const auto &g : groups) {
        for (const char *c = g.chars; *c; ++c) {
            SCOPED_TRACE(glyphName(*c));
            int low = 127, high = 0;
            // The end pair is left out because its y of 7 is no point of the glyph: it would raise
            // the top of '_' from 0 to 7.
            for (const Pair &p : pairsOf(*c))
                if (p.point) low = std::min(low, p.y), high = std::max(high, p.y);
            EXPECT_EQ(low, g.low);
            EXPECT_EQ(high, g.high);
        }
    }
}

TEST(FontTable, FixedGlyphsByteForByte) {
    const struct {
        int code;
        const char *bytes;
    } glyphs[] = {
        {' ', "0C 07"},
        {'.', "81 09 80 88 81 87 82 88 81 89 07 07"},
        {'0', "83 1C 8B 9C 8E 99 8E 8A 8B 87 83 87 80 8A 80 99 83 9C 8E 19 80 8A 13 07"},
        {'1', "80 18 82 99 85 9C 85 87 80 07 8A 87 0F 07"},
        {'?',
         "80 17 80 98 81 9A 82 9B 84 9C 88 9C 8A 9B 8B 9A 8C 98 8C 96 8B 94 8A 93 86 91 86 8E 86 09 "
         "85 88 86 87 87 88 86 89 11 07"},
        {'A', "90 07 88 9C 80 87 83 0E 8D 8E 15 07"},
        {'a',
         "8B 0C 8A 8E 87 8F 84 8F 81 8E 80 8C 80 8A 81 88 84 87 87 87 8A 88 8B 8A 8C 88 8D 87 8E 87 "
         "80 12 80 93 81 94 83 95 87 95 89 94 8A 93 8B 91 8B 8A 13 07"},
    };
    for (const auto &g : glyphs) EXPECT_EQ(hexOf(g.code), g.bytes) << glyphName(g.code);
}

// The end points in the order drawLine takes them, row before column.
struct Line {
    int16_t r0, c0, r1, c1;
};

// Expected dots come from drawLine itself, so these tests check which lines drawGlyph draws and
// how it rounds their ends, not how a line is turned into dots.
class Glyphs : public ChartTest {
protected:
    // Sets the scales directly, without setCharHeight, so that products come out as exact numbers.
    // Text runs along the rows: the row scale multiplies a glyph's x, the column scale its y.
    void setScales(double rows, double columns) {
        sc::chart.glyphRowScale = rows;
        sc::chart.glyphColumnScale = columns;
    }
    // The dots of these lines alone; the band is left clear.
    static std::vector<Dot> lineDots(std::initializer_list<Line> lines) {
        sc::clearBand();
        for (const Line &l : lines) sc::drawLine(l.r0, l.c0, l.r1, l.c1);
        std::vector<Dot> dots = bandDots();
        sc::clearBand();
        return dots;
    }
    // Draws one glyph on a clear band; its dots, and its result in `next`.
    static std::vector<Dot> glyphDots(int16_t row, int16_t column, char32_t ch, int16_t *next) {
        // Cleared before and after, so neither earlier drawing nor this glyph leaks into another
        // comparison.
        sc::clearBand();
        *next = sc::drawGlyph(row, column, ch);
        std::vector<Dot> dots = bandDots();
        sc::clearBand();
        return dots;
    }
};

TEST_F(Glyphs, CharHeightSetsBothScalesAndRoundsEachPointFromTheOrigin) {
    open(k9Low, 4.0);  // 72 rows and 60 columns per unit
    // 7/36 of a unit is 14 rows or 11.67 columns; divided by 32 these give the two scales below.
    sc::setCharHeight(7.0 / 36.0);
    EXPECT_DOUBLE_EQ(sc::chart.glyphRowScale, 0.4375);
    EXPECT_DOUBLE_EQ(sc::chart.glyphColumnScale, 0.36458333333333333);
    int16_t next = 0;
    // x 8 lands on 3.5 rows and rounds up; y 7, 28, 14 on 2.55, 10.21, 5.10 columns.
    const std::vector<Dot> dots = glyphDots(0, 20, 'A', &next);
    // The advance of 21 becomes 21 * 0.4375 = 9.19, so drawing and measuring agree on 9 here.
    EXPECT_EQ(next, 9);
    EXPECT_EQ(sc::glyphAdvance('A'), 9);
    // Three lines for five points: the move from (0, 23) to (1, 25) is made with the pen up. The
    // point at x 16, y 7 becomes row 7 and column 20 + 3.
    EXPECT_EQ(dotsText(dots), dotsText(lineDots({{7, 23, 4, 30}, {4, 30, 0, 23}, {1, 25, 6, 25}})));
}

TEST_F(Glyphs, AtScaleOneAGlyphIsItsPoints) {
    open(k24Low, 2.0);
    setScales(1.0, 1.0);
    int16_t next = 0;
    std::vector<Dot> dots = glyphDots(0, 100, 'A', &next);
    EXPECT_EQ(next, 21);
    // Rows are the origin plus x and columns 100 plus y, so the first point, x 16 and y 7, is (16,
    // 107).
    EXPECT_EQ(dotsText(dots), dotsText(lineDots({{16, 107, 8, 128}, {8, 128, 0, 107}, {3, 114, 13, 114}})));
    dots = glyphDots(10, 100, 'A', &next);
    EXPECT_EQ(next, 31);
    EXPECT_EQ(dotsText(dots),
              dotsText(lineDots({{26, 107, 18, 128}, {18, 128, 10, 107}, {13, 114, 23, 114}})));
    // The first line starts at row 10 + 16 = 26, while the band's last row is 23.
    EXPECT_EQ(dots.back().first, 23) << "the part below the band's end is dropped";

    // The space moves the row by its advance, 5 + 12 = 17, and leaves no dots.
    dots = glyphDots(5, 100, ' ', &next);
    EXPECT_EQ(next, 17);
    EXPECT_TRUE(dots.empty());
}

TEST_F(Glyphs, ControlCodesAreQuestionMarksAndCharactersWithoutAGlyphBoxes) {
    open(k24Low, 2.0);
    setScales(1.0, 1.0);
    int16_t next = 0;
    const std::vector<Dot> question = glyphDots(3, 50, '?', &next);
    ASSERT_EQ(next, 20);
    // Without this, two empty drawings would compare as equal below.
    ASSERT_FALSE(question.empty());
    for (char32_t code : {0, 1, 31, 127}) {
        SCOPED_TRACE("code " + std::to_string(code));
        EXPECT_EQ(dotsText(glyphDots(3, 50, code, &next)), dotsText(question));
        EXPECT_EQ(next, 20);
        EXPECT_EQ(sc::glyphAdvance(code), 17);
    }
    // The box: a rectangle from the baseline to the cap height, 12 units wide.
    std::vector<Dot> box;
    // The long sides lie at columns 50 + 7 and 50 + 28. They include the corners, so the other
    // loop runs from 58 to 77 and adds no dot twice.
    for (int r = 3; r <= 15; ++r) box.emplace_back(r, 57), box.emplace_back(r, 78);
    for (int c = 58; c <= 77; ++c) box.emplace_back(3, c), box.emplace_back(15, c);
    std::sort(box.begin(), box.end());
    for (char32_t code : {0x80, 0x9F, 0x100, 0x2190, 0x4E00, 0x1F600, 0x10FFFF}) {
        SCOPED_TRACE("U+" + std::to_string(code));
        EXPECT_EQ(dotsText(glyphDots(3, 50, code, &next)), dotsText(box));
        // The box is 12 wide and advances by 12 + 5 = 17, from row 3 to row 20.
        EXPECT_EQ(next, 20);
        EXPECT_EQ(sc::glyphAdvance(code), 17);
    }
    // Code 126 is the last with a glyph of its own, right before 127, which prints as a question
    // mark.
    const std::vector<Dot> tilde = glyphDots(3, 50, '~', &next);
    EXPECT_EQ(next, 21);
    EXPECT_FALSE(tilde.empty());
    EXPECT_NE(dotsText(tilde), dotsText(question));
}

TEST_F(Glyphs, AdvancesOfEveryCodeAtScaleOne) {
    open(k24Low, 2.0);
    setScales(1.0, 1.0);
    for (int code = 32; code <= 126; ++code) {
        SCOPED_TRACE(glyphName(code));
        EXPECT_EQ(sc::glyphAdvance(static_cast<char>(code)), kAdvances[code - 32]);
        // From row -1000 the whole glyph lies above the band, since the widest advance is 27; the
        // returned row must be right even when nothing shows.
        EXPECT_EQ(sc::drawGlyph(-1000, 50, static_cast<char>(code)), -1000 + kAdvances[code - 32]);
    }
}

TEST_F(Glyphs, DrawingRoundsWhereMeasuringTruncates) {
    open(k24Low, 2.0);
    setScales(0.5, 0.5);
    // The full stop advances by 7 * 0.5 = 3.5: drawing rounds to 4, glyphAdvance cuts to 3. From
    // row 4 the sum 7.5 becomes 8.
    EXPECT_EQ(sc::drawGlyph(0, 50, '.'), 4);  // 3.5 rows
    EXPECT_EQ(sc::drawGlyph(4, 50, '.'), 8);
    EXPECT_EQ(sc::glyphAdvance('.'), 3);
    // Characters are cut one by one before adding, 3 + 3 = 6, where cutting the exact sum would
    // give 7.
    EXPECT_EQ(sc::textLength(".."), 6);
    EXPECT_EQ(sc::textLength(""), 0);
}

TEST_F(Glyphs, MeasuresKeepTheLow16Bits) {
    open(k24Low, 2.0);
    setScales(4096.0, 1.0);
    // 86016 - 65536 = 20480.
    EXPECT_EQ(sc::glyphAdvance('A'), 20480);  // 21 * 4096 = 86016
    setScales(1e9, 1.0);
    // 21e9 leaves 37376 modulo 65536, which is -28160 as a signed 16-bit value.
    EXPECT_EQ(sc::glyphAdvance('A'), -28160);  // beyond 32 bits too
    setScales(1000.0, 1.0);
    EXPECT_EQ(sc::glyphAdvance('A'), 21000);
    // A single 'A' still fits at 21000, but the sum does not: 42000 - 65536 = -23536.
    EXPECT_EQ(sc::textLength("AA"), -23536);  // 42000 wraps
    setScales(-0.5, 1.0);
    EXPECT_EQ(sc::glyphAdvance('.'), -3);  // toward zero
}

// A glyph cut by a band end keeps every dot that falls inside the band, at the
// same place as if the band had been taller: halves round the same way above row 0.
TEST_F(Glyphs, OriginsOutsideTheBandShiftTheSameDots) {
    open(k24Low, 2.0);
    // 0.4375 yields exact halves: x 8 lands on 3.5, which is row 4 from origin 0. From origin -12
    // the sum is -8.5 and must become -8, as 4 - 12 does; rounding away from zero would give -9.
    setScales(0.4375, 0.75);
    for (char ch : std::string("A?&a0W")) {
        int16_t base = 0;
        const std::vector<Dot> whole = glyphDots(0, 40, ch, &base);
        // The reference must lie wholly inside the 24-row band, or dots missing from it would be
        // missing from the expected lists too.
        ASSERT_LE(whole.back().first, 12);
        // Covers glyphs cut at either end of the band; from row 24 nothing is left and the
        // expected list is empty.
        for (int16_t origin : {-12, -7, -1, 5, 15, 22, 23, 24}) {
            SCOPED_TRACE(std::string("glyph '") + ch + "' from row " + std::to_string(origin));
            std::vector<Dot> want;
            for (const Dot &d : whole)
                if (d.first + origin >= 0 && d.first + origin < 24)
                    want.emplace_back(d.first + origin, d.second);
            std::sort(want.begin(), want.end());
            int16_t next = 0;
            EXPECT_EQ(dotsText(glyphDots(origin, 40, ch, &next)), dotsText(want));
            // The next row depends on the origin and the advance, not on how much of the glyph was
            // visible.
            EXPECT_EQ(next, base + origin);
        }
    }
}

TEST_F(Glyphs, BeforeAnyCharHeightEveryPointIsTheOrigin) {
    open(k24Low, 2.0);
    EXPECT_EQ(sc::chart.glyphRowScale, 0.0);
    EXPECT_EQ(sc::chart.glyphColumnScale, 0.0);
    int16_t next = 0;
    // With both scales at 0 the strokes shrink to no length, and they must not leave even a single
    // dot at (5, 100). The advance is 0 as well, so the row stays at 5.
    EXPECT_TRUE(glyphDots(5, 100, 'A', &next).empty());
    EXPECT_EQ(next, 5);
    EXPECT_EQ(sc::textLength("ABC"), 0);
}

}  // namespace
