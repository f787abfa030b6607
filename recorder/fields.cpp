// Field splitting and number parsing; this runs for every value of the input,
// so the single pass allocates nothing and copies nothing.
#include "fields.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace recorder {

namespace {

bool sameWord(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if ((s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i]) != lower[i]) return false;
    return true;
}

constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool pointOk(Decimal d) { return d != Decimal::kComma; }
bool commaOk(Decimal d) { return d != Decimal::kPoint; }

// -v for a negative number without a branch: signs come in no order a
// predictor could learn. v is never negative, so setting the sign bit
// negates it (0 becomes -0, as -v makes it).
[[gnu::always_inline]] inline double withSign(double v, bool negative) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(v) | static_cast<uint64_t>(negative) << 63);
}

// Plain decimals of up to 15 digits are exact as an integer over a power of
// ten, and one correctly rounded division then gives the double from_chars
// gives, several times faster. `*end` is where the digits stopped. Inlined
// into the single pass: this is most of the work of reading a value.
[[gnu::always_inline]] inline bool plainDecimal(const char *p, const char *stop, Decimal decimal, double *value,
                                                const char **end) {
    const bool negative = p < stop && *p == '-';
    p += negative;
    const char *const whole = p;
    uint64_t mantissa = 0;
    while (p < stop && static_cast<unsigned>(*p - '0') < 10)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    size_t digits = static_cast<size_t>(p - whole), fraction = 0;
    const char point = pointOk(decimal) ? '.' : ',', comma = commaOk(decimal) ? ',' : '.';
    if (p < stop && (*p == point || *p == comma)) {
        const char *const part = ++p;
        while (p < stop && static_cast<unsigned>(*p - '0') < 10)
            mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        fraction = static_cast<size_t>(p - part);
        digits += fraction;
    }
    // More digits may have wrapped the mantissa: from_chars reads those.
    if (digits == 0 || digits > 15) return false;
    const double v = static_cast<double>(mantissa) / kPowers[fraction];
    *value = withSign(v, negative);
    *end = p;
    return true;
}

// Whether the number in `text` (unsigned: digits, a point, an exponent) is
// below 1 in magnitude: out of range then means too small, not too large.
bool belowOne(std::string_view text) {
    const size_t e = text.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view ex = text.substr(e + 1);
        if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
        // An exponent too long for a long is far beyond either end.
        if (std::from_chars(ex.data(), ex.data() + ex.size(), exponent).ec != std::errc())
            return !ex.empty() && ex.front() == '-';
    }
    const std::string_view m = text.substr(0, e);
    const size_t point = m.find('.');
    const size_t whole = point == std::string_view::npos ? m.size() : point;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i] >= '1' && m[i] <= '9') {
            const long place = i < whole ? static_cast<long>(whole - i) - 1 : -static_cast<long>(i - whole);
            return place + exponent < 0;
        }
    return true;
}

constexpr uint64_t kDigitBytes = 0x3030303030303030u, kTopBits = 0x8080808080808080u;

// The top bit of each byte of d (a word of bytes less '0', by xor) that is
// not a digit: above 127, or 10 and up.
[[gnu::always_inline]] inline uint64_t notDigits(uint64_t d) {
    return (d | ((d & 0x7F7F7F7F7F7F7F7Fu) + 0x7676767676767676u)) & kTopBits;
}

// Eight digit values, the first in the lowest byte, as one number.
[[gnu::always_inline]] inline uint64_t eightDigits(uint64_t x) {
    x = x * 10 + (x >> 8);
    return ((x & 0x000000FF000000FFu) * (100 + (uint64_t{1000000} << 32)) +
            ((x >> 16) & 0x000000FF000000FFu) * (1 + (uint64_t{10000} << 32))) >> 32;
}

// The number at p (p < end) when it has the form `s` learnt from the
// column's last one, digits and mark in the same places and the separator
// or the line's end right after: the same mantissa and power of ten as
// plainDecimal, checked and converted as one word. Where it ends depends on
// the sign alone, as plainDecimal's digit loops (which the processor runs
// ahead on) do, so the next field need not wait for this one's digits.
[[gnu::always_inline]] inline bool shapedDecimal(const FieldShape &s, const char *line, const char *p, const char *end,
                                                 double *value, const char **stop) {
    const bool negative = *p == '-';
    const char *const q = p + negative;
    uint64_t word;
    if (end - q >= 8) {
        std::memcpy(&word, q, sizeof word);
    } else {
        // The line's last bytes, zeros past its end; a sign that ends the line has no number.
        if (end - line < 8 || q == end) return false;
        std::memcpy(&word, end - 8, sizeof word);
        word >>= 8 * static_cast<unsigned>(q + 8 - end);
    }
    const uint64_t d = word ^ kDigitBytes;
    if (((notDigits(d) & s.window) ^ s.expect) | ((word & s.charMask) ^ s.charValue)) return false;
    // The digits after the mark move down over it, then to the top of the word, zeros before them.
    const uint64_t x = ((d & s.before) | ((d >> 8) & s.after)) << s.shift;
    *value = withSign(static_cast<double>(eightDigits(x)) / kPowers[s.fraction], negative);
    *stop = q + s.length;
    return true;
}

