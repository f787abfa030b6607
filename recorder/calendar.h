// Time axis ticks on round clock and calendar units, from a second to
// centuries. Months and years are ticked at their mean Gregorian lengths, so
// a tick lies within two days of the first of its month or year, and its
// label names that month or year.
#pragma once

#include <string>

namespace recorder {

constexpr double kDay = 86400;
constexpr double kMonth = 2629746;  // 365.2425 / 12 days
constexpr double kYear = 31556952;  // 365.2425 days

// The round interval of at least `seconds`: 0.1 s to 30 s, 1 to 30 min, 1 to
// 12 h, 1, 2 and 7 days, 1, 2, 3 and 6 months, 1, 2, 5, 10, ... years.
double roundTick(double seconds);

// The time of the tick at or before `written` (seconds since 1970 as the
// clock shows them): midnight, Monday, the first of the month or of the year
// for those ticks; a multiple of the tick otherwise.
double tickAtOrBefore(double written, double tick);

// The time whose date names the tick near `written`: ticks of months and
// years may fall a day or two before the first.
double labelTime(double written, double tick);

// The label format for ticks this far apart; `precise` for a moment's own time.
std::string wallFormat(double tick, bool precise);

}  // namespace recorder
