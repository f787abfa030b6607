// Time stamp parsing: the automatic forms and strptime-style formats. Every
// stamp of a recording goes through here, so it allocates nothing.
#include "stamps.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "fields.h"

namespace recorder {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// fraction() indexes this with 0 to 15 digits, hence sixteen entries. These powers and integers of
// up to 15 digits are exact in a double, so its division rounds only once.
constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A reading position in a field. The readers move `at` past what they match; a failed number() can
// leave it part way, so a caller either gives up or puts `at` back.
struct Cursor {
    std::string_view s;
    size_t at = 0;
    bool done() const { return at >= s.size(); }
    // NUL past the end lets callers look ahead without testing the length first.
    char peek(size_t ahead = 0) const { return at + ahead < s.size() ? s[at + ahead] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at;
        return true;
    }
    void blanks() {
        while (blank(peek())) ++at;
    }
    // The word, in any case; true and past it when it is next.
    bool word(std::string_view w) {
        // The subtraction is unsigned, so `at` must not be past the end. `w` must be lower case,
        // as only the field's letters are folded.
        if (s.size() - at < w.size()) return false;
        for (size_t i = 0; i < w.size(); ++i)
            if (lower(s[at + i]) != w[i]) return false;
        at += w.size();
        return true;
    }
    // From `least` to `most` digits.
    bool number(int least, int most, long long *value) {
        long long v = 0;
        int n = 0;
        while (n < most && digit(peek())) {
            // Stops after `most` digits even when more follow, which is what splits 20261220 into
            // 2026, 12 and 20.
            v = v * 10 + (s[at++] - '0');
            ++n;
        }
        *value = v;
        return n >= least;
    }
    bool number(int least, int most, int *value) {
        long long v = 0;
        if (!number(least, most, &v)) return false;
        *value = static_cast<int>(v);
        return true;
    }
    // The digits of a fraction, exactly as an integer over a power of ten;
    // digits past the fifteenth do not count.
    bool fraction(double *value) {
        uint64_t m = 0;
        int n = 0;
        const size_t from = at;
        while (digit(peek())) {
            // Digits beyond the limit are still stepped over, so that what follows the fraction is
            // read from its right place. For .25 this gives 25 / 100.
            if (n < 15) {
                m = m * 10 + static_cast<uint64_t>(s[at] - '0');
                ++n;
            }
            ++at;
        }
        *value = static_cast<double>(m) / kPowers[n];
        return at > from;
    }
};

bool leapYear(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDate(long long y, int m, int d) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range before the next line indexes with it. February then gains a day
    // in leap years: the 29th passes in 2028 and fails in 2026.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    return d <= kDays[m - 1] + (m == 2 && leapYear(y));
}

// 24:00:00 ends a day; a leap second stands for the second before.
bool validTime(int h, int m, int s, double fraction) {
    // Hour 24 passes only as exactly 24:00:00. After a date it becomes midnight of the next day,
    // as its 86400 seconds are added to the date's.
    return h <= 24 && m <= 59 && s <= 60 && !(h == 24 && (m || s || fraction > 0));
}

// "H[H]:MM[:SS[.fff]]" with AM or PM after it where `meridiem`.
bool clockTime(Cursor &c, bool meridiem, double *seconds) {
    int h = 0, m = 0, s = 0;
    double fraction = 0;
    // Hours may have one digit but minutes and seconds need two, so 9:05 reads and 9:5 does not.
    if (!c.number(1, 2, &h) || !c.take(':') || !c.number(2, 2, &m)) return false;
    if (c.take(':')) {
        if (!c.number(2, 2, &s)) return false;
        if ((c.peek() == '.' || c.peek() == ',') && digit(c.peek(1))) {
            ++c.at;
            c.fraction(&fraction);
        } else if (c.peek() == '.' || c.peek() == ',') {
            return false;
        }
    }
    if (meridiem) {
        // The blanks are skipped on trial: without AM or PM the cursor goes back, and what follows
        // is left to the caller.
        const size_t back = c.at;
        c.blanks();
        if (c.word("am") || c.word("pm")) {
            // word() has just passed two letters, so the first of them is at `at` - 2.
            const bool pm = lower(c.s[c.at - 2]) == 'p';
            if (h < 1 || h > 12) return false;
            // 12 counts as 0 before the half day is added: 12:30 AM is 0:30, 12:30 PM stays 12:30
            // and 9:05 PM is 21:05.
            h = h % 12 + (pm ? 12 : 0);
        } else {
            c.at = back;
        }
    }
    if (!validTime(h, m, s, fraction)) return false;
    *seconds = h * 3600.0 + m * 60.0 + std::min(s, 59) + fraction;
    return true;
}

// An optional zone at the end: Z, UTC, GMT, +hh:mm, +hhmm or +hh, a blank
// before it allowed.
bool zoneAtEnd(Cursor &c, int *offset) {
    *offset = 0;
    // No zone leaves the offset at 0, so such a stamp counts as UTC. Offsets are seconds east of
    // it: +0530 gives 19800, -03 gives -10800. Anything left after the zone fails.
    c.blanks();
    if (c.done()) return true;
    if (c.word("z") || c.word("utc") || c.word("gmt")) return c.done();
    const char sign = c.peek();
    if (sign != '+' && sign != '-') return false;
    ++c.at;
    int h = 0, m = 0;
    if (!c.number(2, 2, &h)) return false;
    if (c.take(':')) {
        if (!c.number(2, 2, &m)) return false;
    } else if (!c.done() && !c.number(2, 2, &m)) {
        return false;
    }
    if (h > 23 || m > 59 || !c.done()) return false;
    *offset = (sign == '-' ? -1 : 1) * (h * 3600 + m * 60);
    return true;
}

bool dated(long long y, int mo, int d, double day, int zone, Stamp *stamp) {
    if (!validDate(y, mo, d)) return false;
    // The zone is subtracted to reach UTC: 10:00 at +01:00 is 09:00 UTC. The offset is stored as
    // well, since the seconds alone no longer tell it.
    stamp->seconds = static_cast<double>(daysFromCivil(y, mo, d)) * 86400.0 + day - zone;
    stamp->kind = StampKind::kDateTime;
    stamp->unit = 1;
    stamp->zone = zone;
    return true;
}

// What follows a date: nothing, or a time (after `joins`) and a zone.
bool afterDate(Cursor &c, std::string_view joins, long long y, int mo, int d, Stamp *stamp) {
    // A date alone is midnight UTC. Any further character must be one of `joins` with a time after
    // it, so a zone straight after the date, as in 2026-12-20 UTC, is refused.
    double day = 0;
    int zone = 0;
    if (!c.done()) {
        if (joins.find(c.peek()) == std::string_view::npos) return false;
        ++c.at;
        c.blanks();
        if (!clockTime(c, true, &day)) return false;
    }
    if (!zoneAtEnd(c, &zone)) return false;
    return dated(y, mo, d, day, zone, stamp);
}

// "YYYYMMDD HHMMSS" and "YYYYMMDDTHHMMSS[.fff]", as ISO 8601's basic form.
bool basicDateTime(Cursor &c, Stamp *stamp) {
    long long y = 0;
    int mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Each part takes exactly its width, because no marks separate them; the seconds cannot be
    // left out.
    if (!c.number(4, 4, &y) || !c.number(2, 2, &mo) || !c.number(2, 2, &d)) return false;
    if (!c.take('T') && !c.take('t') && !c.take(' ')) return false;
    if (!c.number(2, 2, &h) || !c.number(2, 2, &mi) || !c.number(2, 2, &s)) return false;
    double fraction = 0;
    if ((c.peek() == '.' || c.peek() == ',') && digit(c.peek(1))) {
        ++c.at;
        c.fraction(&fraction);
    }
    int zone = 0;
    if (!validTime(h, mi, s, fraction) || !zoneAtEnd(c, &zone)) return false;
    return dated(y, mo, d, h * 3600.0 + mi * 60.0 + std::min(s, 59) + fraction, zone, stamp);
}

constexpr const char *kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};
constexpr const char *kWeekdays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// A name of `names`, whole or its first three letters; its index.
int nameIn(Cursor &c, const char *const *names, int count) {
    for (int i = 0; i < count; ++i) {
        // The whole name is tried before its first three letters: the other way round, december
        // would stop after dec and leave ember to fail the stamp.
        const std::string_view full = names[i];
        if (c.word(full) || c.word(full.substr(0, 3))) return i;
    }
    return -1;
}

}  // namespace

