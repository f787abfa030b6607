// Field splitting and number parsing; this runs for every value of the input,
// so the single pass allocates nothing and copies nothing.
#include "fields.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace recorder {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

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

// -v for a negative number, without a branch: signs come in no order a
// branch predictor could learn, and a missed guess costs more than a number.
// v is never negative, so setting the sign bit negates it (0 becomes -0).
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

// The value of the first n (0 to 8) digits of `digits`, a word of bytes each
// XOR '0', the first byte the highest digit; the bytes above them anything.
// The digits go to the top of an eight-digit number, then pairs, fours and
// eights are summed at once.
[[gnu::always_inline]] inline uint32_t digitsValue(uint64_t digits, unsigned n) {
    if (n == 0) return 0;
    uint64_t v = digits << (64 - 8 * n);
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
        32;
    return static_cast<uint32_t>(v);
}

// The high bit of each byte of `digits` (bytes XOR '0') that is no digit: a
// digit becomes 0 to 9, adding 0x76 sets the high bit of any byte above 9,
// and one that had it set is no digit either.
[[gnu::always_inline]] inline uint64_t notDigits(uint64_t digits) {
    return (((digits & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | digits) & 0x8080808080808080ull;
}

// How many of the eight bytes at p lead as digits (8: all of them), and in
// `*digits` the bytes XOR '0'.
[[gnu::always_inline]] inline unsigned leadingDigits(const char *p, uint64_t *digits) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    *digits = word ^ 0x3030303030303030ull;
    const uint64_t others = notDigits(*digits);
    return others ? static_cast<unsigned>(__builtin_ctzll(others)) >> 3 : 8;
}

// plainDecimal's number from one word, for the shortest forms: a number that
// ends within the eight bytes after its sign, so up to seven digits, the mark
// squeezed out from among them. Reads the 9 bytes from p, which must be
// readable. False where the longer forms have to decide.
[[gnu::always_inline]] inline bool shortDecimal(const char *p, char point, char comma, double *value,
                                                const char **end) {
    const bool negative = *p == '-';
    p += negative;
    uint64_t word;
    std::memcpy(&word, p, 8);
    uint64_t digits = word ^ 0x3030303030303030ull;
    const uint64_t others = notDigits(digits);
    if (others == 0) return false;
    const unsigned first = static_cast<unsigned>(__builtin_ctzll(others)) >> 3;
    const char at = static_cast<char>(word >> (8 * first));
    unsigned n = first, fraction = 0;
    if (at == point || at == comma) {
        const uint64_t after = others & (others - 1);
        if (after == 0) return false;
        const unsigned stop = static_cast<unsigned>(__builtin_ctzll(after)) >> 3;
        n = stop - 1;
        fraction = stop - 1 - first;
        // The digits after the mark moved down over it.
        const uint64_t below = (1ull << (8 * first)) - 1;
        digits = (digits & below) | ((digits >> 8) & ~below);
        *end = p + stop;
    } else {
        *end = p + first;
    }
    if (n == 0) return false;
    const double v = static_cast<double>(digitsValue(digits, n)) / kPowers[fraction];
    *value = withSign(v, negative);
    return true;
}

constexpr uint64_t kWholePowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// plainDecimal's number eight digits at a time, for up to seven digits before
// the mark and seven after it: the same integer over the same power of ten,
// so the same double (as shortDecimal's is). Reads the 17 bytes from p, which
// must be readable. False where plainDecimal has to decide (more digits, none).
[[gnu::always_inline]] inline bool wordDecimal(const char *p, char point, char comma, double *value,
                                               const char **end) {
    const bool negative = *p == '-';
    p += negative;
    uint64_t whole, part;
    const unsigned before = leadingDigits(p, &whole);
    if (before == 8) return false;
    p += before;
    uint64_t mantissa = digitsValue(whole, before);
    unsigned fraction = 0;
    if (*p == point || *p == comma) {
        fraction = leadingDigits(++p, &part);
        if (fraction == 8 || before + fraction == 0) return false;
        mantissa = mantissa * kWholePowers[fraction] + digitsValue(part, fraction);
        p += fraction;
    } else if (before == 0) {
        return false;
    }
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

// What each of 64 bytes is, a bit per byte.
struct ByteClasses {
    uint64_t digit, separator, mark, minus;
};

#if defined(__SSE2__)
[[gnu::always_inline]] inline ByteClasses classify(const char *q, char separator, char point, char comma) {
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), sep = _mm_set1_epi8(separator);
    const __m128i pt = _mm_set1_epi8(point), cm = _mm_set1_epi8(comma), minus = _mm_set1_epi8('-');
    ByteClasses c{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16 * k));
        const __m128i d = _mm_sub_epi8(x, zero);
        const auto bits = [k](__m128i m) {
            return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * k);
        };
        c.digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d));
        c.separator |= bits(_mm_cmpeq_epi8(x, sep));
        c.mark |= bits(_mm_or_si128(_mm_cmpeq_epi8(x, pt), _mm_cmpeq_epi8(x, cm)));
        c.minus |= bits(_mm_cmpeq_epi8(x, minus));
    }
    return c;
}
#else
ByteClasses classify(const char *q, char separator, char point, char comma) {
    ByteClasses c{0, 0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const uint64_t bit = 1ull << i;
        const char b = q[i];
        if (static_cast<unsigned>(b - '0') < 10) c.digit |= bit;
        if (b == separator) c.separator |= bit;
        if (b == point || b == comma) c.mark |= bit;
        if (b == '-') c.minus |= bit;
    }
    return c;
}
#endif

