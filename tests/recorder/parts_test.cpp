// The recorder's parts in-process: units, fields, stamps, automatic ranges,
// time labels and the settings record with its messages.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auto_range.h"
#include "calendar.h"
#include "fields.h"
#include "stamps.h"
#include "layout.h"
#include "line_source.h"
#include "png_output.h"
#include "settings.h"
#include "units.h"

using namespace recorder;

// Each text is parsed by the function under test and compared in one base unit: inches for
// lengths, inches per second for speeds. So 203.2mm is 203.2 / 25.4 = 8, and 1in/min is 1/60. A
// length without a unit counts as inches.
TEST(Units, LengthsAndSpeedsInTheirUnits) {
    // Serves both tables. For a speed the field inches holds inches per second.
    struct Case {
        const char *text;
        double inches;
    };
    constexpr Case kLengths[] = {{"8in", 8}, {"8", 8}, {"203.2mm", 8}, {"20.32cm", 8}, {"8 in", 8}};
    // A refused text becomes -1, which is no expected value, so a failed parse shows up as a wrong
    // number with its text beside it.
    for (const Case &c : kLengths) EXPECT_NEAR(parseLength(c.text).value_or(-1), c.inches, 1e-9) << c.text;
    constexpr Case kSpeeds[] = {{"25.4mm/s", 1},         {"1in/min", 1.0 / 60}, {"2.54cm/h", 1.0 / 3600},
                                {"60in/min", 1},          {"1in/d", 1.0 / 86400}, {"25.4mm/day", 1.0 / 86400}};
    // The tolerance is tighter than for lengths because the values are small: 1in/d is about
    // 1.16e-5 inches per second.
    for (const Case &c : kSpeeds) EXPECT_NEAR(parseSpeed(c.text).value_or(-1), c.inches, 1e-12) << c.text;
    // Refused are an empty text, a unit without a number, negative and zero lengths, an unknown
    // unit, what is not finite, and 1e999, which is too large for a double.
    for (const char *bad : {"", "in", "-3in", "0mm", "8ft", "nan", "inf in", "1e999mm"})
        EXPECT_FALSE(parseLength(bad)) << bad;
    // A speed needs a number, a length unit and a known time unit after the slash. "25mm" alone is
    // a length, and zero or negative speeds are refused like such lengths.
    for (const char *bad : {"25mm", "25mm/week", "/s", "0mm/s", "-1in/s", "25 mm per s"})
        EXPECT_FALSE(parseSpeed(bad)) << bad;
}

namespace {

// Numbers of a fixed seed for the randomized tests, and runs of digits from them.
struct Lcg {
    // The whole state. Two generators with the same seed give the same run of numbers, so a
    // failing line comes back on the next run.
    unsigned seed;
    // Steps the seed, with unsigned arithmetic wrapping as the generator needs, and returns a
    // number from 0 to n - 1. The lowest eight bits are dropped since the low bits of such a
    // generator repeat after few steps. n must not be 0.
    unsigned operator()(unsigned n) { return (seed = seed * 1103515245u + 12345u, (seed >> 8) % n); }
    // Draws each digit by itself, so leading zeros occur, and n = 0 gives an empty string. The
    // tests use that for numbers such as ".5" or "5.".
    std::string digits(unsigned n) {
        std::string d;
        for (unsigned i = 0; i < n; ++i) d += static_cast<char>('0' + (*this)(10));
        return d;
    }
};

}  // namespace

// Each line goes through detection and then through splitting with the expected separator, so a
// wrong guess in the first does not disturb the check of the second.
TEST(Fields, SeparatorsAreDetectedAndFieldsTrimmedAndUnquoted) {
    // One line, the separator that should be found in it, and the fields that should come out
    // after trimming and unquoting. Empty fields between separators and after the last one count,
    // except where blanks separate: there a run of blanks is one separator.
    struct Case {
        const char *line;
        char separator;
        std::vector<std::string> fields;
    };
    const Case kCases[] = {
        {"1,2,3", ',', {"1", "2", "3"}},
        {"1, 2 ,3\r", ',', {"1", "2", "3"}},
        {"1;2,5;3", ';', {"1", "2,5", "3"}},
        {"1\t2\t\t3", '\t', {"1", "2", "", "3"}},
        {"  1   2 \t3  ", ' ', {"1", "2", "3"}},
        {"1\tTank A\t3", '\t', {"1", "Tank A", "3"}},
        {"1,,3,", ',', {"1", "", "3", ""}},
        // RFC 4180: quoted fields, doubled quotes, separators inside quotes.
        {"\"YEAR\",\"SUNACTIVITY\"", ',', {"YEAR", "SUNACTIVITY"}},
        {"\"a, b\",\"say \"\"hi\"\"\",3", ',', {"a, b", "say \"hi\"", "3"}},
        {"\"x;y\";2", ';', {"x;y", "2"}},
        {"\"open", ' ', {"open"}},
    };
    // One splitter and one vector serve every case, so whatever they hold from an earlier line
    // must not show in the next.
    FieldSplitter splitter;
    std::vector<std::string_view> fields;
    for (const Case &c : kCases) {
        EXPECT_EQ(detectSeparator(c.line), c.separator) << c.line;
        splitter.split(c.line, c.separator, &fields);
        // The fields are views, so they are copied into strings for the comparison before the next
        // split.
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields) << c.line;
    }
    // Commas that are decimal marks never separate.
    EXPECT_EQ(detectSeparator("21,3 40,1", Decimal::kComma), ' ');
}

// Each text is parsed under a stated decimal mark, and its status checked first. The value is
// checked only where the status gives it a meaning.
TEST(Fields, NumbersMissingValuesAndTheirLimits) {
    // The value column counts only for kOk rows; elsewhere its 0 is a filler.
    struct Case {
        const char *text;
        Decimal decimal;
        NumberStatus status;
        double value;
    };
    // Under kEither a comma or a point may be the mark, but not both in one number: "21,3" and
    // "21.3" are read, "1.234,5" is not a number.
    constexpr Decimal P = Decimal::kPoint, C = Decimal::kComma, E = Decimal::kEither;
    constexpr Case kCases[] = {
        {"1.5", P, NumberStatus::kOk, 1.5},
        {"+2", P, NumberStatus::kOk, 2},
        {"-3e-3", P, NumberStatus::kOk, -3e-3},
        {"abc", P, NumberStatus::kNotNumber, 0},
        {"1.5x", P, NumberStatus::kNotNumber, 0},
        {"1 2", P, NumberStatus::kNotNumber, 0},
        {"++1", P, NumberStatus::kNotNumber, 0},
        {"+-1", P, NumberStatus::kNotNumber, 0},
        {"true", P, NumberStatus::kOk, 1},
        {"FALSE", P, NumberStatus::kOk, 0},
        {"-inf", P, NumberStatus::kInfinite, 0},
        {"1e999", P, NumberStatus::kOutOfRange, 0},
        {"-12.5e400", P, NumberStatus::kOutOfRange, 0},
        // Too small for a double is 0, or the nearest subnormal.
        {"1e-400", P, NumberStatus::kOk, 0},
        {"-0.0001e-320", P, NumberStatus::kOk, -0.0},
        {"4e-320", P, NumberStatus::kOk, 4e-320},
        {"1e-99999999999999999999", P, NumberStatus::kOk, 0},
        // Missing values.
        {"", P, NumberStatus::kMissing, 0},
        {"NaN", P, NumberStatus::kMissing, 0},
        {"nan", P, NumberStatus::kMissing, 0},
        {"NA", P, NumberStatus::kMissing, 0},
        {"-", P, NumberStatus::kMissing, 0},
        {"null", P, NumberStatus::kMissing, 0},
        // Decimal commas.
        {"21,3", C, NumberStatus::kOk, 21.3},
        {"21,3", E, NumberStatus::kOk, 21.3},
        {"21.3", E, NumberStatus::kOk, 21.3},
        {"21,3", P, NumberStatus::kNotNumber, 0},
        {"21.3", C, NumberStatus::kNotNumber, 0},
        {"-1,5e3", C, NumberStatus::kOk, -1500},
        {"1.234,5", E, NumberStatus::kNotNumber, 0},
    };
    for (const Case &c : kCases) {
        double v = 0;
        EXPECT_EQ(parseNumber(c.text, &v, c.decimal), c.status) << c.text;
        if (c.status == NumberStatus::kOk) {
            EXPECT_EQ(v, c.value) << c.text;
            // Equality alone would take 0.0 for -0.0. The sign is compared too, so that
            // "-0.0001e-320", too small for a double, still comes out as minus zero.
            EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
        }
        // A missing value is reported by its status and also written as NaN, which replaces the 0
        // that v started with.
        if (c.status == NumberStatus::kMissing) {
            EXPECT_TRUE(std::isnan(v)) << c.text;
        }
    }
}

// Two hundred thousand random decimals are read by parseNumber and by std::from_chars, and the
// doubles must agree in every bit. A shortcut that rounds differently in the last place fails
// here.
TEST(Fields, NumbersAreReadAsFromCharsReadsThem) {
    // Decimals of every length, sign and place of the point, and forms that take the slow path.
    unsigned seed = 12345;
    // Returns 24 bits of the stepped seed. The callers reduce them with a remainder.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffffff; };
    for (int i = 0; i < 200000; ++i) {
        std::string text = next() % 3 == 0 ? "-" : "";
        // One to nineteen digits, which goes past what a double can hold exactly, so correct
        // rounding is tested too.
        const int digits = 1 + static_cast<int>(next() % 19);
        // The place of the point runs from 0 to digits + 1. The two highest values are never
        // reached by the loop and give a number without a point: with three digits, 0 gives
        // ".123", 2 gives "12.3", and 3 or 4 give "123".
        const int point = static_cast<int>(next() % (digits + 2));
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + next() % 10);
        }
        // One number in ten gets an exponent from -20 to 19.
        if (next() % 10 == 0) text += "e" + std::to_string(static_cast<int>(next() % 40) - 20);
        double expected = 0, got = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
        // Makes sure from_chars took the whole text; a reference value read from part of it would
        // prove nothing.
        ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(parseNumber(text, &got), NumberStatus::kOk) << text;
        // Compares the bytes, not the values, so that the sign of zero and the last bit count. The
        // first mismatch ends the test.
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << ": " << got << " vs " << expected;
    }
    double v = 0;
    for (const char *bad : {".", "-.", "1..2", "1.2.3", "--1", "1-"})
        EXPECT_EQ(parseNumber(bad, &v), NumberStatus::kNotNumber) << bad;
}