long long daysFromCivil(long long y, int m, int d) {
    // Counting years from March puts the leap day last, so one formula gives the days before each
    // month. An era is 400 years, 146097 days. For 1970-01-01: y 1969, era 4, yoe 369, doy 306,
    // doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so 399 is taken off a negative year first to round down and
    // keep yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long long z, long long *y, int *m, int *d) {
    // The reverse of daysFromCivil(), again from 1 March. Day 0 gives era 4, doe 135080, yoe 369,
    // doy 306 and mp 10, which is January; January and February belong to the next calendar year,
    // hence 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // The leap days passed so far are taken out before dividing by 365, or they would push days
    // late in an era into the wrong year.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

bool parseStamp(std::string_view field, Stamp *stamp) {
    // The marks at fixed places pick the form, and one reader then has to match the whole field.
    // Dates with marks after a leading year, and clock times, commit: a failure there refuses the
    // field. Ten digits without marks fall through to the plain number at the end.
    field = trimmed(field);
    Cursor c{field};
    // Dates that begin with the year.
    if (field.size() >= 8 && digit(field[0]) && digit(field[1]) && digit(field[2]) && digit(field[3])) {
        if (field[4] == '-' || field[4] == '/') {
            long long y = 0;
            int mo = 0, d = 0;
            const char mark = field[4];
            // Cannot fail, as the four digits were tested above. The mark found after them must
            // also separate month and day.
            c.number(4, 4, &y);
            ++c.at;
            if (!c.number(1, 2, &mo) || !c.take(mark) || !c.number(1, 2, &d)) return false;
            return afterDate(c, mark == '-' ? "Tt " : " ", y, mo, d, stamp);
        }
        // Eight date digits, one joining character and six time digits make 15.
        if (field.size() >= 15 && (field[8] == 'T' || field[8] == 't' || field[8] == ' '))
            return basicDateTime(c, stamp);
    }
    // Day first, with points: 20.12.2026 10:00.
    if (field.size() >= 8 && digit(field[0]) && (field[1] == '.' || field[2] == '.')) {
        int d = 0, mo = 0;
        long long y = 0;
        if (c.number(1, 2, &d) && c.take('.') && c.number(1, 2, &mo) && c.take('.') && c.number(4, 4, &y))
            return afterDate(c, " ", y, mo, d, stamp);
        // Not a date after all, such as 12.34567: back to the start for the forms below.
        c.at = 0;
    }
    if (field.size() >= 4 && digit(field[0]) && (field[1] == ':' || field[2] == ':')) {
        // A zone after it as date(1) writes one (02:49:18 UTC): shown as written.
        double day = 0;
        int zone = 0;
        if (!clockTime(c, true, &day) || !zoneAtEnd(c, &zone)) return false;
        // Taking off the zone can leave the day: 00:30 +01:00 gives -1800.
        stamp->seconds = day - zone;
        stamp->kind = StampKind::kTimeOfDay;
        stamp->unit = 1;
        stamp->zone = zone;
        return true;
    }
    double v = 0;
    // from_chars takes no leading plus sign, so it is skipped here. It does take inf and nan,
    // which the test below refuses along with a number that ends before the field does.
    const char *begin = field.data() + (!field.empty() && field.front() == '+');
    const char *end = field.data() + field.size();
    const auto [stop, ec] = std::from_chars(begin, end, v);
    if (field.empty() || stop != end || ec != std::errc() || !std::isfinite(v)) return false;
    // Seconds stay within a few thousand years, so that paper positions stay exact.
    stamp->zone = 0;
    if (v >= 1e8) {
        stamp->kind = StampKind::kEpoch;
        // With this limit and the steps below, the result stays under 1e11 seconds in each unit:
        // 1766224800123 is below 1e14, so it is milliseconds and gives 1766224800.123.
        if (v >= 1e17) return false;
        const double per = v < 1e11 ? 1 : v < 1e14 ? 1e3 : 1e6;  // units a second
        stamp->unit = 1 / per;
        stamp->seconds = v / per;
        return true;
    }
    if (v <= -1e11) return false;
    stamp->kind = StampKind::kSeconds;
    stamp->unit = 1;
    stamp->seconds = v;
    return true;
}

bool StampFormat::compile(const std::string &format, std::string *error) {
    // Each letter here needs a case in parse(), in its switch or as an expansion. kDates holds
    // those that make the stamp a date, %F and %D through what they expand to.
    static constexpr std::string_view kDirectives = "YymdejHIMSfpzZbhBaAsTFDRnt%";
    static constexpr std::string_view kDates = "YymdejbhBsFD";
    // Cleared first, so that a format refused below leaves the object empty().
    format_.clear();
    dated_ = false;
    bool any = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        const char d = i + 1 < format.size() ? format[i + 1] : '\0';
        if (d == '\0' || kDirectives.find(d) == std::string_view::npos) {
            *error = "'%" + std::string(d ? 1 : 0, d) +
                     "' is not a directive (use %Y %y %m %d %e %j %H %I %M %S %f %p %z %Z %b %B %a %A %s %T %F %D %R)";
            return false;
        }
        // %%, %n and %t read no part of a time, so a format of only these is refused.
        any |= d != '%' && d != 'n' && d != 't';
        dated_ |= kDates.find(d) != std::string_view::npos;
        // Skips the letter, so the second % of %% does not start another directive.
        ++i;
    }
    if (!any) {
        *error = "'" + format + "' has no directive such as %Y or %H";
        return false;
    }
    format_ = format;
    return true;
}

