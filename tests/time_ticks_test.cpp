// Time axes with minor ticks closer than a dot row, or laid out long before
// the band: the same ticks as the interval summed division by division, and
// work per band bounded by its rows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

class TimeTicks : public ChartTest {};

TEST_F(TimeTicks, DenseOrDistantMinorTicksDrawEveryTickInBoundedWork) {
    const struct {
        const char *name;
        Mode mode;
        double width;
        double interval;  // seconds
        int16_t divisions;
        double seconds;  // of chart
    } cases[] = {
        // The fuzzer's case: 1.08 rows between major ticks, 32767 divisions.
        {"divisions far closer than a row", k24High, 13.6, 0.006, 32767, 1.0},
        {"divisions a quarter row apart", k24Low, 4.0, 0.5, 360, 2.0},
        // 1500 rows to an interval: its minor ticks are walked again in every band.
        {"an interval of many bands", k24Low, 4.0, 1500.0 / 180, 1000, 10.0},
        {"a few divisions, as usual", k9Low, 4.0, 2.0, 5, 6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        resetLibrary();
        SC_SetErrorHandler(recordError);
        capture.bytes.clear();
        open(c.mode, c.width);
        int16_t s;
        SC_Window *w = SC_AddTimeWindow(0.2, 0.5, 1, c.interval, c.divisions, nullptr, &s);
        ASSERT_EQ(s, SC_OK);
        const auto *d = static_cast<const sc::TimeDetail *>(w->detail);
        const int minorColumn = d->minorTickTo;
        const double intervalRows = d->intervalRows;
        const long stepsBefore = sc::timeTickSteps();
        const long rows = static_cast<long>(c.seconds * sc::chart.rowsPerSecond);
        moveRows(static_cast<double>(rows));
        const int bandRows = sc::chart.bandRows;
        SC_Close();

        const long bands = rows / bandRows + 1;
        // Every band lays out at most a few ticks per row: majors, and minors walked
        // until they outnumber the rows, then one per row drawn.
        EXPECT_LE(sc::timeTickSteps() - stepsBefore, bands * (5L * bandRows + 16)) << bands << " bands";

        // The ticks as the interval summed division by division gives them.
        std::set<long> expected;
        const long printedRows = bands * bandRows;
        double t = 0.0;
        for (; sc::roundToRow(t) < printedRows; t = intervalRows + t) {
            expected.insert(sc::roundToRow(t));
            double m = t + intervalRows / c.divisions;
            for (int i = 1; i < c.divisions && sc::roundToRow(m) < printedRows; ++i) {
                if (expected.empty() || *expected.rbegin() != sc::roundToRow(m)) expected.insert(sc::roundToRow(m));
                m = intervalRows / c.divisions + m;
            }
        }
        const DecodedChart chart = decodeChart(capture.bytes, c.mode);
        ASSERT_EQ(chart.error, "");
        std::set<long> drawn;
        for (long r = 0; r < printedRows; ++r)
            if (chart.dot(r, minorColumn)) drawn.insert(r);
        EXPECT_EQ(drawn, expected);
    }
}

}  // namespace