// The plain path, split and then parseNumber on each field, serves as the reference. The single
// pass has to give the same field count, the same values bit for bit, and the same bad fields in
// the same order.
TEST(Fields, TheSinglePassGivesWhatSplittingAndParsingGive) {
    // Random lines of numbers, missing values, words, blanks and odd forms
    // through the single pass and through the plain splitter and parser.
    Lcg next{777};
    static const char *const kPieces[] = {"", "NaN", "-", "NA", "abc", "1e-400", "1e999", "-inf", "+7",
                                          "2.", ".5", "12345678901234567", "0.000001", " 3 ", "1,5", "TRUE"};
    FieldSplitter splitter;
    std::vector<std::string_view> fields;
    // One result record is used for all the lines, so anything left in it from one line meets a
    // next line with another separator and another number of fields.
    DelimitedLine out;
    for (int i = 0; i < 20000; ++i) {
        const char separator = ",;\t "[next(4)];
        // Where the comma separates, only the point can be the mark. With the other separators
        // either may be, so the piece "1,5" is a number there.
        const Decimal decimal = separator == ',' ? Decimal::kPoint : Decimal::kEither;
        std::string line;
        const unsigned count = 1 + next(9);
        for (unsigned f = 0; f < count; ++f) {
            // Runs of one to three blanks have to act as one separator; the other separators are
            // written singly, so two in a row enclose an empty field.
            if (f) line += separator == ' ' ? std::string(1 + next(3), ' ') : std::string(1, separator);
            if (next(3) == 0) {
                line += kPieces[next(std::size(kPieces))];
            } else {
                // Whole numbers from -100000 to 99999, half of them with a fraction of up to three
                // digits.
                line += std::to_string(static_cast<int>(next(200000)) - 100000);
                if (next(2)) line += "." + std::to_string(next(1000));
            }
        }
        // Where blanks separate, a line that is empty or all blanks is left out. One arises when
        // all the pieces drawn are the empty one.
        if (separator == ' ' && line.find_first_not_of(' ') == std::string::npos) continue;
        // With commas separating, the piece "1,5" would be two fields and the line would no longer
        // have the drawn number of them. The search also drops lines where a number ending in 1 is
        // followed by one starting with 5, which only costs a few samples.
        if (separator == ',' && line.find("1,5") != std::string::npos) continue;
        std::vector<int32_t> roles;
        // A role is the slot that the field's value goes to, and negative roles have no slot.
        // There is one role more than fields drawn, so each line also runs with a role for which
        // it has no field.
        for (unsigned f = 0; f < count + 1; ++f) roles.push_back(next(4) == 0 ? kIgnoredField : static_cast<int32_t>(f));
        // The two start differently on purpose. A field that is missing or bad stays NaN in plain,
        // while fast starts at -1 and matches only if the pass itself writes NaN there.
        std::vector<double> fast(roles.size(), -1), plain(roles.size(), std::nan(""));
        ASSERT_TRUE(parseDelimited(line, separator, decimal, roles, fast.data(), &out)) << line;
        splitter.split(line, separator, &fields);
        ASSERT_EQ(out.fields, fields.size()) << "[" << line << "]";
        // Counts the bad fields met so far, and so is the index of the next entry expected in
        // out.bad.
        size_t bad = 0;
        for (size_t f = 0; f < fields.size() && f < roles.size(); ++f) {
            // An ignored field is not parsed here, so a word in it must not appear among the bad
            // fields of the pass either; the count after the loop would differ.
            if (roles[f] < 0) continue;
            double v = 0;
            const NumberStatus n = parseNumber(fields[f], &v, decimal);
            if (n == NumberStatus::kOk) plain[static_cast<size_t>(roles[f])] = v;
            // A missing value is not an error: it leaves NaN in its slot and no entry among the
            // bad fields.
            if (n != NumberStatus::kOk && n != NumberStatus::kMissing) {
                // Checked before indexing, since the pass may have reported fewer bad fields than
                // the plain path found.
                ASSERT_LT(bad, out.bad.size()) << line;
                EXPECT_EQ(out.bad[bad].status, n) << line;
                EXPECT_EQ(out.bad[bad].text, fields[f]) << line;
                ++bad;
            }
        }
        // Catches the opposite case, bad fields reported by the pass that the plain path took
        // without complaint.
        EXPECT_EQ(bad, out.bad.size()) << line;
        for (size_t f = 0; f < fields.size() && f < roles.size(); ++f) {
            if (roles[f] < 0) continue;
            const size_t slot = static_cast<size_t>(roles[f]);
            // NaNs are compared only as being NaN, since their bits may differ. All other values
            // must match byte for byte.
            if (std::isnan(plain[slot]))
                EXPECT_TRUE(std::isnan(fast[slot])) << line << " field " << f;
            else
                EXPECT_EQ(std::memcmp(&fast[slot], &plain[slot], sizeof(double)), 0)
                    << line << " field " << f << ": " << fast[slot] << " vs " << plain[slot];
        }
    }
}

// Whether the single pass gives `text` (copied to the very end of an
// allocation of its own size, so that a read past it is caught under the
// address sanitizer) as splitting and parseNumber do: the fields, the values,
// the bad fields and the text field, all texts views into the line.
void expectAsSplitAndParsed(const std::string &text, char separator, Decimal decimal,
                            const std::vector<int32_t> &roles, DelimitedLine *out) {
    // The string's own buffer would not do, as it has a terminating zero after the text. An array
    // of exactly the text's size has nothing behind it.
    const std::unique_ptr<char[]> bytes(new char[text.size()]);
    std::memcpy(bytes.get(), text.data(), text.size());
    const std::string_view line(bytes.get(), text.size());
    // Whether a text handed out lies wholly within the line. An empty view passes wherever it
    // points, since it refers to no bytes.
    const auto inLine = [&](std::string_view v) {
        return v.empty() || (v.data() >= line.data() && v.data() + v.size() <= line.data() + line.size());
    };
    FieldSplitter splitter;
    std::vector<std::string_view> fields;
    std::vector<double> fast(roles.size(), -1), plainValues(roles.size(), std::nan(""));
    // A failed ASSERT leaves only this function, so callers look at HasFatalFailure() to stop
    // their own loops.
    ASSERT_TRUE(parseDelimited(line, separator, decimal, roles, fast.data(), out)) << text;
    splitter.split(line, separator, &fields);
    ASSERT_EQ(out->fields, fields.size()) << "[" << text << "]";
    size_t bad = 0;
    std::string_view expectedText;
    for (size_t f = 0; f < fields.size() && f < roles.size(); ++f) {
        // The text role is taken before the negative roles are skipped. If a line has several text
        // fields, the last one is the one expected.
        if (roles[f] == kTextField) expectedText = fields[f];
        if (roles[f] < 0) continue;
        double v = 0;
        const NumberStatus n = parseNumber(fields[f], &v, decimal);
        if (n == NumberStatus::kOk) plainValues[static_cast<size_t>(roles[f])] = v;
        if (n != NumberStatus::kOk && n != NumberStatus::kMissing) {
            ASSERT_LT(bad, out->bad.size()) << text;
            EXPECT_EQ(out->bad[bad].status, n) << text;
            EXPECT_EQ(out->bad[bad].text, fields[f]) << text;
            EXPECT_TRUE(inLine(out->bad[bad].text)) << text;
            ++bad;
        }
    }
    EXPECT_EQ(bad, out->bad.size()) << text;
    // Without a text field the expected text is empty. As callers reuse the same record from line
    // to line, this also shows that no text of an earlier line stays behind.
    EXPECT_EQ(out->text, expectedText) << text;
    EXPECT_TRUE(inLine(out->text)) << text;
    for (size_t f = 0; f < fields.size() && f < roles.size(); ++f) {
        if (roles[f] < 0) continue;
        const size_t slot = static_cast<size_t>(roles[f]);
        if (std::isnan(plainValues[slot]))
            ASSERT_TRUE(std::isnan(fast[slot])) << text << " field " << f;
        else
            ASSERT_EQ(std::memcmp(&fast[slot], &plainValues[slot], sizeof(double)), 0)
                << text << " field " << f << ": " << fast[slot] << " vs " << plainValues[slot];
    }
}

