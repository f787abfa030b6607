// Field splitting and number and time stamp parsing; this runs for every value
// of the input, so it allocates nothing and copies nothing.
#include "fields.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace recorder {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// `count` digits at `p` as a number; false if any is not a digit.
bool digits(const char *p, int count, int *value) {
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "HH:MM[:SS[.fff]]" at the start of `s`; the rest in `rest`.
bool timeOfDay(std::string_view s, double *seconds, std::string_view *rest) {
    int h = 0, m = 0, sec = 0;
    if (s.size() < 5 || !digits(s.data(), 2, &h) || s[2] != ':' || !digits(s.data() + 3, 2, &m)) return false;
    size_t at = 5;
    double fraction = 0;
    if (s.size() >= 8 && s[5] == ':') {
        if (!digits(s.data() + 6, 2, &sec)) return false;
        at = 8;
        if (s.size() > 8 && (s[8] == '.' || s[8] == ',')) {
            size_t end = 9;
            double scale = 0.1;
            while (end < s.size() && s[end] >= '0' && s[end] <= '9') {
                fraction += (s[end] - '0') * scale;
                scale /= 10;
                ++end;
            }
            if (end == 9) return false;
            at = end;
        }
    }
    // 24:00:00 ends a day; a leap second stands for the second before.
    if (h > 24 || m > 59 || sec > 60 || (h == 24 && (m || sec || fraction > 0))) return false;
    *seconds = h * 3600.0 + m * 60.0 + std::min(sec, 59) + fraction;
    *rest = s.substr(at);
    return true;
}

// Plain decimals of up to 15 digits are exact as an integer over a power of
// ten, and one correctly rounded division then gives the double from_chars
// gives, several times faster.
bool plainDecimal(const char *p, const char *end, double *value) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    bool dot = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (++digits > 15) return false;
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            fraction += dot;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    const double v = static_cast<double>(mantissa) / kPowers[fraction];
    *value = negative ? -v : v;
    return true;
}

}  // namespace

char detectSeparator(std::string_view line) {
    // Tabs separate unless they only pad columns aligned with spaces.
    if (trimmed(line).find('\t') != std::string_view::npos) {
        bool padded = false;
        for (size_t i = 0; i + 1 < line.size(); ++i)
            if (blank(line[i]) && blank(line[i + 1]) && (line[i] == '\t') != (line[i + 1] == '\t'))
                padded = true;
        if (!padded) return '\t';
    }
    if (line.find(';') != std::string_view::npos) return ';';
    if (line.find(',') != std::string_view::npos) return ',';
    return ' ';
}

void splitFields(std::string_view line, char separator, std::vector<std::string_view> *fields) {
    fields->clear();
    const char *p = line.data();
    const char *const end = p + line.size();
    const char *stop = (end > p && end[-1] == '\r') ? end - 1 : end;
    if (separator == ' ') {
        while (p < stop) {
            while (p < stop && blank(*p)) ++p;
            if (p == stop) break;
            const char *start = p;
            while (p < stop && !blank(*p)) ++p;
            fields->emplace_back(start, static_cast<size_t>(p - start));
        }
        return;
    }
    for (;;) {
        const void *hit = std::memchr(p, separator, static_cast<size_t>(stop - p));
        const char *next = hit ? static_cast<const char *>(hit) : stop;
        fields->push_back(trimmed(std::string_view(p, static_cast<size_t>(next - p))));
        if (!hit) break;
        p = next + 1;
    }
}

NumberStatus parseNumber(std::string_view field, double *value) {
    if (field.empty()) return NumberStatus::kEmpty;
    const char *p = field.data();
    const char *const end = p + field.size();
    if (*p == '+') ++p;
    if (plainDecimal(p, end, value)) return NumberStatus::kOk;
    const auto [stop, ec] = std::from_chars(p, end, *value);
    if (stop != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return NumberStatus::kNotNumber;
    if (ec == std::errc::result_out_of_range || !std::isfinite(*value)) return NumberStatus::kNotFinite;
    return NumberStatus::kOk;
}

bool parseStamp(std::string_view field, double *seconds, StampKind *kind, int *zoneOffset) {
    field = trimmed(field);
    *zoneOffset = 0;
    if (field.size() >= 10 && field[4] == '-' && field[7] == '-') {
        int y = 0, mo = 0, d = 0;
        if (!digits(field.data(), 4, &y) || !digits(field.data() + 5, 2, &mo) ||
            !digits(field.data() + 8, 2, &d))
            return false;
        if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
        double day = 0;
        std::string_view rest = field.substr(10);
        if (!rest.empty()) {
            if (rest[0] != 'T' && rest[0] != ' ' && rest[0] != 't') return false;
            if (!timeOfDay(rest.substr(1), &day, &rest)) return false;
        }
        if (rest == "Z" || rest == "z") {
            rest = {};
        } else if (!rest.empty()) {
            int zh = 0, zm = 0;
            const bool colon = rest.size() == 6 && rest[3] == ':';
            if ((rest[0] != '+' && rest[0] != '-') || (rest.size() != 3 && rest.size() != 5 && !colon) ||
                !digits(rest.data() + 1, 2, &zh) ||
                (rest.size() > 3 && !digits(rest.data() + (colon ? 4 : 3), 2, &zm)) || zh > 23 || zm > 59)
                return false;
            *zoneOffset = (rest[0] == '-' ? -1 : 1) * (zh * 3600 + zm * 60);
        }
        *seconds = static_cast<double>(daysFromCivil(y, mo, d)) * 86400.0 + day - *zoneOffset;
        *kind = StampKind::kDateTime;
        return true;
    }
    if (field.size() >= 5 && field[2] == ':') {
        std::string_view rest;
        if (!timeOfDay(field, seconds, &rest) || !rest.empty()) return false;
        *kind = StampKind::kTimeOfDay;
        return true;
    }
    // Seconds stay within a few thousand years, so that paper positions stay exact.
    if (parseNumber(field, seconds) != NumberStatus::kOk || std::fabs(*seconds) > 1e11) return false;
    *kind = StampKind::kSeconds;
    return true;
}

}  // namespace recorder
