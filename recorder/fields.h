// Fields of a delimited input line and the numbers in them: the separator,
// RFC 4180 quoting, decimal points or commas, missing values, and the one
// pass that takes a line straight into the values of a sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recorder {

// A blank between fields: a space or a tab.
inline bool blank(char c) { return c == ' ' || c == '\t'; }

// `s` without the blanks at either end, nor a CR at its end.
inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The marks a number's fraction may follow.
enum class Decimal : uint8_t { kPoint, kComma, kEither };

enum class NumberStatus {
    kOk,
    kMissing,     // empty, NaN, NA, - or null: no value at this sample
    kNotNumber,
    kInfinite,    // inf or -inf
    kOutOfRange,  // beyond the largest double
};

// A whole field as a finite double: a leading '+' is allowed, true and false
// are 1 and 0, and a value too small for a double is 0 or the nearest subnormal.
NumberStatus parseNumber(std::string_view field, double *value, Decimal decimal = Decimal::kPoint);

// Empty, "NaN", "NA", "-" or "null" (in any case).
bool missingValue(std::string_view field);

// "true" or "false" in any case.
bool booleanWord(std::string_view field);

// The separator a line uses: tab, semicolon or comma if it holds any outside
// quotes (in that order; never comma when commas are decimal marks), else runs
// of blanks.
char detectSeparator(std::string_view line, Decimal decimal = Decimal::kPoint);

// Splits lines into fields, blanks around each field dropped. With ' ' any run
// of spaces and tabs separates, and blanks at either end make no field. A field
// in double quotes may hold separators, and "" stands for one quote; such
// fields are unquoted into the splitter's own buffer, valid until its next split.
class FieldSplitter {
public:
    void split(std::string_view line, char separator, std::vector<std::string_view> *fields);

private:
    std::string unquoted_;
};

// What a field of a delimited line becomes; 0 and above: the value slot it fills.
enum FieldRole : int32_t { kIgnoredField = -1, kStampField = -2, kTextField = -3 };

// A field that was not a number, as the single pass met it.
struct BadField {
    int32_t slot;
    NumberStatus status;
    std::string_view text;
};

// A column's numbers as the single pass last read them: where the mark and
// the end stand, so that the next line's number of the same form is checked
// and converted as one word.
struct FieldShape {
    uint64_t window = 0, expect = 1;     // the bytes that are not digits; matches nothing until learnt
    uint64_t charMask = 0, charValue = 0;  // the mark and the separator after the number
    uint64_t before = 0, after = 0;      // the digits before the mark, and the bytes after it
    uint8_t length = 0, shift = 0, fraction = 0;
    int8_t score = 0;                    // below 0: a column whose form changed, left alone a few lines
};

// One delimited line through the single pass.
struct DelimitedLine {
    std::string_view stamp, text;  // the stamp and text fields, trimmed
    size_t fields = 0;             // fields the line has
    std::vector<BadField> bad;
    // What the pass learnt of the first columns, for the separator and marks it learnt them with.
    static constexpr size_t kShapedFields = 32;
    FieldShape shapes[kShapedFields];
    char shapeSeparator = 0;
    Decimal shapeMarks = Decimal::kPoint;
};

// Splits `line` and converts each field that `roles` gives a slot straight into
// values[slot] (NaN when missing or bad), in one pass over the bytes. False,
// with nothing to rely on in `values`, when a field is quoted: FieldSplitter
// then does the line.
bool parseDelimited(std::string_view line, char separator, Decimal decimal, std::span<const int32_t> roles,
                    double *values, DelimitedLine *out);

}  // namespace recorder