TEST(Fields, TheSinglePassMatchesThePlainPathOnEveryFormOfField) {
    // Random lines through the single pass and through splitting and
    // parseNumber: signs, digit runs either side of the mark of up to eighteen
    // digits (past the fifteen the pass converts itself), decimal commas,
    // exponents, blanks, missing values, words, and lines of plain numbers
    // only, some of many fields. Each line sits at the very end of an
    // allocation of its own size, so that a read past it is caught under the
    // address sanitizer; the texts the pass hands out must be views into it.
    Lcg next{4242};
    static const char *const kOdd[] = {"",    "NA",  "NaN",   "-",      "null", "abc", "TRUE", "-inf", "1e999",
                                       "1e-400", "+", ".",    "-.",     "1..2", "--1", "+-1",  "1-",   "0x10",
                                       "1.5e3", "-2E-2", "+7", "12345678901234567890", "1.2.3"};
    DelimitedLine out;
    for (int i = 0; i < 60000; ++i) {
        const char separator = ",;\t "[next(4)];
        // With a comma as separator and either mark allowed, a number drawn with a decimal comma
        // is cut in two. Such a line can have more fields than roles, and both paths must cut and
        // count it alike.
        const Decimal decimal = separator == ',' ? (next(2) ? Decimal::kPoint : Decimal::kEither)
                                                 : std::array{Decimal::kPoint, Decimal::kComma, Decimal::kEither}[next(3)];
        // The mark is drawn once per line, so all the numbers made for a line use the same one.
        const char mark = decimal == Decimal::kComma || (decimal == Decimal::kEither && next(2)) ? ',' : '.';
        const bool plain = next(2) == 0;  // numbers only, as most lines of data are
        // Mostly one to nine fields; one line in four has up to twenty-four.
        const unsigned count = 1 + (next(4) == 0 ? next(24) : next(9));
        std::string text;
        for (unsigned f = 0; f < count; ++f) {
            if (f) text += separator == ' ' ? std::string(1 + next(2), ' ') : std::string(1, separator);
            std::string field;
            if (!plain && next(6) == 0) {
                field = kOdd[next(std::size(kOdd))];
            } else {
                if (next(3) == 0) field += '-';
                // Usually up to eight digits on a side, and one time in four up to eighteen, so
                // short and long runs meet in every combination.
                const unsigned before = next(4) == 0 ? next(19) : next(9), after = next(4) == 0 ? next(19) : next(9);
                field += next.digits(before);
                // A mark may stand without digits after it, as in "12.". With none before it
                // either the field is a mark alone, which both paths must refuse in the same way.
                if (after || next(3) == 0) field += mark + next.digits(after);
                // No digits and no mark would leave an empty field or a lone minus, which mean a
                // missing value. Such a field gets one to three digits instead.
                if (field.empty() || field == "-") field += next.digits(1 + next(3));
                if (!plain && next(10) == 0) field += "e" + std::to_string(static_cast<int>(next(60)) - 30);
            }
            // Between blanks an empty field would vanish into the run of separators, so a missing
            // value is written as NA.
            if (separator == ' ' && field.empty()) field = "NA";
            if (!plain && separator != ' ' && next(6) == 0) field = std::string(1 + next(2), ' ') + field;
            // Blanks after a field must be trimmed. Where tabs separate only a space is added,
            // because a tab would start a new field.
            if (!plain && separator != ' ' && next(6) == 0) field += separator == '\t' ? " " : " \t";
            text += field;
        }
        if (separator == ' ' && text.find_first_not_of(' ') == std::string::npos) continue;
        std::vector<int32_t> roles;
        for (unsigned f = 0; f < count + 1; ++f)
            roles.push_back(next(5) == 0 ? kIgnoredField : next(40) == 0 ? kTextField : static_cast<int32_t>(f));
        expectAsSplitAndParsed(text, separator, decimal, roles, &out);
        if (HasFatalFailure()) return;
    }
}

// Each run fixes a form for every column and then sends 200 lines through one DelimitedLine, so
// what the pass has learned from earlier lines is in use while each result is compared with the
// plain path.
TEST(Fields, TheSinglePassReadsColumnsOfSteadyFormAsThePlainPathDoes) {
    // Logger lines: each column keeps its form (digits either side of its
    // mark) while its values and signs change, as the pass reads them by the
    // form of the line before; now and then a field of another form, a
    // missing or odd value, a blank or a line cut short.
    Lcg next{99};
    static const char *const kOdd[] = {"", "NaN", "-", "+5", "1e3", "1.2.3", "abc", " 7", "12345678", "-.5", "5."};
    // The comparisons alone would also pass if the quick way by form were never taken. This count,
    // checked at the end, shows that it was.
    size_t steady = 0;  // columns the pass was reading by their form at the end of a run
    for (int run = 0; run < 300; ++run) {
        const char separator = ",;\t"[next(3)];
        const Decimal decimal = separator == ',' ? Decimal::kPoint
                                                 : std::array{Decimal::kPoint, Decimal::kComma, Decimal::kEither}[next(3)];
        const char mark = decimal == Decimal::kComma || (decimal == Decimal::kEither && next(2)) ? ',' : '.';
        const unsigned columns = 1 + next(12);
        std::vector<std::pair<unsigned, unsigned>> forms;  // digits before and after the mark (none: no mark)
        // Up to five digits before the mark. After it also up to five, or the value 9, which here
        // means a whole number without a mark.
        for (unsigned c = 0; c < columns; ++c) forms.emplace_back(next(6), next(4) == 0 ? 9 : next(6));
        std::vector<int32_t> roles;
        for (unsigned c = 0; c < columns + 1; ++c) roles.push_back(next(6) == 0 ? kIgnoredField : static_cast<int32_t>(c));
        // Lives for one run only. The shapes it keeps belong to that run's columns, and the next
        // run draws other columns and forms.
        DelimitedLine out;
        for (int i = 0; i < 200; ++i) {
            std::string text;
            // One line in thirty has from one to all of its columns, which is how a line cut short
            // looks.
            const unsigned count = next(30) == 0 ? 1 + next(columns) : columns;
            for (unsigned c = 0; c < count; ++c) {
                if (c) text += separator;
                if (next(25) == 0) {
                    text += kOdd[next(std::size(kOdd))];
                    continue;
                }
                // A copy, so that the other form drawn below holds for this one field and the
                // column keeps its own.
                auto [before, after] = forms[c];
                if (next(40) == 0) before = next(8), after = next(8);  // another form, once
                if (next(2)) text += '-';
                // A column with no digits before the mark and no mark would be empty, so it gets
                // one digit.
                text += next.digits(before == 0 && after == 9 ? 1 : before);
                if (after != 9) text += mark + next.digits(after);
            }
            expectAsSplitAndParsed(text, separator, decimal, roles, &out);
            if (HasFatalFailure()) return;
        }
        // Adds one for each column whose shape has a length and a score that is not negative after
        // the run's last line.
        for (const FieldShape &shape : out.shapes) steady += shape.length > 0 && shape.score >= 0;
    }
    // The runs draw 1 to 12 columns, about 1950 in all. More than 300 must still be read by their
    // form at the end, odd fields and short lines notwithstanding.
    EXPECT_GT(steady, 300u);
}

// The reference here is from_chars itself, not the splitter and parseNumber, so an error that
// those share with the pass would show.
TEST(Fields, TheSinglePassReadsDecimalsAsFromCharsReadsThem) {
    // Lines of plain decimals with runs of up to ten digits on either side of
    // the mark, some of them empty, with and without a sign, in fields of every
    // place in a line and at its end, and with commas for marks: each value is
    // the double from_chars gives (the pass calls it only past fifteen digits).
    Lcg next{2027};
    DelimitedLine out;
    for (int i = 0; i < 50000; ++i) {
        // A quarter of the lines use decimal commas. The comma is then left out of the separators,
        // so no number is cut.
        const bool commas = next(4) == 0;
        const char separator = commas ? ";\t "[next(3)] : ",;\t "[next(4)];
        const Decimal decimal = commas ? Decimal::kComma : separator == ',' ? Decimal::kPoint : Decimal::kEither;
        const unsigned count = 1 + next(8);
        std::string line;
        std::vector<std::string> texts;  // each field as from_chars reads it
        for (unsigned f = 0; f < count; ++f) {
            std::string whole = next.digits(next(11)), part = next.digits(next(11));
            // At least one digit must stand somewhere, as a lone mark or sign is no number.
            if (whole.empty() && part.empty()) whole = next.digits(1);
            // The mark is needed before a fraction. Without one it is written one time in three,
            // which gives forms such as "12.".
            const bool mark = !part.empty() || next(3) == 0;
            const std::string sign = next(3) == 0 ? "-" : "";
            if (f) line += separator;
            line += sign + whole + (mark ? (commas ? "," : ".") : "") + part;
            // The same number with a point, since from_chars knows no decimal comma: "-12,5" in
            // the line is "-12.5" here.
            texts.push_back(sign + whole + (mark ? "." : "") + part);
        }
        std::vector<int32_t> roles;
        for (unsigned f = 0; f < count; ++f) roles.push_back(static_cast<int32_t>(f));
        std::vector<double> values(count, -1);
        ASSERT_TRUE(parseDelimited(line, separator, decimal, roles, values.data(), &out)) << line;
        ASSERT_EQ(out.fields, count) << line;
        // Every field made here is a number, so one reported as bad is an error of the pass.
        ASSERT_TRUE(out.bad.empty()) << line;
        for (unsigned f = 0; f < count; ++f) {
            const std::string &text = texts[f];
            double expected = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
            ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
            ASSERT_EQ(std::memcmp(&values[f], &expected, sizeof expected), 0)
                << line << " field " << f << ": " << values[f] << " vs " << expected;
        }
    }
}

