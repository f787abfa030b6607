// Round tick intervals and where the first tick of a chart falls.
#include "calendar.h"

#include <cmath>

#include "stamps.h"

namespace recorder {

namespace {

// In seconds and in ascending order, which roundTick needs because it returns the first entry that
// is large enough.
constexpr double kTicks[] = {0.1,    0.2,    0.5,     1,       2,          5,          10,         15,
                             30,     60,     120,     300,     600,        900,        1800,       3600,
                             7200,   10800,  21600,   43200,   kDay,       2 * kDay,   7 * kDay,   kMonth,
                             2 * kMonth, 3 * kMonth, 6 * kMonth, kYear, 2 * kYear, 5 * kYear, 10 * kYear};

// Months or years of a calendar tick; 0 for a fixed one.
long monthsOf(double tick) { return tick >= kMonth * 0.999 ? std::lround(tick / kMonth) : 0; }

}  // namespace

// The 0.999 forgives a request slightly above a round interval: 60.05 s still gives 60, not 120.
// The result may therefore be up to 0.1 % shorter than asked.
double roundTick(double seconds) {
    for (double t : kTicks)
        if (t >= seconds * 0.999) return t;
    // Decades and centuries in 1-2-5 steps.
    for (double years = 20;; years *= 10)
        for (double step : {1.0, 2.5, 5.0})
            if (years * step * kYear >= seconds * 0.999) return years * step * kYear;
}

double tickAtOrBefore(double written, double tick) {
    const long months = monthsOf(tick);
    const double day = std::floor(written / kDay);
    if (months) {
        long long y = 0;
        int m = 0, d = 0;
        civilFromDays(static_cast<long long>(day), &y, &m, &d);
        long long index = y * 12 + (m - 1);  // months since year 0
        // The doubled modulo keeps the remainder from going negative before year 0. With a tick of
        // 3 months, May 2026 is index 24316, remainder 1, so it goes back to 24315, April 2026.
        index -= ((index % months) + months) % months;
        return static_cast<double>(daysFromCivil(index / 12, static_cast<int>(index % 12) + 1, 1)) * kDay;
    }
    if (tick == 7 * kDay) {
        // 1970-01-05 was a Monday.
        return std::floor((written - 4 * kDay) / tick) * tick + 4 * kDay;
    }
    // Floor, not truncation, so times before 1970 also go back to the earlier tick: -1 with a tick
    // of 60 gives -60.
    return std::floor(written / tick) * tick;
}

// Half a month on, a tick that fell on 30 December lands on 14 January and is labelled with the
// month it stands for.
double labelTime(double written, double tick) { return monthsOf(tick) ? written + 15 * kDay : written; }

std::string wallFormat(double tick, bool precise) {
    if (precise) return tick >= kDay ? "%Y-%m-%d %H:%M" : "%H:%M:%S";
    if (tick >= kYear * 0.999) return "%Y";
    if (tick >= kMonth * 0.999) return "%Y-%m";
    if (tick >= kDay) return "%Y-%m-%d";
    return tick >= 60 ? "%H:%M" : "%H:%M:%S";
}

}  // namespace recorder