// The form of the number plainDecimal read from p to stop, which the
// separator or the line's end follows; a number longer than seven bytes
// past its sign has none.
void learnShape(FieldShape *s, const char *p, const char *stop, const char *end, char separator) {
    const char *const q = p + (*p == '-');
    const size_t length = static_cast<size_t>(stop - q);
    const int8_t score = s->score;
    *s = FieldShape{};
    s->score = score;
    if (length == 0 || length > 7) return;
    size_t mark = length;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned>(q[i] - '0') >= 10) mark = i;
    const bool marked = mark < length;
    const uint64_t separatorByte = stop == end ? 0 : static_cast<unsigned char>(separator);
    s->length = static_cast<uint8_t>(length);
    s->window = (length == 7 ? ~uint64_t{0} : (uint64_t{1} << (8 * (length + 1))) - 1) & kTopBits;
    s->expect = (uint64_t{0x80} << (8 * length)) | (marked ? uint64_t{0x80} << (8 * mark) : 0);
    s->charMask = (uint64_t{0xFF} << (8 * length)) | (marked ? uint64_t{0xFF} << (8 * mark) : 0);
    s->charValue = (separatorByte << (8 * length)) |
                   (marked ? static_cast<uint64_t>(static_cast<unsigned char>(q[mark])) << (8 * mark) : 0);
    s->before = marked ? (uint64_t{1} << (8 * mark)) - 1 : ~uint64_t{0};
    s->after = ~s->before;
    s->shift = static_cast<uint8_t>(8 * (8 - (length - marked)));
    s->fraction = static_cast<uint8_t>(marked ? length - mark - 1 : 0);
}

}  // namespace

bool missingValue(std::string_view f) {
    return f.empty() || f == "-" || sameWord(f, "nan") || sameWord(f, "-nan") || sameWord(f, "na") ||
           sameWord(f, "null");
}

bool booleanWord(std::string_view f) { return sameWord(f, "true") || sameWord(f, "false"); }

NumberStatus parseNumber(std::string_view field, double *value, Decimal decimal) {
    if (missingValue(field)) {
        *value = std::numeric_limits<double>::quiet_NaN();
        return NumberStatus::kMissing;
    }
    const char *p = field.data();
    const char *const end = p + field.size();
    const char *stop = nullptr;
    if (*p == '+' && ++p < end && *p == '-') return NumberStatus::kNotNumber;
    if (plainDecimal(p, end, decimal, value, &stop) && stop == end) return NumberStatus::kOk;
    if (booleanWord(field)) {
        *value = field.size() == 4 ? 1 : 0;
        return NumberStatus::kOk;
    }
    // from_chars reads points only: a comma mark becomes one in a copy.
    char copy[128];
    if (commaOk(decimal) && field.find(',') != std::string_view::npos) {
        if (static_cast<size_t>(end - p) >= sizeof copy || (!pointOk(decimal) && field.find('.') != field.npos))
            return NumberStatus::kNotNumber;
        const size_t n = static_cast<size_t>(end - p);
        std::memcpy(copy, p, n);
        char *comma = static_cast<char *>(std::memchr(copy, ',', n));
        *comma = '.';
        field = std::string_view(copy, n);
    } else {
        // With commas for marks, a point is a thousands separator: no number of ours.
        if (!pointOk(decimal) && field.find('.') != std::string_view::npos) return NumberStatus::kNotNumber;
        field = std::string_view(p, static_cast<size_t>(end - p));
    }
    const char *const last = field.data() + field.size();
    const auto [at, ec] = std::from_chars(field.data(), last, *value);
    if (at != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return NumberStatus::kNotNumber;
    if (ec == std::errc::result_out_of_range) {
        const bool negative = field.front() == '-';
        if (!belowOne(negative ? field.substr(1) : field)) return NumberStatus::kOutOfRange;
        *value = negative ? -0.0 : 0.0;
        return NumberStatus::kOk;
    }
    if (std::isnan(*value)) return NumberStatus::kMissing;
    if (std::isinf(*value)) return NumberStatus::kInfinite;
    return NumberStatus::kOk;
}

char detectSeparator(std::string_view line, Decimal decimal) {
    bool quoted = false, tab = false, semicolon = false, comma = false, padded = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        tab |= c == '\t';
        semicolon |= c == ';';
        comma |= c == ',';
        // Tabs that only pad columns aligned with spaces do not separate.
        if (i + 1 < line.size() && blank(c) && blank(line[i + 1]) && (c == '\t') != (line[i + 1] == '\t'))
            padded = true;
    }
    if (tab && !padded && trimmed(line).find('\t') != std::string_view::npos) return '\t';
    if (semicolon) return ';';
    if (comma && decimal != Decimal::kComma) return ',';
    return ' ';
}