namespace {

// Every line of `source` (a line too long as "(too long)") until its end.
std::vector<std::string> linesOf(LineSource *source) {
    std::vector<std::string> got;
    std::string_view line;
    // The loop ends only on kEnd or kError. kIdle means that no line came this time, and the
    // source is asked again.
    for (LineSource::Status status; (status = source->next(&line, 5.0)) != LineSource::Status::kEnd;) {
        EXPECT_NE(status, LineSource::Status::kError);
        // Leaves the loop, as a source that goes on reporting an error would keep it running for
        // ever.
        if (status == LineSource::Status::kError) break;
        if (status == LineSource::Status::kIdle) continue;
        // The line is a view, so it is copied before the source is asked again. For a line too
        // long the view is not looked at.
        got.push_back(status == LineSource::Status::kTooLong ? std::string("(too long)") : std::string(line));
    }
    return got;
}

// Compares line by line over the common length before it compares the counts. A line lost in the
// middle is then reported where the texts first differ and not just as a wrong total.
void expectLines(const std::vector<std::string> &got, const std::vector<std::string> &expected, const char *from) {
    for (size_t i = 0; i < got.size() && i < expected.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << from << ", line " << i << " of " << got.size() << " and " << expected.size();
    ASSERT_EQ(got.size(), expected.size()) << from;
}

}  // namespace

TEST(LineSourceTest, CutsLinesAtEveryEndingAcrossReads) {
    // Lines ended by LF, CR LF or a CR alone, and a last line without an
    // end: from a file, also lines running across several reads and one
    // longer than a line may be; from a pipe written in pieces of every size
    // as a serial line sends them, so that reads end anywhere (also between
    // a CR and its LF) and what earlier reads left lies past the data. Each
    // line as a plain cut gives it.
    Lcg next{31};
    // Builds the bytes of a text and, alongside, the lines a reader should get from it. With long_
    // set, one line in twenty may have up to 199999 characters and the middle one is longer than
    // kMaxLine.
    const auto text = [&](int lines, bool long_, std::vector<std::string> *expected) {
        std::string bytes;
        for (int i = 0; i < lines; ++i) {
            // (A CR alone, then an empty line ended by LF, would be a CR LF.)
            const bool afterCr = !bytes.empty() && bytes.back() == '\r';
            const unsigned length = long_ && next(20) == 0 ? next(200000) : next(100);
            std::string line;
            // Characters from the space to 'y', so a line holds no CR or LF of its own and is cut
            // only at its end.
            for (unsigned k = 0; k < length; ++k) line += static_cast<char>(' ' + next(90));
            if (long_ && i == lines / 2) line.assign(kMaxLine + 10, 'x');
            bytes += line;
            expected->push_back(long_ && i == lines / 2 ? std::string("(too long)") : line);
            bytes += std::array{"\n", "\r\n", "\r"}[afterCr && line.empty() ? 1 + next(2) : next(3)];
        }
        expected->emplace_back("last");
        return bytes + "last";
    };

    std::vector<std::string> expected;
    const std::string bytes = text(3000, true, &expected);
    char dir[] = "/tmp/recorder-lines-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/in.txt";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before it is opened for reading. Binary mode keeps each CR and LF as it is.
    std::ofstream(path, std::ios::binary) << bytes;
    Settings s;
    s.input = path;
    std::string error;
    std::unique_ptr<LineSource> file = LineSource::open(s, &error);
    ASSERT_TRUE(file) << error;
    const std::vector<std::string> fromFile = linesOf(file.get());
    // All lines have been read by now. Removing the file and its directory before the comparison
    // leaves nothing behind when lines differ.
    std::remove(path.c_str());
    rmdir(dir);
    expectLines(fromFile, expected, "file");

    std::vector<std::string> sent;
    const std::string piecewise = text(400, false, &sent);
    std::vector<size_t> pieces;
    // Cuts the bytes into pieces of 1 to 120, the last one shortened to what remains. All the
    // sizes are drawn before the writer thread starts, so the generator is used by one thread
    // only.
    for (size_t at = 0; at < piecewise.size(); at += pieces.back())
        pieces.push_back(std::min(piecewise.size() - at, size_t{1} + next(120)));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The writer needs a thread of its own: the bytes must arrive while the source reads, and a
    // pipe takes only so much before a write blocks.
    std::thread writer([&] {
        size_t at = 0;
        for (const size_t piece : pieces) {
            // A short or failed write ends the sending. The lines read then differ from those
            // sent, and the comparison reports it.
            if (write(ends[1], piecewise.data() + at, piece) != static_cast<ssize_t>(piece)) break;
            at += piece;
            // Gives the reader time to take a piece before the next one comes, so that its reads
            // end where the pieces do.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        // Closing the write end is what gives the reader its end of file; without it linesOf would
        // go on waiting.
        close(ends[1]);
    });
    LineSource piped(ends[0], "pipe", true, false);
    const std::vector<std::string> fromPipe = linesOf(&piped);
    // The thread uses locals of this test by reference, and destroying a std::thread that was not
    // joined ends the program, so the join comes before the comparison.
    writer.join();
    expectLines(fromPipe, sent, "pipe");
}

// Each text is parsed with no format given, so its form alone must tell the kind. Numbers are told
// apart by size: 12.25 is plain seconds, 1797768000 an epoch time, and thirteen or sixteen digits
// are epoch milliseconds or microseconds.
TEST(Stamps, EveryFormToldWithoutBeingTold) {
    // The seconds are in UTC once the zone is taken off: 14:00 at +02:00 is noon, with zone 7200.
    // For a time of day they count from midnight, so 9:05:00 PM is 21 * 3600 + 300 = 75900.
    struct Case {
        const char *text;
        bool ok;
        StampKind kind;
        double seconds;
        int zone;
    };
    constexpr StampKind S = StampKind::kSeconds, E = StampKind::kEpoch, D = StampKind::kDateTime,
                        T = StampKind::kTimeOfDay;
    constexpr double kNoon = 1797768000;  // 2026-12-20T12:00:00Z
    constexpr Case kCases[] = {
        {"12.25", true, S, 12.25, 0},
        {"-3", true, S, -3, 0},
        {"1797768000", true, E, kNoon, 0},
        {"1797768000.5", true, E, kNoon + 0.5, 0},
        {"1797768000250", true, E, kNoon + 0.25, 0},
        {"1797768000250000", true, E, kNoon + 0.25, 0},
        {"1970-01-02T00:00:01", true, D, 86401, 0},
        {"2026-12-20T12:00:00Z", true, D, kNoon, 0},
        {"2026-12-20 12:00:00.5Z", true, D, kNoon + 0.5, 0},
        {"2026-12-20t12:00", true, D, kNoon, 0},
        {"2026-12-20T14:00:00+02:00", true, D, kNoon, 7200},
        {"2026-12-20T07:00-0500", true, D, kNoon, -18000},
        {"2026-12-20T13:00:00+01", true, D, kNoon, 3600},
        {"2026-12-20 12:00:00 UTC", true, D, kNoon, 0},
        {"2026-12-20 12:00:00,25", true, D, kNoon + 0.25, 0},
        {"2026-12-20", true, D, kNoon - 43200, 0},
        {"20261220 120000", true, D, kNoon, 0},
        {"20261220T120000Z", true, D, kNoon, 0},
        {"2026/12/20 12:00", true, D, kNoon, 0},
        {"2026/12/20 12:00:30", true, D, kNoon + 30, 0},
        {"20.12.2026 12:00", true, D, kNoon, 0},
        {"20.12.2026 12:00:30", true, D, kNoon + 30, 0},
        {"2.1.2026", true, D, 1767312000, 0},
        {"12:34:56.789", true, T, 45296.789, 0},
        {"12:34", true, T, 45240, 0},
        {"9:05:00 PM", true, T, 75900, 0},
        {"12:00:00 AM", true, T, 0, 0},
        {"12:30 pm", true, T, 45000, 0},
        {"02:49:18 UTC", true, T, 10158, 0},
        {"13:00:00+01:00", true, T, 43200, 3600},
        {"12:00 noon", false, S, 0, 0},
        {"2026-12-20 01:00:00 PM", true, D, kNoon + 3600, 0},
        {"24:00:00", true, T, 86400, 0},
        {"25:00:00", false, S, 0, 0},
        {"13:00 PM", false, S, 0, 0},
        {"12:60:00", false, S, 0, 0},
        {"2026-13-01T00:00:00", false, S, 0, 0},
        {"2026-02-29", false, S, 0, 0},
        {"2026-12-20T12:00:00+2", false, S, 0, 0},
        {"12:34:56.", false, S, 0, 0},
        {"1e300", false, S, 0, 0},
        {"soon", false, S, 0, 0},
        {"", false, S, 0, 0},
    };
    for (const Case &c : kCases) {
        Stamp stamp;
        ASSERT_EQ(parseStamp(c.text, &stamp), c.ok) << c.text;
        // For a refused text only the refusal is tested; kind, seconds and zone in its row are
        // fillers.
        if (!c.ok) continue;
        EXPECT_EQ(stamp.kind, c.kind) << c.text;
        // Near 1.8e9 neighbouring doubles lie about 2.4e-7 apart, so a millionth allows a few
        // steps of rounding and still shows a wrong fraction.
        EXPECT_NEAR(stamp.seconds, c.seconds, 1e-6) << c.text;
        EXPECT_EQ(stamp.zone, c.zone) << c.text;
    }
}

// Formats are compiled first and then used to parse. The directives present decide the kind: any
// date gives a date and time, hours and minutes alone a time of day, and %s an epoch time.
TEST(Stamps, FormatsInTheStrptimeStyle) {
    // Parts that a format leaves out take their first value, so "%Y" with 1749 is midnight of 1
    // January 1749, a negative number of seconds. Day 354 of 2026 is 20 December, while day 366 is
    // refused as that year has 365.
    struct Case {
        const char *format, *text;
        bool ok;
        StampKind kind;
        double seconds;
    };
    constexpr StampKind E = StampKind::kEpoch, D = StampKind::kDateTime, T = StampKind::kTimeOfDay;
    constexpr Case kCases[] = {
        {"%m/%d/%Y", "12/20/2026", true, D, 1797724800},
        {"%m/%d/%Y %I:%M %p", "12/20/2026 1:30 PM", true, D, 1797724800 + 48600},
        {"%Y", "1749", true, D, -6974035200},
        {"%Y%m%d", "20261220", true, D, 1797724800},
        {"%d %b %Y %H:%M:%S.%f", "20 Dec 2026 12:00:00.125", true, D, 1797768000.125},
        {"%d %B %Y", "20 december 2026", true, D, 1797724800},
        {"%a, %d %b %Y %T %z", "Sun, 20 Dec 2026 13:00:00 +0100", true, D, 1797768000},
        {"%FT%T%z", "2026-12-20T14:00:00+02:00", true, D, 1797768000},
        {"%Y-%j", "2026-354", true, D, 1797724800},
        {"%s", "1797768000", true, E, 1797768000},
        {"%H%M", "1230", true, T, 45000},
        {"%y%m%d", "261220", true, D, 1797724800},
        {"%m/%d/%Y", "13/20/2026", false, D, 0},
        {"%m/%d/%Y", "12/20/2026 x", false, D, 0},
        {"%Y-%j", "2026-366", false, D, 0},
    };
    for (const Case &c : kCases) {
        StampFormat f;
        std::string error;
        // Every format in the table is valid, also those in rows that fail: there it is the text
        // that does not fit.
        ASSERT_TRUE(f.compile(c.format, &error)) << c.format << ": " << error;
        Stamp stamp;
        ASSERT_EQ(f.parse(c.text, &stamp), c.ok) << c.format << " " << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(stamp.kind, c.kind) << c.text;
        EXPECT_NEAR(stamp.seconds, c.seconds, 1e-6) << c.text;
    }
    StampFormat f;
    std::string error;
    // An unknown directive and a format without any directive are both refused when the format is
    // compiled, before any text is seen.
    EXPECT_FALSE(f.compile("%Q", &error));
    EXPECT_NE(error.find("'%Q' is not a directive"), std::string::npos) << error;
    EXPECT_FALSE(f.compile("plain", &error));
}

TEST(AutoRanges, NiceRangesHoldTheValuesInOneTwoFiveSteps) {
    struct Case {
        double lo, hi;
        int divisions;
        double min, max;
    };
    constexpr Case kCases[] = {
        {-1.1, 1, 4, -2, 2},       {19.85, 20.15, 4, 19.8, 20.2}, {0, 9, 4, 0, 20},
        {-0.3, 0.7, 5, -0.5, 2.0}, {999.9, 1001.1, 4, 999.5, 1001.5},
    };
    for (const Case &c : kCases) {
        const auto [lo, hi] = niceRange(c.lo, c.hi, c.divisions);
        EXPECT_NEAR(lo, c.min, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(hi, c.max, 1e-9) << c.lo << ".." << c.hi;
        const double step = (hi - lo) / c.divisions;
        // Brings the step to a number from 1 to 10 by dividing by its power of ten: 0.5 / 0.1 = 5.
        // The 1e-9 is for a step that rounding left just below such a power, which would otherwise
        // come out near 10 instead of 1.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                    std::fabs(mantissa - 5) < 1e-9)
            << step;
    }
}

namespace {

// Noise that is the same on every machine: a linear congruential generator,
// normal deviates by Box and Muller, Poisson counts by Knuth's product.
struct Noise {
    uint64_t state = 88172645463325252ull;
    double uniform() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the upper 53 bits, as many as a double holds. The added half keeps the result above
        // zero, which normal() needs because it takes the logarithm.
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    }
    // Mean 0 and standard deviation 1. Each value takes two uniform numbers, and only the cosine
    // half of the pair is used.
    double normal() { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); }
    // Multiplies uniform numbers until the product is no longer above exp(-mean) and counts the
    // ones before that. With mean 3 the limit is about 0.0498, so 0.5, 0.4 and 0.2 give products
    // 0.5, 0.2 and 0.04, and the count is 2.
    double poisson(double mean) {
        int k = 0;
        for (double p = uniform(); p > std::exp(-mean); p *= uniform()) ++k;
        return k;
    }
};

// What runRange saw of a range: how often it changed, where it ended, how it stood at the spike,
// and two flags that stay set once any sample has turned them.
struct RangeRun {
    int firstMinute = 0, total = 0;
    double min = 0, max = 0;                   // at the end
    double spikeMin = 0, spikeMax = 0;         // right after the sample at 30 s
    bool heldEvery = true, everNegative = false;
};

// The signal for ten minutes at `rate` with an inch a minute, after the
// recorder's warm-up.
RangeRun runRange(double rate, const std::function<double(double)> &signal) {
    AutoRange range(4, 60);
    RangeRun run;
    // Counts samples through both loops. Time is computed from it and not summed up, so no
    // rounding gathers, and the sample at which the warm-up stops is the first one added.
    long i = 0;
    for (double t = 0; warmUpTakes(t, static_cast<size_t>(i)); t = static_cast<double>(++i) / rate)
        range.learn(t, signal(t));
    range.begin();
    for (double t = static_cast<double>(i) / rate; t < 600; t = static_cast<double>(++i) / rate) {
        // The signal is called once per sample and its value kept, since a noisy signal would give
        // another value on a second call.
        const double v = signal(t);
        // add returns true when it changed the range.
        if (range.add(t, v)) {
            ++run.total;
            if (t < 60) ++run.firstMinute;
        }
        // Tested after the add, so the range must already hold the value that was just given to
        // it.
        run.heldEvery = run.heldEvery && range.min() <= v && v <= range.max();
        run.everNegative = run.everNegative || range.min() < 0;
        // Half a sample interval either way picks out the one sample at 30 s.
        if (std::fabs(t - 30) < 0.5 / rate) {
            run.spikeMin = range.min();
            run.spikeMax = range.max();
        }
    }
    run.min = range.min();
    run.max = range.max();
    return run;
}

}  // namespace

TEST(AutoRanges, SignalsSettleInFewChangesOnRangesThatFitThem) {
    // All the noisy signals draw from this one generator, so a case added or moved changes the
    // noise of the cases after it.
    Noise noise;
    // The limits work against each other. Few changes are easy with a very wide range, so the last
    // field bounds the width, and min and max keep the range from being too narrow.
    struct Case {
        const char *name;
        double rate;
        std::function<double(double)> signal;
        int firstMinute, total;  // changes at most
        double min, max;         // the range at the end holds [min, max] ...
        double span;             // ... and is no wider than this
    };
    // Some rows also demand that a range lets go of old values. The ramp ends near 100 with at
    // most 80 of width, so it no longer reaches down to 0, and after the step to 50 a width of 4
    // leaves no room for the earlier 5.
    const Case kCases[] = {
        {"a cosine of 20 s", 10, [](double t) { return 100 * std::cos(2 * M_PI * t / 20); }, 3, 4, -100, 100,
         400},
        {"a sine of 6 s", 10, [](double t) { return std::sin(t); }, 2, 2, -1, 1, 4},
        {"a slow ramp", 10, [](double t) { return t / 6; }, 3, 8, 99, 100, 80},
        {"a slow ramp, a line a second", 1, [](double t) { return t / 6; }, 3, 8, 98, 99, 80},
        {"a step at 30 s", 10, [&](double t) { return (t < 30 ? 5 : 50) + 0.1 * noise.normal(); }, 3, 3, 49.7,
         50.3, 4},
        {"a spike at 30 s", 10,
         [&](double t) { return (std::fabs(t - 30) < 0.01 ? 80 : 5) + 0.1 * noise.normal(); }, 1, 2, 4.7, 5.3,
         4},
        {"a pressure with noise", 10, [&](double) { return 1013 + 0.3 * noise.normal(); }, 1, 1, 1012, 1014,
         8},
        {"a pressure, a line a second", 1, [&](double) { return 1013 + 0.3 * noise.normal(); }, 1, 1, 1012,
         1014, 8},
        {"counts", 10, [&](double) { return noise.poisson(3); }, 1, 1, 0, 10, 20},
        {"counts, a line a second", 1, [&](double) { return noise.poisson(3); }, 1, 1, 0, 10, 20},
    };
    for (const Case &c : kCases) {
        const RangeRun r = runRange(c.rate, c.signal);
        EXPECT_LE(r.firstMinute, c.firstMinute) << c.name;
        EXPECT_LE(r.total, c.total) << c.name;
        EXPECT_TRUE(r.heldEvery) << c.name << ": a value outside the range it had just been given";
        EXPECT_LE(r.min, c.min) << c.name;
        EXPECT_GE(r.max, c.max) << c.name;
        EXPECT_LE(r.max - r.min, c.span) << c.name << ": [" << r.min << ", " << r.max << "]";
    }
    // The spike is on the chart, and counts never reach below zero.
    const RangeRun spike = runRange(10, [&](double t) { return (std::fabs(t - 30) < 0.01 ? 80 : 5); });
    // This signal has no noise, so the range at the spike must hold exactly 80 and 5.
    EXPECT_GE(spike.spikeMax, 80);
    EXPECT_LE(spike.spikeMin, 5);
    // A range that dips below zero at any moment counts here, not only the one at the end.
    EXPECT_FALSE(runRange(1, [&](double) { return noise.poisson(3); }).everNegative);
    EXPECT_FALSE(runRange(10, [&](double t) { return 500 + 20 * std::sin(t / 10); }).everNegative);
}

// Takes the range through extreme values from its first one on. At every step the ends must be
// finite and in order, since a scale is computed from them.
TEST(AutoRanges, EveryRangeIsValidForAnyFiniteValue) {
    // Subnormals, the largest doubles, zero, and neighbours too close to tell apart on a strip.
    const double kFirst[] = {1e-323, 5e-324, -1e-320, 0, DBL_MAX, -DBL_MAX, 1e20, 1e-300};
    const double kNext[] = {1e-323, std::nextafter(1e20, 1e21), -DBL_MAX, DBL_MAX, 0, 5e-324, 3, -1e-310};
    // The width must be finite as well: -DBL_MAX to DBL_MAX has finite ends, but their difference
    // overflows to infinity.
    const auto valid = [](const AutoRange &r) {
        return std::isfinite(r.min()) && std::isfinite(r.max()) && r.min() < r.max() &&
               std::isfinite(r.max() - r.min());
    };
    for (double first : kFirst) {
        AutoRange range(4, 60);
        range.learn(0, first);
        // A single learned value is enough to begin on, even a zero or a subnormal, for which a
        // range of some width must be made up.
        range.begin();
        ASSERT_TRUE(range.begun()) << first;
        EXPECT_TRUE(valid(range)) << first << ": [" << range.min() << ", " << range.max() << "]";
        EXPECT_TRUE(range.min() <= first && first <= range.max()) << first;
        // Runs on through all the values of the inner loops, as the times given to a range only go
        // forward.
        double t = 1;
        for (double next : kNext)
            for (int i = 0; i < 200; ++i, t += 0.5) {
                // Alternates between the two values, a hundred times each, so the range is tried
                // with both far and near partners and also as old values age.
                range.add(t, i % 2 ? first : next);
                ASSERT_TRUE(valid(range)) << first << " then " << next << ": [" << range.min() << ", "
                                          << range.max() << "]";
            }
    }
    // Without a value the range waits for one; what is not finite is no value.
    AutoRange empty(4, 60);
    // begin without any learned value leaves the range not begun. NaN does not change that and is
    // reported as no change, while the first finite value makes a range and reports one.
    empty.begin();
    EXPECT_FALSE(empty.begun());
    EXPECT_FALSE(empty.add(0, NAN));
    EXPECT_TRUE(empty.add(1, 7));
    EXPECT_TRUE(empty.min() <= 7 && 7 <= empty.max());
}

// The tick spacing decides how much of a time is shown: minutes for 60, the date for 86400, tenths
// for 0.5. The second argument of label asks for the exact time whatever the tick.
TEST(TimeLabels, WallAndElapsed) {
    TimeAxis axis;
    axis.tick = 60;
    axis.wall = true;
    axis.shift = 3600;  // stamps written at UTC+1
    // 1709294400 is 2024-03-01 12:00 UTC, and the shift of an hour makes it 13:00.
    EXPECT_EQ(axis.label(1709294400), "13:00");
    EXPECT_EQ(axis.label(1709294400 + 5, true), "13:00:05");
    axis.tick = 86400;
    EXPECT_EQ(axis.label(1709294400), "2024-03-01");
    // A format of its own takes the place of the form chosen by the tick.
    axis.format = "%d.%m. %Hh";
    EXPECT_EQ(axis.label(1709294400), "01.03. 13h");
    // A new axis drops the wall time, the shift and the format set above. The labels that follow
    // count from elapsedFrom, so 3725 seconds after it reads 1:02:05.
    axis = TimeAxis{};
    axis.tick = 10;
    axis.elapsedFrom = 100;
    EXPECT_EQ(axis.label(100), "0:00");
    EXPECT_EQ(axis.label(100 + 3725), "1:02:05");
    axis.tick = 0.5;
    EXPECT_EQ(axis.label(101.5), "0:01.5");
    EXPECT_EQ(chooseTick(1.0), 1);
    EXPECT_EQ(chooseTick(1.0 / 60), 60);
    // An inch at this speed takes 100 seconds, and the next round interval up is 120.
    EXPECT_EQ(chooseTick(1.0 / 100), 120);
}

TEST(TimeLabels, TicksOnCalendarUnits) {
    // The mean lengths of the Gregorian calendar: a year is 365.2425 days and a month a twelfth of
    // it. They only name the intervals; the ticks themselves fall on real calendar dates.
    constexpr double kDay = 86400, kMonth = 2629746, kYear = 31556952;
    // Round intervals up to years, decades and centuries.
    EXPECT_EQ(roundTick(50), 60);
    EXPECT_EQ(roundTick(1.5 * kDay), 2 * kDay);
    EXPECT_EQ(roundTick(3 * kDay), 7 * kDay);
    // Forty days are more than one mean month of about 30.4 days, so the next interval up is two.
    EXPECT_EQ(roundTick(40 * kDay), 2 * kMonth);
    EXPECT_EQ(roundTick(200 * kDay), kYear);
    EXPECT_EQ(roundTick(30 * kYear), 50 * kYear);
    EXPECT_EQ(chooseTick(1.0 / (2 * kYear)), 2 * kYear);
    // The first tick: midnight, a Monday, the first of a quarter, of a year, of a decade.
    const double noon = 1797768000;  // Sunday 2026-12-20 12:00 UTC
    EXPECT_EQ(tickAtOrBefore(noon, kDay), 1797724800);
    // The day is a Sunday and weeks start on Monday, so the tick lies six days back, on 14
    // December.
    EXPECT_EQ(tickAtOrBefore(noon, 7 * kDay), 1797724800 - 6 * kDay);
    EXPECT_EQ(tickAtOrBefore(noon, 3 * kMonth), 1790812800);  // 2026-10-01
    EXPECT_EQ(tickAtOrBefore(noon, kYear), 1767225600);       // 2026-01-01
    EXPECT_EQ(tickAtOrBefore(noon, 10 * kYear), 1577836800);  // 2020-01-01
    // A month's tick a day early or late is labelled with its month.
    TimeAxis axis;
    axis.wall = true;
    axis.tick = kMonth;
    // A day before 1 December is 30 November, yet it gets the label of the month it is nearest to.
    EXPECT_EQ(axis.label(1796083200 - kDay), "2026-12");
    EXPECT_EQ(axis.label(1796083200 + kDay), "2026-12");
    axis.tick = kYear;
    EXPECT_EQ(axis.label(1767225600 - 2 * kDay), "2026");
    // Asked for the exact time, label gives the true date and does not round to the year.
    EXPECT_EQ(axis.label(1767225600 + kDay, true), "2026-01-02 00:00");
}

namespace {

// Gives each test a directory of its own for its files, and a way to run parseSettings on a list
// of arguments as a command line would.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp puts the name it made in place of the X's.
        char pattern[] = "/tmp/recorder-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // rmdir removes only an empty directory, so each file a test makes there has to be listed in
    // files_, as config() does.
    void TearDown() override {
        for (const std::string &f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    // Writes a configuration file and returns its path. The name carries the number of files so
    // far, so c0.toml and c1.toml can stand side by side in one test. The stream closes with its
    // statement, and the file is complete when the path is returned.
    std::string config(const std::string &text) {
        const std::string path = dir_ + "/c" + std::to_string(files_.size()) + ".toml";
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    // Takes the arguments without the program name and puts that in front. The help text is
    // dropped; a test that wants it calls parseSettings itself.
    ParseResult parse(std::vector<std::string> args, Settings *s) {
        args.insert(args.begin(), "stripchart");
        std::vector<const char *> argv;
        // The pointers refer to the strings in args, which must not change from here until the
        // call returns.
        for (const std::string &a : args) argv.push_back(a.c_str());
        std::string help;
        return parseSettings(static_cast<int>(argv.size()), argv.data(), s, &help);
    }
    std::string dir_;
    std::vector<std::string> files_;
};

}  // namespace

// Sets the same keys at several levels and checks which one wins: the speed and title come from
// the options, the printer, width and rate from the file, and the resolution from neither.
TEST_F(SettingsTest, OptionsOverTheFileOverDefaults) {
    const std::string path = config(
        "title = \"Oven\"\n"
        "[paper]\nprinter = 9\nwidth = \"203.2mm\"\nspeed = \"10mm/min\"\n"
        "[time]\nrate = 5\n"
        "[[channel]]\nname = \"T1\"\nunits = \"C\"\nrange = [0, 300]\nalarm_above = 250\n");
    Settings s;
    ASSERT_EQ(parse({"-c", path, "--speed", "1in/s", "--title", "Oven 2"}, &s).exitCode, 0);
    EXPECT_EQ(s.pins, 9);            // file over default
    EXPECT_NEAR(s.width, 8, 1e-9);   // file, in its unit
    EXPECT_NEAR(s.speed, 1, 1e-12);  // option over file
    EXPECT_EQ(s.title, "Oven 2");
    EXPECT_EQ(s.timeSource, TimeSource::kRate);
    EXPECT_EQ(s.rate, 5);
    // Must hold before the pointer is used below.
    ASSERT_NE(s.channel("T1"), nullptr);
    EXPECT_TRUE(s.channel("T1")->fixedRange);
    EXPECT_EQ(s.channel("T1")->max, 300);
    // A limit that was not set would read as 0 here and fail the comparison.
    EXPECT_EQ(s.channel("T1")->alarmAbove.value_or(0), 250);
    EXPECT_FALSE(s.highRes);  // default
    // An option's time source replaces the file's.
    ASSERT_EQ(parse({"-c", path, "--clock"}, &s).exitCode, 0);
    EXPECT_EQ(s.timeSource, TimeSource::kClock);
}

// Each faulty file must be refused with exit code 1 and a message that starts with its path, then
// the line and the key.
TEST_F(SettingsTest, BadConfigurationsNameFileLineAndKey) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case kCases[] = {
        {"[paper]\nspeed = \"25mm\"\n", ":2: paper.speed: '25mm' is not a paper speed"},
        {"[paper]\n\nprinter = 12\n", ":3: paper.printer: 12 is not a printer kind"},
        {"[paper]\nwidht = 3\n", ":2: paper.widht: unknown key"},
        {"[paper]\nhigh_res = \"yes\"\n", ":2: paper.high_res: needs true or false"},
        {"[[channel]]\nunits = \"C\"\n", ":1: channel.name: every [[channel]] needs a name"},
        {"[[channel]]\nname = \"A\"\nrange = [1, 1]\n", ":3: channel.range: needs two different numbers"},
        {"[[channel]]\nname = \"A\"\nformat = \"%d\"\n", ":3: channel.format: '%d' is not a label format"},
        {"[input]\nbaud = 12345\n", ":2: input.baud: 12345 is not a baud rate"},
        {"[time]\nlabels = \"sideways\"\n", ":2: time.labels: 'sideways' is not wall, elapsed or auto"},
        {"colour = 1\n", ":1: colour: unknown key"},
        {"[paper\n", ":1: "},
        {"[time]\nrate = 1e-300\n", ":2: time.rate: '1e-300' is not a sample rate from 0.000001 to 1000000 Hz"},
        {"[[channel]]\nname = \"A\"\nrange = [0, 1e-310]\n", ":3: channel.range: needs a range the chart can show"},
        // Values of the wrong form: the key and the form it takes, not the parser's words.
        {"[paper]\nspeed = 25mm/min\n",
         ":2: paper.speed: 25mm/min is not a TOML value for it; write a speed in quotes, such as \"25mm/min\""},
        {"[paper]\nwidth = 8in  # wide\n", ":2: paper.width: 8in is not a TOML value for it; write a length"},
        {"[input]\nformat = json\n", ":2: input.format: json is not a TOML value for it; write \"csv\""},
        {"[[channel]]\nname = \"A\"\nunits = C\n", ":3: channel.units: C is not a TOML value for it"},
        {"[paper]\nspeed = 25\n", ":2: paper.speed: needs a speed in quotes, such as \"25mm/min\""},
        {"[paper]\nprinter = \"24\"\n", ":2: paper.printer: needs 9 or 24"},
        {"[time]\ncolumn = 1.5\n", ":2: time.column: needs a column number or a name in quotes"},
        {"[time]\nstamp_format = \"%Q\"\n", ":2: time.stamp_format: '%Q' is not a directive"},
        {"[input]\ndecimal = \"dot\"\n", ":2: input.decimal: 'dot' is not comma, point or auto"},
    };
    for (const Case &c : kCases) {
        Settings s;
        const std::string path = config(c.text);
        const ParseResult r = parse({"--config", path}, &s);
        EXPECT_EQ(r.exitCode, 1) << c.text;
        // rfind with position 0 finds the path only at the very start of the message.
        EXPECT_EQ(r.message.rfind(path, 0), 0u) << r.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    }
    // A file that is not there says so, and why; not "line 0".
    Settings s;
    const ParseResult missing = parse({"--config", dir_ + "/none.toml"}, &s);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.message, "cannot open " + dir_ + "/none.toml: No such file or directory");
    const ParseResult directory = parse({"--config", dir_}, &s);
    EXPECT_EQ(directory.exitCode, 1);
    // Only the start is compared, as the reason after it is the system's own wording.
    EXPECT_EQ(directory.message.rfind("cannot read " + dir_ + ": ", 0), 0u) << directory.message;
}

// Each command line must be refused with exit code 1 and a message naming the option at fault, and
// for a near miss the option that was probably meant.
TEST_F(SettingsTest, BadOptionsNameTheOption) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Clashes between files are found by the place a name leads to and not by its spelling, so
    // /tmp/../tmp/x.csv is /tmp/x.csv. Ranges are refused when their width cannot be used: -1e308
    // to 1e308 overflows a double, and 1e15 to 1e15 + 1 is too narrow for its size.
    const Case kCases[] = {
        {{"--speed", "fast"}, "--speed: 'fast' is not a paper speed"},
        {{"--width", "40in"}, "--width: '40in' is not a paper width"},
        {{"--printer", "12"}, "--printer: 12 is not a printer kind"},
        {{"--rate", "-5"}, "--rate: '-5' is not a sample rate"},
        {{"--rate", "10", "--clock"}, "use one of --rate, --time-column and --clock"},
        {{"--range", "T1=5:5"}, "--range: '5:5' is not a range"},
        {{"--range", "T1"}, "--range: 'T1' is not NAME=VALUE"},
        {{"--alarm", "T1=30"}, "--alarm: 'T1=30' is not NAME>VALUE"},
        {{"--alarm", "T1>30", "--alarm", "T1<40"}, "low limit is not below its high limit"},
        {{"--label-format", "%s"}, "--label-format: '%s' is not a label format"},
        {{"--separator", "|"}, "--separator: '|' is not a separator"},
        {{"--follow"}, "--follow: needs an input FILE"},
        {{"--time-column", "0"}, "--time-column: 0 is not a column number"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"data.txt", "--sped", "10mm/s"}, "unknown option '--sped'; did you mean '--speed'?"},
        {{"--time-colum", "1", "x"}, "unknown option '--time-colum'; did you mean '--time-column'?"},
        {{"--stampformat=%Y"}, "unknown option '--stampformat'; did you mean '--stamp-format'?"},
        {{"a.csv", "b.csv"}, "one input FILE at most, not a.csv b.csv"},
        {{"--format", "xml"}, "--format: 'xml' is not csv, pairs, json or auto"},
        {{"--decimal", "dot"}, "--decimal: 'dot' is not comma, point or auto"},
        {{"--stamp-format", "%d/%q"}, "--stamp-format: '%q' is not a directive"},
        {{"--fit", "40ft", "x.csv"}, "--fit: '40ft' is not a length of paper"},
        {{"--fit", "40in"}, "--fit: needs an input FILE"},
        {{"--fit", "40in", "--clock", "x.csv"}, "--fit: the samples need times of their own"},
        {{"--save", "/tmp/x.csv", "/tmp/x.csv"}, "--save: /tmp/x.csv is the input file"},
        {{"-o", "/tmp/../tmp/x.csv", "/tmp/x.csv"}, "--output: /tmp/../tmp/x.csv is the input file"},
        {{"--png", "a.png", "-o", "./a.png"}, "--png: a.png is also the printer output"},
        // Every page a run may write, not only the first name.
        {{"-o", "out-1.png", "--png", "out.png"}, "--png: its page out-1.png is also the printer output"},
        {{"-o", "/tmp/../tmp/run-12.png", "--png", "/tmp/run"}, "--png: its page /tmp/../tmp/run-12.png is also"},
        {{"--png", "log.png", "./log-3.png"}, "--png: its page ./log-3.png is the input file"},
        // Numbers bounded to what the chart can show, the range named.
        {{"--rate", "1e-320"}, "--rate: '1e-320' is not a sample rate from 0.000001 to 1000000 Hz"},
        {{"--rate", "1e-300"}, "--rate: '1e-300' is not a sample rate from 0.000001 to 1000000 Hz"},
        {{"--rate", "2e6"}, "--rate: '2e6' is not a sample rate from 0.000001 to 1000000 Hz"},
        {{"--speed", "0.5mm/d"}, "--speed: '0.5mm/d' is not a paper speed from 1mm/d to 100in/s"},
        {{"--duration", "1e300"}, "--duration: '1e300' is not a duration from 0 to 1000000000 seconds"},
        {{"--max-gap", "1e12"}, "--max-gap: '1e12' is not a gap from 0 to 1000000000 seconds"},
        {{"--time-tick", "1e300"}, "--time-tick: '1e300' is not a tick interval from 0.001 to 1000000 seconds"},
        {{"--range", "T1=0:1e-320"}, "--range: '0:1e-320' is not a range the chart can show"},
        {{"--range", "T1=-1e308:1e308"}, "--range: '-1e308:1e308' is not a range the chart can show"},
        {{"--range", "T1=1e15:1.000000000000001e15"}, "is not a range the chart can show"},
        {{"--output", "none"}, "--output none: nothing would be recorded; give --serve or --png"},
        {{"--serve-memory", "12 apples"}, "--serve-memory: '12 apples' is not a size"},
        {{"--serve-memory", "10k"}, "--serve-memory: '10k' is not a size such as 256MiB, of 1MiB or more"},
        {{"--linger"}, "--linger: only with --serve"},
    };
    for (const Case &c : kCases) {
        Settings s;
        const ParseResult r = parse(c.args, &s);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        // A part of the message is enough, so a row gives only the words that matter to it.
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    }
}