bool StampFormat::parse(std::string_view field, Stamp *stamp) const {
    Cursor c{trimmed(field)};
    // Parts the format does not name keep these values: %m-%d alone gives a date in 1970. A `yday`
    // of 0 means that no day of the year was read.
    long long year = 1970, epoch = 0;
    int month = 1, day = 1, yday = 0, hour = 0, minute = 0, second = 0, zone = 0;
    double fraction = 0;
    int meridiem = -1;  // 0 am, 1 pm
    bool twelveHour = false, hasEpoch = false;
    // %T and its kind stand for their expansions.
    const auto expand = [](char d) -> std::string_view {
        switch (d) {
            case 'T': return "%H:%M:%S";
            case 'F': return "%Y-%m-%d";
            case 'D': return "%m/%d/%y";
            case 'R': return "%H:%M";
            default: return {};
        }
    };
    // Reads one directive into the locals above. They are combined only after the whole field has
    // matched, so the directives may come in any order.
    const auto directive = [&](char d) -> bool {
        switch (d) {
            case 'Y': return c.number(1, 4, &year);
            case 'y': {
                int y = 0;
                if (!c.number(2, 2, &y)) return false;
                // 00 to 68 become 2000 to 2068, and 69 to 99 become 1969 to 1999.
                year = y < 69 ? 2000 + y : 1900 + y;
                return true;
            }
            case 'm': return c.number(1, 2, &month);
            case 'e': c.blanks(); return c.number(1, 2, &day);
            case 'd': return c.number(1, 2, &day);
            case 'j': return c.number(1, 3, &yday) && yday >= 1 && yday <= 366;
            case 'I': twelveHour = true; return c.number(1, 2, &hour);
            case 'H': return c.number(1, 2, &hour);
            case 'M': return c.number(1, 2, &minute);
            case 'S': return c.number(1, 2, &second);
            case 'f': return c.fraction(&fraction);
            case 'p':
                if (c.word("am")) meridiem = 0;
                else if (c.word("pm")) meridiem = 1;
                else return false;
                return true;
            case 'z': {
                // A zone here may be followed by more of the format: read it in place.
                if (c.word("z")) return true;
                const char sign = c.peek();
                if (sign != '+' && sign != '-') return false;
                ++c.at;
                int h = 0, m = 0;
                if (!c.number(2, 2, &h)) return false;
                // The colon and the minutes are both optional: +01:00, +0100 and +01 all give
                // 3600.
                c.take(':');
                if (digit(c.peek()) && !c.number(2, 2, &m)) return false;
                if (h > 23 || m > 59) return false;
                zone = (sign == '-' ? -1 : 1) * (h * 3600 + m * 60);
                return true;
            }
            case 'Z': return c.word("utc") || c.word("gmt") || c.word("z");
            case 'b': case 'h': case 'B': {
                const int m = nameIn(c, kMonths, 12);
                month = m + 1;
                return m >= 0;
            }
            // The weekday is read past but not compared with the date.
            case 'a': case 'A': return nameIn(c, kWeekdays, 7) >= 0;
            case 's': {
                const bool negative = c.take('-');
                hasEpoch = c.number(1, 12, &epoch);
                if (negative) epoch = -epoch;
                return hasEpoch;
            }
            case 'n': case 't': c.blanks(); return true;
            case '%': return c.take('%');
            default: return false;
        }
    };
    // Walks a format along the field. It takes itself as `self` because a lambda cannot name
    // itself; %T, %F, %D and %R go one level down, to plain directives.
    const auto run = [&](std::string_view f, const auto &self) -> bool {
        for (size_t i = 0; i < f.size(); ++i) {
            const char ch = f[i];
            if (ch == '%' && i + 1 < f.size()) {
                const char d = f[++i];
                const std::string_view e = expand(d);
                if (!(e.empty() ? directive(d) : self(e, self))) return false;
            } else if (blank(ch)) {
                c.blanks();
            } else if (!c.take(ch)) {
                return false;
            }
        }
        return true;
    };
    if (!run(format_, run) || !c.done()) return false;
    if (twelveHour || meridiem >= 0) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + (meridiem == 1 ? 12 : 0);
    }
    if (!validTime(hour, minute, second, fraction)) return false;
    const double time = hour * 3600.0 + minute * 60.0 + std::min(second, 59) + fraction;
    stamp->unit = 1;
    stamp->zone = zone;
    // An epoch is UTC already, so no zone is taken off, and date or clock fields beside it do not
    // enter the seconds.
    if (hasEpoch) {
        stamp->kind = StampKind::kEpoch;
        stamp->seconds = static_cast<double>(epoch) + fraction;
        return true;
    }
    if (!dated_) {
        stamp->kind = StampKind::kTimeOfDay;
        stamp->seconds = time - zone;
        return true;
    }
    // A day of the year replaces month and day: 32 is 31 days after 1 January, so 1 February. Day
    // 366 is checked only here, as %Y may come after %j.
    if (yday) {
        if (yday == 366 && !leapYear(year)) return false;
        return dated(year, 1, 1, (yday - 1) * 86400.0 + time, zone, stamp);
    }
    return dated(year, month, day, time, zone, stamp);
}

}  // namespace recorder