// The bytes plainLine may read past the end of its line: a block of 64 from
// a field's start, and a word of 8 from a field's digits within the block.
constexpr size_t kPlainLineReach = 64 + 8 + 8;

// A line of plain decimals only, [-]digits[mark digits] with one separator
// between them and nothing else, in 64-byte blocks: every field's bounds
// come from the block's separators at once, and each short field is read
// from one word. `line` must have kPlainLineReach readable bytes after it.
// False, with nothing to rely on, where the line has anything else (blanks,
// words, missing values, exponents, a stamp or text field): the general pass
// then does it.
bool plainLine(std::string_view line, char separator, Decimal marks, std::span<const int32_t> roles,
               double *values, size_t *fields) {
    const char point = pointOk(marks) ? '.' : ',', comma = commaOk(marks) ? ',' : '.';
    if (separator == ' ' || separator == point || separator == comma) return false;
    const char *const base = line.data();
    const size_t size = line.size();
    size_t at = 0, field = 0;
    for (;;) {
        const char *const block = base + at;
        const size_t length = size - at;
        const bool last = length < 64;
        const ByteClasses c = classify(block, separator, point, comma);
        const uint64_t inLine = last ? (1ull << length) - 1 : ~0ull;
        // Every byte one of the four, and a minus only where a field begins.
        const uint64_t starts = (c.separator << 1 | 1) & inLine;
        if (((c.digit | c.separator | c.mark | c.minus) & inLine) != inLine || (c.minus & ~starts)) return false;
        // The line's end ends its last field as a separator would.
        uint64_t ends = c.separator & inLine;
        if (last) ends |= 1ull << length;
        if (ends == 0) return false;  // a field longer than the block
        size_t from = 0;
        for (; ends; ends &= ends - 1) {
            const size_t to = static_cast<size_t>(__builtin_ctzll(ends));
            const int32_t role = field < roles.size() ? roles[field] : kIgnoredField;
            ++field;
            if (role < kIgnoredField) return false;  // a stamp or a text: their views are the general pass's
            if (role >= 0) {
                const uint64_t span = ((1ull << to) - 1) & (~0ull << from);
                const uint64_t mark = c.mark & span;
                const size_t negative = (c.minus >> from) & 1;
                if (mark & (mark - 1)) return false;  // two marks
                const size_t length = to - from - negative;
                const unsigned n = static_cast<unsigned>(length - (mark != 0));
                if (n == 0) return false;  // no digits: missing, or not a number
                const char *p = block + from + negative;
                double v;
                if (length <= 8) {  // the field in one word
                    uint64_t word;
                    std::memcpy(&word, p, 8);
                    uint64_t digits = word ^ 0x3030303030303030ull;
                    unsigned fraction = 0;
                    if (mark) {
                        const unsigned markAt = static_cast<unsigned>(__builtin_ctzll(mark) - (from + negative));
                        fraction = static_cast<unsigned>(length) - 1 - markAt;
                        // The digits after the mark moved down over it.
                        const uint64_t below = (1ull << (8 * markAt)) - 1;
                        digits = (digits & below) | ((digits >> 8) & ~below);
                    }
                    v = static_cast<double>(digitsValue(digits, n)) / kPowers[fraction];
                } else {
                    const char *stop = nullptr;
                    if (!plainDecimal(p, block + to, marks, &v, &stop)) return false;
                }
                values[role] = withSign(v, negative != 0);
            }
            from = to + 1;
        }
        if (last) break;
        at += from;
    }
    *fields = field;
    return true;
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
    // Two stores of their own: one chained assignment read the first back
    // whole before the second's parts had landed, and stalled there.
    out->stamp = {};
    out->text = {};
    out->bad.clear();
    // The pass runs over a copy of the line with zeros after it, so that a
    // number is read a word at a time wherever it stands; the zeros end it
    // as the line's end does. Views it hands out are into `line`.
    // wordDecimal reads 17 bytes from a field's start, which is at most the
    // end; plainLine's reach is the longer.
    constexpr size_t kRoom = kPlainLineReach;
    if (out->padded.size() < line.size() + kRoom) out->padded.resize(line.size() + kRoom);
    char *const copy = out->padded.data();
    if (!line.empty()) std::memcpy(copy, line.data(), line.size());
    std::memset(copy + line.size(), 0, kRoom);
    const auto original = [&](std::string_view t) {
        return std::string_view(line.data() + (t.data() - copy), t.size());
    };
    const char *p = copy;
    const char *const end = p + line.size();
    const bool spaces = separator == ' ';
    // A comma can only be a decimal mark where it does not separate.
    const Decimal marks = separator == ',' && decimal == Decimal::kEither ? Decimal::kPoint : decimal;
    if (plainLine(std::string_view(copy, line.size()), separator, marks, roles, values, &out->fields)) return true;
    const char point = pointOk(marks) ? '.' : ',', comma = commaOk(marks) ? ',' : '.';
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
            if (shortDecimal(p, point, comma, &v, &stop) || wordDecimal(p, point, comma, &v, &stop) ||
                plainDecimal(p, end, marks, &v, &stop)) {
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
        const std::string_view text = original(trimmed(std::string_view(p, static_cast<size_t>(stop - p))));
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