// The counterpart of the refused options: the limits themselves are allowed, and so are names that
// only resemble a page's. A page number has no leading zero, so out-01.png is no page of out.png,
// and out-1.png.prn is another file.
TEST_F(SettingsTest, NumbersAtTheEndsOfTheirRangesAndNearPageNamesAreTaken) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--rate", "0.000001"},
             {"--rate", "1000000"},
             {"--speed", "1mm/d"},
             {"--speed", "100in/s"},
             {"--duration", "0"},
             {"--max-gap", "1e9"},
             {"--range", "T1=1e15:1.00001e15"},
             {"--range", "T1=-1e300:1e300"},
             {"-o", "out-01.png", "--png", "out.png"},
             {"-o", "out-x.png", "--png", "out.png"},
             {"-o", "other-1.png", "--png", "out.png"},
             {"-o", "out-1.png.prn", "--png", "out.png"},
         }) {
        Settings s;
        const ParseResult r = parse(args, &s);
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.message;
    }
}

TEST_F(SettingsTest, ThePrinterFileIsCheckedAgainstTheInputHoweverItIsNamed) {
    // The default lpt1.prn lies in the working directory; SC_LPT1 names another.
    char *previous = getcwd(nullptr, 0);
    // Relative names now lead into the test's directory. The working directory belongs to the
    // whole process, so it has to be set back at the end.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The variable may come with the environment the tests run in, and the first checks need the
    // default name.
    unsetenv("SC_LPT1");
    Settings s;
    ParseResult r = parse({"lpt1.prn"}, &s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.message.find("lpt1.prn, the default printer output, is the input file"), std::string::npos)
        << r.message;
    // With the output named by -o, lpt1.prn is no longer written and may be the input.
    EXPECT_EQ(parse({"-o", "chart.prn", "lpt1.prn"}, &s).exitCode, 0);
    // The full path in the variable and the relative input name lead to the same place. No such
    // file has been made, so the check cannot depend on its being there.
    setenv("SC_LPT1", (dir_ + "/in.csv").c_str(), 1);
    r = parse({"./in.csv"}, &s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.message.find("SC_LPT1: " + dir_ + "/in.csv is the input file"), std::string::npos) << r.message;
    // The pages of in.png would be in-1.png, in-2.png and so on; in-2.csv has another ending and
    // does not clash.
    r = parse({"--png", "in.png", "in-2.csv"}, &s);
    EXPECT_EQ(r.exitCode, 0) << r.message;
    // With this value the output goes elsewhere than lpt1.prn, so that name is free for the input
    // again.
    setenv("SC_LPT1", "lp:", 1);
    EXPECT_EQ(parse({"lpt1.prn"}, &s).exitCode, 0);
    unsetenv("SC_LPT1");
    // Back before TearDown removes the directory, and so that later tests start where they expect
    // to.
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
}