void FieldSplitter::split(std::string_view line, char separator, std::vector<std::string_view> *fields) {
    fields->clear();
    unquoted_.clear();
    // Views into the buffer must not move: it never holds more than the line.
    unquoted_.reserve(line.size());
    const char *p = line.data();
    const char *const end = p + line.size();
    const bool spaces = separator == ' ';
    const auto ends = [&](const char *q) { return spaces ? blank(*q) : *q == separator; };
    for (;;) {
        while (p < end && blank(*p) && !(separator == '\t' && *p == '\t')) ++p;
        if (spaces && p == end) break;
        if (p < end && *p == '"') {
            const size_t from = unquoted_.size();
            ++p;
            while (p < end) {
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        unquoted_ += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                unquoted_ += *p++;
            }
            // Anything between the closing quote and the separator belongs to the field.
            while (p < end && !ends(p)) unquoted_ += *p++;
            fields->push_back(trimmed(std::string_view(unquoted_).substr(from)));
        } else {
            const char *start = p;
            while (p < end && !ends(p)) ++p;
            fields->push_back(trimmed(std::string_view(start, static_cast<size_t>(p - start))));
        }
        if (p >= end) break;
        ++p;
    }
    if (!spaces && fields->empty()) fields->emplace_back();
}

bool parseDelimited(std::string_view line, char separator, Decimal decimal, std::span<const int32_t> roles,
                    double *values, DelimitedLine *out) {
    // Two stores, not one copied: a wide read of two narrow stores waits for them.
    out->stamp = {};
    out->text = {};
    out->bad.clear();
    const char *p = line.data();
    const char *const end = p + line.size();
    const bool spaces = separator == ' ';
    // A comma can only be a decimal mark where it does not separate.
    const Decimal marks = separator == ',' && decimal == Decimal::kEither ? Decimal::kPoint : decimal;
    // Shapes are a column's under one separator and one set of marks; none
    // where the separator could be a mark or runs of blanks separate.
    if (out->shapeSeparator != separator || out->shapeMarks != marks) {
        for (FieldShape &s : out->shapes) s = FieldShape{};
        out->shapeSeparator = separator;
        out->shapeMarks = marks;
    }
    const bool shaped = !spaces && separator != '.' && !(separator == ',' && commaOk(marks));
    const size_t shapedFields = shaped ? DelimitedLine::kShapedFields : 0;
    size_t field = 0;
    for (;;) {
        // Blanks and quotes are at or below ' ' and '"': one test passes over most fields' first byte.
        if (p == end) {
            if (spaces) break;
        } else if (static_cast<unsigned char>(*p) <= '"') {
            while (p < end && blank(*p) && (spaces || *p != separator)) ++p;
            if (spaces && p == end) break;
            if (p < end && *p == '"') return false;
        }
        const int32_t role = field < roles.size() ? roles[field] : kIgnoredField;
        ++field;
        if (role >= 0) {
            double v = 0;
            const char *stop = nullptr;
            FieldShape *shape = field <= shapedFields && p < end ? &out->shapes[field - 1] : nullptr;
            if (shape && shape->score >= 0) {
                if (shapedDecimal(*shape, line.data(), p, end, &v, &stop)) {
                    values[role] = v;
                    p = stop;
                    if (p >= end) break;
                    ++p;
                    continue;
                }
                shape->score = static_cast<int8_t>(shape->score - 4);
            } else if (shape) {
                ++shape->score;  // tried again after a few lines
                shape = nullptr;
            }
            if (plainDecimal(p, end, marks, &v, &stop)) {
                if (shape && (stop == end || *stop == separator)) learnShape(shape, p, stop, end, separator);
                // Most numbers end right at the separator; blanks may stand before it.
                if (stop != end && *stop != separator && !spaces)
                    while (stop < end && blank(*stop) && *stop != separator) ++stop;
                if (stop == end || *stop == separator || (spaces && blank(*stop))) {
                    values[role] = v;
                    p = stop;
                    if (p >= end) break;
                    ++p;
                    continue;
                }
            }
        }
        const char *stop = p;
        if (spaces) {
            while (stop < end && !blank(*stop)) ++stop;
        } else {
            const void *hit = std::memchr(p, separator, static_cast<size_t>(end - p));
            stop = hit ? static_cast<const char *>(hit) : end;
        }
        const std::string_view text = trimmed(std::string_view(p, static_cast<size_t>(stop - p)));
        if (role >= 0) {
            const NumberStatus status = parseNumber(text, &values[role], marks);
            if (status != NumberStatus::kOk) {
                values[role] = std::numeric_limits<double>::quiet_NaN();
                if (status != NumberStatus::kMissing) out->bad.push_back(BadField{role, status, text});
            }
        } else if (role == kStampField) {
            out->stamp = text;
        } else if (role == kTextField) {
            out->text = text;
        }
        p = stop;
        if (p >= end) break;
        ++p;
    }
    out->fields = field;
    return true;
}

}  // namespace recorder
