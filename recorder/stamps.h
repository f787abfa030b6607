// Time stamps in the forms loggers write them: numbers of seconds (epoch
// seconds, milliseconds and microseconds told apart by their size), ISO 8601,
// other common dates and times of day, and strptime-style formats for the rest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace recorder {

enum class StampKind {
    kSeconds,    // a count of seconds from anywhere: shown as elapsed time
    kEpoch,      // seconds since 1970 (UTC), from a number
    kDateTime,   // a date, with or without a time, as written (UTC unless it says its zone)
    kTimeOfDay,  // seconds since midnight
};

struct Stamp {
    double seconds = 0;  // since 1970 in UTC for dates and epochs
    StampKind kind = StampKind::kSeconds;
    double unit = 1;     // of a number: 1, 1e-3 or 1e-6 seconds
    int zone = 0;        // the offset from UTC a dated stamp was written in, in seconds
};

// A stamp in any form it can be told from without being told:
//   12.5, 1766224800, 1766224800123 (ms), 1766224800123456 (us);
//   2026-12-20, 2026-12-20T10:00, 2026-12-20 10:00:00.25, with Z, +01:00, +0100,
//   +01 or UTC after it; 20261220 100000, 20261220T100000Z; 2026/12/20 10:00[:00];
//   20.12.2026 10:00[:00]; 10:00[:00[.250]], 9:05:00 PM.
// Numbers from 1e8 are epoch times; below, plain seconds.
bool parseStamp(std::string_view field, Stamp *stamp);

// A strptime-style stamp format: %Y %y %m %d %e %j %H %I %M %S %f (fraction
// digits) %p %z %Z %b %B %a %A %s %T %F %D %R %%; a blank matches any run of
// blanks, other characters themselves.
class StampFormat {
public:
    // False with the reason when the format cannot be used.
    bool compile(const std::string &format, std::string *error);
    bool parse(std::string_view field, Stamp *stamp) const;
    bool empty() const { return format_.empty(); }

private:
    std::string format_;
    bool dated_ = false;  // it holds a date, else only a time of day
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(long long y, int m, int d);
// The civil date of a day count from 1970-01-01.
void civilFromDays(long long days, long long *y, int *m, int *d);

}  // namespace recorder