TEST_F(SettingsTest, TheLiveViewFromTheFileAndTheOptions) {
    Settings s;
    const std::string file = config("[serve]\naddress = \"0.0.0.0:8080\"\nmemory = \"1GiB\"\ndisk = \"0\"\n");
    // Output none is accepted here because the file's [serve] table gives the run something to do;
    // without it or --png it is refused.
    ASSERT_EQ(parse({"--config", file, "--output", "none"}, &s).exitCode, 0);
    EXPECT_EQ(s.serve, "0.0.0.0:8080");
    EXPECT_EQ(s.serveMemory, uint64_t{1} << 30);
    EXPECT_EQ(s.serveDisk, 0u);
    EXPECT_EQ(s.output, kNoPrinter);
    ASSERT_EQ(parse({"--config", file, "--serve", "9000", "--serve-memory", "64M", "--linger"}, &s).exitCode, 0);
    EXPECT_EQ(s.serve, "9000");
    // M counts in powers of two: 64M is 64 * 1048576 bytes.
    EXPECT_EQ(s.serveMemory, uint64_t{64} << 20);
    EXPECT_TRUE(s.linger);
}

// Channels come into being through the options that name them, with no file at all. A label format
// with NAME= goes to that channel, and one without a name becomes the general one.
TEST_F(SettingsTest, ChannelOptionsAndHelp) {
    Settings s;
    ASSERT_EQ(parse({"--range", "T1=-5:5", "--units", "T1=mV", "--event", "Door<0.2", "--label-format",
                     "T1=%.1f", "--label-format", "%.0f", "--alarm", "T1<-4"},
                    &s)
                  .exitCode,
              0);
    const ChannelSettings *t1 = s.channel("T1");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->min, -5);
    EXPECT_EQ(t1->units, "mV");
    EXPECT_EQ(t1->format, "%.1f");
    EXPECT_EQ(t1->alarmBelow.value_or(0), -4);
    EXPECT_EQ(s.labelFormat, "%.0f");
    const ChannelSettings *door = s.channel("Door");
    ASSERT_NE(door, nullptr);
    // The '<' in "Door<0.2" makes Door an event channel on the low side, with 0.2 as its
    // threshold.
    EXPECT_TRUE(door->event && door->eventBelow);
    EXPECT_EQ(door->threshold, 0.2);
    std::string help;
    const char *argv[] = {"stripchart", "--help"};
    // Called directly and not through the fixture's parse, which would drop the help text. Asking
    // for help sets done.
    const ParseResult r = parseSettings(2, argv, &s, &help);
    EXPECT_TRUE(r.done);
    EXPECT_NE(help.find("Examples:"), std::string::npos);
    EXPECT_NE(help.find("--time-column"), std::string::npos);
}

