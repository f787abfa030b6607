// The ESC/P interpreter: where each command leaves the head and the paper,
// what it skips, what it warns about, and streams that end too soon.
#include <gtest/gtest.h>

#include "escp_interpreter.h"
#include "render_support.h"

using namespace prn2png;
using prntest::Bytes;
using prntest::cat;

namespace {

// Feeds short ESC/P streams to the interpreter and checks what it reports: dot columns, paper
// positions, warnings, statistics and the truncation message. The interpret helper wires one
// Recorder in as both sinks, feeds the stream in two pieces, finishes it and returns everything as
// an Outcome. Many tests end their stream with a one-dot probe, whose position shows where the
// commands before it left the head and the paper. Horizontal positions are in 1/720 inch and
// vertical ones in 1/1080 inch.
constexpr uint8_t ESC = 0x1B;

// Keeps the calls in the order they arrive, so tests can compare whole lists and use the last
// column as the probe. It serves as both sinks, for paper and for warnings.
struct Recorder final : PaperSink, WarningSink {
    struct Column {
        int64_t x, y;
        int pitch, count;
        uint32_t pins;
    };
    // Bit pinCount - 1 of pins is the top pin: a 24-dot column with its top and bottom pins fired
    // arrives as 0x800001.
    void column(int64_t x, int64_t y, int pinPitch, int pinCount, uint32_t pins) override {
        columns.push_back({x, y, pinPitch, pinCount, pins});
    }
    // Positions are measured from the start of the paper and are not steps: a move of 15 followed
    // by one of 180 is kept as 15, 195.
    void paperAt(int64_t y) override { paper.push_back(y); }
    void warning(uint64_t offset, const char *text) override {
        warnings.push_back("byte " + std::to_string(offset) + ": " + text);
    }
    std::vector<Column> columns;
    std::vector<int64_t> paper;
    std::vector<std::string> warnings;
};

// What one run leaves behind. An empty truncation means that the stream ended between commands.
struct Outcome {
    Recorder seen;
    StreamStats stats;
    std::string truncation;
};

// A formLength of 0 means paper without forms, on which a form feed does nothing. The interpreter
// keeps pointers to run.seen, so run has to outlive it; it is declared first for that reason.
Outcome interpret(const Bytes &stream, int pins, int64_t formLength = 11 * kYUnitsPerInch) {
    Outcome run;
    Interpreter printer(pins, formLength, &run.seen, &run.seen);
    // Fed in two pieces, so that no command depends on arriving in one.
    const size_t half = stream.size() / 2;
    // For a stream of one byte this piece is empty, so the interpreter must accept a length of 0.
    printer.feed(stream.data(), half);
    printer.feed(stream.data() + half, stream.size() - half);
    // Has to come before the results are read, because only here does the interpreter learn that
    // no more bytes will follow.
    printer.finish();
    run.stats = printer.stats();
    run.truncation = printer.truncation();
    return run;
}

// One column with the top pin fired: where it lands shows the head and paper.
const Bytes kProbe = {ESC, '*', 0, 1, 0, 0x80};

std::string warningsText(const Recorder &r) {
    std::string s;
    for (const std::string &w : r.warnings) s += w + "\n";
    return s;
}

// Checks each density by where its columns land. At density 0 the pitch is 12, so the four dots
// are at x = 0, 24, 36 and 60, and the line ends at 72. Pin spacings of 15, 18 and 6 stand for
// 1/72, 1/60 and 1/180 inch.
TEST(EscpInterpreter, DensityCodesSetColumnPitchAndPinSpacing) {
    const struct {
        int pins;
        uint8_t code;
        int pitch;     // 1/720 inch
        int pinPitch;  // 1/1080 inch
        int dots;
    } cases[] = {
        {9, 0, 12, 15, 8},  {9, 1, 6, 15, 8},   {9, 2, 6, 15, 8},   {9, 3, 3, 15, 8},
        {9, 4, 9, 15, 8},   {9, 5, 10, 15, 8},  {9, 6, 8, 15, 8},   {9, 7, 5, 15, 8},
        {24, 0, 12, 18, 8}, {24, 1, 6, 18, 8},  {24, 3, 3, 18, 8},  {24, 6, 8, 18, 8},
        {24, 32, 12, 6, 24}, {24, 33, 6, 6, 24}, {24, 38, 8, 6, 24}, {24, 39, 4, 6, 24},
        {24, 40, 2, 6, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pins << " pins, density " << int{c.code});
        const int bytesPerColumn = c.dots / 8;
        // Two separated columns, then a second line that starts where the first ended.
        Bytes data(3 * bytesPerColumn, 0);
        // Columns 0 and 2 get their top dot and column 1 stays blank. The blank column is not
        // reported but still moves the head, and it keeps the dots apart at densities that cannot
        // print neighbours.
        data[0] = 0x80;
        data[2 * bytesPerColumn] = 0x80;
        const Outcome run = interpret(cat({prntest::bitImage(c.code, data, 3), prntest::bitImage(c.code, data, 3)}), c.pins);
        ASSERT_EQ(run.seen.columns.size(), 4u);
        EXPECT_EQ(run.seen.columns[1].x, 2 * c.pitch);
        EXPECT_EQ(run.seen.columns[2].x, 3 * c.pitch);
        EXPECT_EQ(run.seen.columns[0].pitch, c.pinPitch);
        EXPECT_EQ(run.seen.columns[0].count, c.dots);
        // No carriage return separates the two images, so their three columns each add up to six.
        EXPECT_EQ(run.stats.widestLine, 6 * c.pitch);
        EXPECT_EQ(run.stats.wideDensity, c.code >= 32);
    }
}

// The first byte holds the top eight pins, with its highest bit uppermost, so 0x80 0x00 0x01
// becomes 0x800001.
TEST(EscpInterpreter, TwentyFourDotColumnsReadTopThirdFirst) {
    const Outcome run = interpret(prntest::bitImage(39, {0x80, 0x00, 0x01}, 1), 24);
    ASSERT_EQ(run.seen.columns.size(), 1u);
    EXPECT_EQ(run.seen.columns[0].pins, 0x800001u);
    EXPECT_EQ(run.stats.lowestDot, 23 * 6);  // the bottom pin, 23/180 inch down
}

TEST(EscpInterpreter, CommandsMoveHeadAndPaper) {
    // The columns are blank, so they move the head without adding anything to the recorded
    // columns.
    const Bytes twoColumns = prntest::bitImage(0, {0, 0}, 2);  // leaves the head at x = 24
    const struct {
        const char *name;
        int pins;
        Bytes stream;
        // A step of 1/216 inch is 5 units and one of 1/180 inch is 6, so ESC J 24 gives 120 on 9
        // pins and 144 on 24. A line feed of 1/6 inch is 180, ESC $ 10 is 10/60 inch or 120
        // across, and an 11-inch form is 11880.
        int64_t x, y;  // where the probe then lands
    } cases[] = {
        {"ESC J, 9 pins: n/216 inch, head stays", 9, cat({twoColumns, {ESC, 'J', 24}}), 24, 120},
        {"ESC J, 24 pins: n/180 inch", 24, cat({twoColumns, {ESC, 'J', 24}}), 24, 144},
        {"CR returns the head only", 9, cat({twoColumns, {0x0D}}), 0, 0},
        {"LF: 1/6 inch and the head returns", 9, cat({twoColumns, {0x0A}}), 0, 180},
        {"ESC 3, 9 pins: n/216", 9, {ESC, '3', 24, 0x0A}, 0, 120},
        {"ESC 3, 24 pins: n/180", 24, {ESC, '3', 24, 0x0A}, 0, 144},
        {"ESC A, 9 pins: n/72", 9, {ESC, 'A', 8, 0x0A}, 0, 120},
        {"ESC A, 24 pins: n/60", 24, {ESC, 'A', 8, 0x0A}, 0, 144},
        {"ESC 0: 1/8 inch", 9, {ESC, '0', 0x0A}, 0, 135},
        {"ESC 1: 7/72 inch", 9, {ESC, '1', 0x0A}, 0, 105},
        {"ESC 2 after ESC 3: 1/6 inch", 9, {ESC, '3', 1, ESC, '2', 0x0A}, 0, 180},
        {"ESC +: n/360", 24, {ESC, '+', 36, 0x0A}, 0, 108},
        {"ESC @ returns the head", 9, cat({twoColumns, {ESC, '@'}}), 0, 0},
        {"ESC @ restores 1/6 inch", 9, {ESC, '3', 1, ESC, '@', 0x0A}, 0, 180},
        {"ESC $: n/60 inch from the margin", 9, cat({twoColumns, {ESC, '$', 10, 0}}), 120, 0},
        {"FF on an untouched page ejects nothing", 9, {0x0C}, 0, 0},
        {"FF after paper moved: next page", 9, {ESC, 'J', 1, 0x0C}, 0, 11880},
        {"FF after a dot at the top: next page", 9, cat({kProbe, {0x0C}}), 0, 11880},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = interpret(cat({c.stream, kProbe}), c.pins, 11 * kYUnitsPerInch);
        // The last column is the probe. One of the streams holds a probe of its own, so there can
        // be more than one column.
        ASSERT_FALSE(run.seen.columns.empty());
        EXPECT_EQ(run.seen.columns.back().x, c.x);
        EXPECT_EQ(run.seen.columns.back().y, c.y);
        EXPECT_TRUE(run.seen.warnings.empty()) << warningsText(run.seen);
    }
}

// Each ESC J 180 is one inch, so the paper stands at 2160, exactly one form down, when the form
// feed comes. Ejecting would add 4320 to the list; instead the next move of 1/180 inch leads to
// 2166.
TEST(EscpInterpreter, FormFeedRightAtAPageBreakEjectsNothing) {
    // Two inches of paper on two-inch forms: the head is at the top of an untouched form.
    const Outcome run = interpret({ESC, 'J', 180, ESC, 'J', 180, 0x0C, ESC, 'J', 1}, 24, 2 * kYUnitsPerInch);
    EXPECT_EQ(run.seen.paper, (std::vector<int64_t>{1080, 2160, 2166}));
}

// The paper stays at 10/216 inch, which is 50 units, for both the probe and the end of the paper.
TEST(EscpInterpreter, FormFeedWithoutFormsDoesNothing) {
    const Outcome run = interpret(cat({{ESC, 'J', 10, 0x0C}, kProbe}), 9, 0);
    ASSERT_EQ(run.seen.columns.size(), 1u);
    EXPECT_EQ(run.seen.columns[0].y, 50);
    EXPECT_EQ(run.stats.paperEnd, 50);
}

// ESC J 3 gives 15 and the line feed adds 180. The carriage return and ESC J 0 do not move the
// paper, so neither is reported.
TEST(EscpInterpreter, PaperMovesAreReported) {
    const Outcome run = interpret({ESC, 'J', 3, 0x0A, 0x0D, ESC, 'J', 0}, 9);
    EXPECT_EQ(run.seen.paper, (std::vector<int64_t>{15, 195}));
}

// By default K, L, Y and Z print at pitches of 12, 6, 6 and 3. ESC ? gives a letter another
// density, and ESC @ restores the default. The pitch is read from the line's width, which counts
// the blank second column as well. Y and Z leave that column blank so that no warning about
// neighbouring dots can arise.
TEST(EscpInterpreter, ShortcutCommandsFollowTheirAssignedDensities) {
    const struct {
        const char *name;
        Bytes stream;
        int64_t pitch;
    } cases[] = {
        {"ESC K", {ESC, 'K', 2, 0, 0x80, 0x80}, 12},
        {"ESC L", {ESC, 'L', 2, 0, 0x80, 0x80}, 6},
        {"ESC Y", {ESC, 'Y', 2, 0, 0x80, 0x00}, 6},
        {"ESC Z", {ESC, 'Z', 2, 0, 0x80, 0x00}, 3},
        {"ESC ? K 4", {ESC, '?', 'K', 4, ESC, 'K', 2, 0, 0x80, 0x80}, 9},
        {"ESC ? Z 0", {ESC, '?', 'Z', 0, ESC, 'Z', 2, 0, 0x80, 0x80}, 12},
        {"ESC @ undoes ESC ?", {ESC, '?', 'K', 4, ESC, '@', ESC, 'K', 2, 0, 0x80, 0x80}, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = interpret(c.stream, 9);
        ASSERT_FALSE(run.seen.columns.empty());
        EXPECT_EQ(run.stats.widestLine, 2 * c.pitch);
        EXPECT_TRUE(run.seen.warnings.empty()) << warningsText(run.seen);
    }
}

// Skipped data often contains ESC * 0 on purpose, so that stopping early would start a false bit
// image. ESC ( G 3 0 carries 3 bytes. Two 9-dot columns take 2 bytes each, so 4 in all, and two
// columns at density 34 take 3 each, so 6, although that density is unknown. ESC C 0 11 has one
// parameter more than ESC C 66.
TEST(EscpInterpreter, SkipsWhatItDoesNotDrawByItsExactLength) {
    // Each stream is followed by the probe, which must land at the top left:
    // a skip one byte off would read the probe's bytes as something else.
    const struct {
        const char *name;
        int pins;
        Bytes stream;
        const char *warning;  // part of the one warning expected; null: none
    } cases[] = {
        {"set-up with a parameter that looks like ESC", 9, {ESC, '!', ESC, ESC, 'U', 1, ESC, 'x', 1}, nullptr},
        {"reset sequence", 9, {ESC, '@', ESC, 'U', 1, ESC, '9', ESC, 'O'}, nullptr},
        {"horizontal tabs up to NUL", 9, {ESC, 'D', 8, 16, 0}, nullptr},
        {"extended command with its data", 24, {ESC, '(', 'G', 3, 0, ESC, '*', 0}, "ESC ( (extended command)"},
        {"9-dot bit image", 9, {ESC, '^', 0, 2, 0, ESC, '*', 0, 1}, "9-dot bit image"},
        {"vertical tabs up to NUL", 9, {ESC, 'B', 5, 10, 0}, "vertical tabs"},
        {"page length in inches", 9, {ESC, 'C', 0, 11}, "page length"},
        {"page length in lines", 9, {ESC, 'C', 66}, "page length"},
        {"reverse feed", 9, {ESC, 'j', 10}, "reverse paper feed"},
        {"unknown command: only ESC and its letter", 9, {ESC, 'z'}, "unknown command ESC z"},
        {"unknown density, 8-dot family", 9, {ESC, '*', 9, 2, 0, ESC, '*'}, "unknown bit-image density 9"},
        {"unknown density, 24-dot family", 24, {ESC, '*', 34, 2, 0, 1, 2, 3, ESC, '*', 0}, "density 34"},
        {"24-dot density on 9 pins", 9, {ESC, '*', 39, 1, 0, ESC, '*', 0}, "needs a 24-pin printer"},
        {"9-pin density on 24 pins", 24, {ESC, '*', 5, 1, 0, ESC}, "needs a 9-pin printer"},
        {"text", 9, {'H', 'i', 0x0D}, "text, which is not drawn"},
        {"vertical tab", 9, {0x0B}, "VT"},
        {"empty bit-image line", 9, {ESC, '*', 0, 0, 0}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = interpret(cat({c.stream, kProbe}), c.pins);
        // Exactly one column, the probe: nothing from the skipped data may be drawn.
        ASSERT_EQ(run.seen.columns.size(), 1u);
        EXPECT_EQ(run.seen.columns[0].x, 0);
        EXPECT_EQ(run.seen.columns[0].y, 0);
        EXPECT_EQ(run.truncation, "");
        if (c.warning) {
            ASSERT_EQ(run.seen.warnings.size(), 1u) << warningsText(run.seen);
            EXPECT_NE(run.seen.warnings[0].find(c.warning), std::string::npos) << run.seen.warnings[0];
        } else {
            EXPECT_TRUE(run.seen.warnings.empty()) << warningsText(run.seen);
        }
    }
}

// Repeats are told apart by the kind of warning and, for unknown commands, by the letter. The
// second ESC z at byte 5 and the text at byte 4 add nothing, while ESC y at byte 7 is new.
TEST(EscpInterpreter, EachWarningIsToldOnceWhereItFirstHappened) {
    const Outcome run = interpret({'a', 'b', ESC, 'z', 'c', ESC, 'z', ESC, 'y'}, 9);
    EXPECT_EQ(run.seen.warnings, (std::vector<std::string>{"byte 0: the stream holds text, which is not drawn",
                                                           "byte 2: unknown command ESC z skipped",
                                                           "byte 7: unknown command ESC y skipped"}));
}

// Each column is three bytes. The first image fires the top pin in columns 0 and 2, the second in
// columns 1 and 2. Only the second has dots side by side, and the warning does not remove them.
TEST(EscpInterpreter, WarnsOfNeighbouringDotsAtDensitiesThatCannotPrintThem) {
    const Outcome apart = interpret(prntest::bitImage(40, {0x80, 0, 0, 0, 0, 0, 0x80, 0, 0}, 3), 24);
    EXPECT_TRUE(apart.seen.warnings.empty()) << warningsText(apart.seen);
    const Outcome together = interpret(prntest::bitImage(40, {0, 0, 0, 0x80, 0, 0, 0x80, 0, 0}, 3), 24);
    ASSERT_EQ(together.seen.warnings.size(), 1u);
    EXPECT_NE(together.seen.warnings[0].find("density 40"), std::string::npos);
    EXPECT_EQ(together.seen.columns.size(), 2u);  // still drawn as sent
}

// The offset is that of the ESC byte, so a carriage return in front makes it 1. Two bytes of a
// three-byte column count as no column at all, while columns already complete are still drawn. ESC
// C 0 is unfinished because the 0 announces another parameter.
TEST(EscpInterpreter, StreamsEndingInsideACommand) {
    const struct {
        Bytes stream;
        const char *message;
        size_t columns;  // complete columns still drawn
    } cases[] = {
        {{ESC}, "the stream ends inside an ESC sequence begun at byte 0", 0},
        {{0x0D, ESC, '*', 0}, "the stream ends inside ESC * begun at byte 1", 0},
        {{ESC, '*', 0, 3, 0, 0x80, 0x01}, "the stream ends inside ESC * begun at byte 0, after 2 of 3 columns", 2},
        {{ESC, '*', 39, 1, 0, 0x80, 0x00}, "after 0 of 1 columns", 0},
        {{ESC, '(', 'G', 5, 0, 1}, "the stream ends inside ESC ( begun at byte 0", 0},
        {{ESC, 'D', 8}, "the stream ends inside ESC D", 0},
        {{ESC, 'C', 0}, "the stream ends inside ESC C", 0},
    };
    for (const auto &c : cases) {
        const Outcome run = interpret(c.stream, 24);
        EXPECT_NE(run.truncation.find(c.message), std::string::npos) << run.truncation;
        EXPECT_EQ(run.seen.columns.size(), c.columns) << c.message;
    }
    // The same command with its data complete leaves no message.
    EXPECT_EQ(interpret(kProbe, 9).truncation, "");
}

// 65535/60 inch is over 1092 inches, far beyond the 100 inches named in the warning. No line is
// counted, because nothing was printed.
TEST(EscpInterpreter, DotsPastTheCarriageAreDroppedAndPositionsStayBounded) {
    // 65535/60 inch to the right is past the carriage: nothing prints there.
    Outcome run = interpret(cat({{ESC, '$', 0xFF, 0xFF}, kProbe}), 9);
    EXPECT_TRUE(run.seen.columns.empty());
    ASSERT_EQ(run.seen.warnings.size(), 1u);
    EXPECT_NE(run.seen.warnings[0].find("100 inches"), std::string::npos);
    EXPECT_EQ(run.stats.bitImageLines, 0);

    // Long lines without a carriage return run into the carriage's end, not past it.
    Bytes wide = prntest::bitImage(0, Bytes(65535, 0x01), 65535);
    run = interpret(cat({wide, wide}), 9);
    ASSERT_FALSE(run.seen.columns.empty());
    EXPECT_LT(run.seen.columns.back().x, kMaxLineX);
    // One image alone would advance 65535 x 12 = 786420 units. The head stops at the limit
    // instead, and the many dropped columns share one warning.
    EXPECT_EQ(run.stats.widestLine, kMaxLineX);
    EXPECT_EQ(run.seen.warnings.size(), 1u);
}

// The grid is the largest step that divides the positions in use. Rows are 15 units apart and the
// second line lies 5 lower, so the vertical grid is 5, while the column pitch of 6 stands.
TEST(EscpInterpreter, GridsOfTheLinesUsed) {
    // 120 dpi lines, one of them a fine 1/216 inch below the other.
    const Bytes stream = cat({prntest::bitImage(1, {0x80}, 1), {0x0D, ESC, 'J', 1}, prntest::bitImage(1, {0x80}, 1)});
    const Outcome run = interpret(stream, 9);
    EXPECT_EQ(run.stats.xGrid, 6);
    EXPECT_EQ(run.stats.yGrid, 5);
    EXPECT_EQ(run.stats.bitImageLines, 2);

    // A line that starts at an odd place makes the grid finer.
    const Outcome offset = interpret(cat({{ESC, '$', 1, 0}, prntest::bitImage(38, {0x80, 0, 0}, 1)}), 24);
    // ESC $ 1 starts the line at 12 and density 38 has a pitch of 8; the largest step dividing
    // both is 4.
    EXPECT_EQ(offset.stats.xGrid, 4);
    EXPECT_EQ(offset.stats.yGrid, 6);
}

TEST(EscpInterpreter, SurvivesArbitraryBytes) {
    // Random streams biased toward command bytes: under the sanitizers this
    // catches any read or arithmetic that leaves its bounds.
    const uint8_t alphabet[] = {ESC, '*', 'K', 'L', 'Y', 'Z', '?', 'J', '3', 'A', '$', '(', '^', 'C', 'D', 'B', 'b',
                                '@', 0x0A, 0x0C, 0x0D, 0, 1, 2, 39, 40, 0xFF, 0x80, 'z'};
    // A fixed seed gives the same streams on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 50; ++round) {
        Bytes stream(4096);
        for (uint8_t &b : stream) {
            seed = seed * 1103515245u + 12345u;
            // Three times out of four the byte comes from the command alphabet, otherwise it can
            // have any value. Purely random bytes would seldom form a command with its parameters.
            b = (seed >> 16) % 4 ? alphabet[(seed >> 8) % sizeof alphabet] : static_cast<uint8_t>(seed >> 20);
        }
        for (int pins : {9, 24}) {
            // Odd rounds run without forms and even ones with one-inch forms, so form feeds are
            // tried both ways.
            const Outcome run = interpret(stream, pins, round % 2 ? 0 : kYUnitsPerInch);
            for (const auto &col : run.seen.columns) {
                ASSERT_GE(col.x, 0);
                ASSERT_LT(col.x, kMaxLineX);
                // A column without dots is never handed to the sink, whatever the stream holds.
                ASSERT_NE(col.pins, 0u);
            }
            // The paper may stop exactly at its limit, whereas a dot has to lie before the end of
            // the carriage.
            ASSERT_LE(run.stats.paperEnd, kMaxPaperY);
        }
    }
}

}  // namespace