namespace {

// The path is a macro that the build has to define. A page that cannot be opened gives an empty
// string, which the tests have to notice.
std::string manPage() {
    std::ifstream in(RECORDER_MAN_PAGE);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every "--word" in `text`, with the man page's "\-" read as "-".
std::set<std::string> longOptions(std::string text) {
    // Searches anew after each replacement. Every one shortens the text by a character, so the
    // loop ends.
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    std::set<std::string> options;
    // A name starts and ends with a letter, so a hyphen or full stop after an option in running
    // text is not taken as part of it.
    const std::regex option("--[a-z][a-z-]*[a-z]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

}  // namespace

TEST(ManPage, NamesTheSameOptionsAsTheHelp) {
    const std::string page = manPage();
    // Stops here if the page was not read, before every option is reported as lacking.
    ASSERT_FALSE(page.empty());
    const std::set<std::string> help = longOptions(helpText());
    const std::set<std::string> man = longOptions(page);
    // Compared in both directions, so an option added to or removed from only one of the two texts
    // is named.
    for (const std::string &o : help)
        EXPECT_TRUE(man.count(o)) << o << " is in --help but not in the man page";
    for (const std::string &o : man)
        EXPECT_TRUE(help.count(o)) << o << " is in the man page but not in --help";
}

TEST_F(SettingsTest, TheManPagesConfigurationExampleIsRead) {
    const std::string page = manPage();
    // If the heading is not found, the two searches after it start at npos and give npos as well,
    // so the one check of the last result covers all three.
    const size_t section = page.find(".SH CONFIGURATION FILE");
    const size_t from = page.find(".nf\n", section);
    const size_t to = page.find(".fi\n", from);
    ASSERT_NE(to, std::string::npos);
    // The 4 is the length of ".nf\n". What is cut out runs from the line after it up to the start
    // of ".fi".
    std::string example = page.substr(from + 4, to - from - 4);
    for (size_t at; (at = example.find("\\-")) != std::string::npos;) example.replace(at, 2, "-");
    // Read and validated as a run reads it, not only parsed.
    Settings s;
    const ParseResult r = parse({"--config", config(example)}, &s);
    ASSERT_EQ(r.exitCode, 0) << r.message;
    EXPECT_EQ(s.title, "Oven 3, bake cycle");
    // The page writes 25mm/min, which is 25 / 25.4 / 60, about 0.0164 inches per second.
    EXPECT_NEAR(s.speed, 25 / 25.4 / 60, 1e-12);
    EXPECT_EQ(s.timeColumn, "time");
    EXPECT_EQ(s.save, "oven-run.csv");
    EXPECT_TRUE(s.channel("T1")->declared);
    ASSERT_NE(s.channel("T1"), nullptr);
    EXPECT_EQ(s.channel("T1")->column, "temp_1");
    EXPECT_EQ(s.channel("T1")->alarmBelow.value_or(0), 20);
    ASSERT_NE(s.channel("Door"), nullptr);
    EXPECT_TRUE(s.channel("Door")->event);
}

// Each printer mode's band, every dot set, drawn into the side output's page:
// every dot row of the band is a row of pixels of its own.
TEST(PngSideOutput, EveryDotRowOfABandIsAPixelRowOfItsOwn) {
    // dotRows is what the paper should show. With 9 pins a pass prints 8 rows, and the high
    // resolution prints a second pass between them, which makes 16. With 24 pins the second pass
    // falls on the same rows, so both resolutions have 24.
    struct Case {
        int pins;
        bool highRes;
        int dotRows;
    };
    const Case cases[] = {{9, false, 8}, {9, true, 16}, {24, false, 24}, {24, true, 24}};
    for (const Case &c : cases) {
        char dir[] = "/tmp/recorder-png-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/band.png";
        const int columns = c.pins == 9 ? (c.highRes ? 120 : 60) : (c.highRes ? 360 : 180);
        // One bit for each dot of a column: 8 dots for the 9-pin modes, 24 for the others.
        const int bytesPerColumn = c.pins == 9 ? 1 : 3;
        const uint8_t density = c.pins == 9 ? (c.highRes ? 1 : 0) : (c.highRes ? 40 : 39);
        std::vector<uint8_t> stream;
        // Appends one pass: the graphics command, its columns with all bits set, the paper feed,
        // and a carriage return. With an advance of 0 the feed is left out, so the next pass
        // prints over the same rows.
        const auto line = [&](uint8_t advance) {
            stream.insert(stream.end(), {0x1B, '*', density, static_cast<uint8_t>(columns), 0});
            stream.insert(stream.end(), static_cast<size_t>(columns * bytesPerColumn), 0xFF);
            if (advance) stream.insert(stream.end(), {0x1B, 'J', advance});
            stream.push_back(0x0D);
        };
        // As the emitters send a band: one pass, or two (rows 1/216 inch apart, or columns apart).
        if (c.pins == 9 && c.highRes) {
            // The first feed of 1 puts the second pass just below the first, between its rows.
            // With the 23 that follow, the paper moves 24 in all, as after a band of one pass.
            line(1);
            line(23);
        } else if (c.pins == 24 && c.highRes) {
            line(0);
            line(24);
        } else {
            line(24);
        }
        {
            // The block ends the life of the output before the file is read back, and finish()
            // must have succeeded by then.
            PngSideOutput png(path, c.pins, c.highRes, 1.0);
            png.feed(stream.data(), stream.size());
            ASSERT_TRUE(png.finish()) << png.error();
        }
        // libpng's simplified reader expects a cleared structure with its version set before the
        // first call.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
        // The format asked for decides the buffer size, so it is set after the header is read and
        // before PNG_IMAGE_SIZE is used. Gray means one byte a pixel, which the index below relies
        // on.
        image.format = PNG_FORMAT_GRAY;
        std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr));
        // The page is turned: time runs across, so a dot row is a column of pixels.
        int rowsWithDots = 0;
        for (uint32_t x = 0; x < image.width; ++x) {
            bool dot = false;
            // Stops at the first dark pixel, one in the lower half of the gray scale; a single one
            // marks the dot row as present.
            for (uint32_t y = 0; y < image.height && !dot; ++y) dot = gray[y * image.width + x] < 128;
            rowsWithDots += dot;
        }
        // Two dot rows drawn onto the same pixels would make this count too small.
        EXPECT_EQ(rowsWithDots, c.dotRows) << c.pins << " pins" << (c.highRes ? ", high" : ", low");
        std::remove(path.c_str());
        rmdir(dir);
    }
}
