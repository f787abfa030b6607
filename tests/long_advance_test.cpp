// Data posted after one long SC_AdvanceTime, before the next SC_Update: every
// kind of window must draw it at its own row, however many bands lie between.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

// 9 pins low, 8 inches: 72 rows per second, 8-row bands, 480 columns.
constexpr double kRowsPerSecond = 72.0;

// A host's chart: `setup` adds the windows and posts what comes before the
// advance, `after` posts what comes after it. The advance is made in one call,
// or row by row with an update at each row, as a host with a short time step
// does; `after` is called with the time base at the same row either way.
struct Host {
    std::function<void()> setup;
    std::function<void()> after;
};

class LongAdvance : public ChartTest {
protected:
    std::vector<uint8_t> run(const Host &host, long rows, bool oneStep) {
        resetLibrary();
        SC_SetErrorHandler(recordError);
        capture.bytes.clear();
        open(k9Low, 8.0);
        host.setup();
        SC_Update();
        if (oneStep) {
            SC_AdvanceTime(rows / kRowsPerSecond);
        } else {
            for (long r = 0; r < rows; ++r) {
                SC_AdvanceTime(1.0 / kRowsPerSecond);
                SC_Update();
            }
        }
        EXPECT_NEAR(sc::chart.rowPosition, static_cast<double>(oneStep ? rows : rows % 8), 1e-6) << rows;
        host.after();
        SC_Update();
        SC_Close();
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{});
        return capture.bytes;
    }

    SC_Window *window = nullptr;
};

TEST_F(LongAdvance, EventAfterTheAdvanceIsDrawnAtItsRow) {
    // The reproducer: on at row 0, then off at row 16385; also past 16-bit rows.
    for (int16_t style : {SC_EVENT_STEP, SC_EVENT_EDGES, SC_EVENT_BLOCK, SC_EVENT_BLOCK_BASELINE}) {
        for (long rows : {16385L, 40000L}) {
            SCOPED_TRACE("style " + std::to_string(style) + ", " + std::to_string(rows) + " rows");
            int16_t s;
            const Host host{[&] {
                                window = SC_AddEventWindow(0.1, 0.5, style, -1, &s);
                                SC_Event(window, 1, &s);
                            },
                            [&] { SC_Event(window, 0, &s); }};
            const std::vector<uint8_t> oneStep = run(host, rows, true);
            const DecodedChart chart = decodeChart(oneStep, k9Low);
            ASSERT_EQ(chart.error, "");
            const int low = 443, high = 473;  // offset 0.1, height 0.5 at 60 columns per inch
            // The steps on rows 0 and `rows`, nothing across the strip between.
            for (long r : {0L, rows}) EXPECT_TRUE(chart.dot(r, (low + high) / 2)) << "step at row " << r;
            for (long r : {1L, rows / 2, rows - 1, rows + 1})
                EXPECT_FALSE(chart.dot(r, (low + high) / 2)) << "no step at row " << r;
            // The on edge between the steps (style 1 draws steps only), then none.
            const bool edge = style != SC_EVENT_EDGES;
            for (long r = 1; r < rows; r += 97) ASSERT_EQ(chart.dot(r, high), edge) << "on edge at row " << r;
            EXPECT_EQ(chart.dot(rows - 1, high), edge);
            EXPECT_FALSE(chart.dot(rows + 1, high));
            // The same chart as a host that updated at every row of the advance.
            EXPECT_EQ(oneStep, run(host, rows, false));
        }
    }
}

TEST_F(LongAdvance, OtherKindsDrawAsIfUpdatedAtEveryRow) {
    int16_t s;
    SC_Window *title = nullptr;
    const struct {
        const char *name;
        Host host;
    } cases[] = {
        {"text posted after the advance",
         {[&] { window = SC_AddTextWindow(0.5, 0.3, &s); },
          [&] { SC_Text(window, "AB", &s); }}},
        {"event posted twice after the advance",
         {[&] { window = SC_AddEventWindow(0.5, 0.3, SC_EVENT_BLOCK, 2, &s); },
          [&] {
              SC_Event(window, 1, &s);
              SC_Update();
              SC_AdvanceTime(10 / kRowsPerSecond);
              SC_Event(window, 0, &s);
          }}},
        {"title repeated through the advance",
         {[&] {
              title = SC_AddTitleWindow(0.5, 0.2, 20.0, &s);
              SC_Title(title, "T", &s);
          },
          [] {}}},
        {"time axis through the advance",
         {[&] { window = SC_AddTimeWindow(0.5, 0.4, 1, 30.0, 4, nullptr, &s); }, [] {}}},
    };
    for (const auto &c : cases) {
        for (long rows : {16385L, 40000L}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows) + " rows");
            const std::vector<uint8_t> oneStep = run(c.host, rows, true);
            const DecodedChart chart = decodeChart(oneStep, k9Low);
            ASSERT_EQ(chart.error, "");
            EXPECT_GT(chart.dotCount(), 0);
            EXPECT_EQ(oneStep, run(c.host, rows, false));
        }
    }
}

TEST_F(LongAdvance, TextAfterTheAdvanceStartsAtItsRow) {
    int16_t s;
    const Host atStart{[&] {
                           window = SC_AddTextWindow(0.5, 0.3, &s);
                           SC_Text(window, "AB", &s);
                       },
                       [] {}};
    const DecodedChart reference = decodeChart(run(atStart, 0, true), k9Low);
    ASSERT_EQ(reference.error, "");
    const long rows = 40000;
    const Host later{[&] { window = SC_AddTextWindow(0.5, 0.3, &s); }, [&] { SC_Text(window, "AB", &s); }};
    const DecodedChart chart = decodeChart(run(later, rows, true), k9Low);
    ASSERT_EQ(chart.error, "");
    ASSERT_GT(reference.dotCount(), 0);
    EXPECT_EQ(chart.dotCount(), reference.dotCount());
    for (long r = 0; r < static_cast<long>(reference.bands.size()) * 8; ++r) {
        for (int c = 0; c < 480; ++c) {
            if (!reference.dot(r, c)) continue;
            ASSERT_TRUE(chart.dot(rows + r, c)) << "row " << rows + r << " column " << c;
        }
    }
}

TEST_F(LongAdvance, TraceJoinsPointsAcrossTheAdvance) {
    int16_t s;
    // Within 16-bit rows the segment runs through every band of the advance.
    const Host host{[&] {
                        window = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, 0, &s);
                        SC_Trace(window, -1.0, &s);
                    },
                    [&] { SC_Trace(window, 1.0, &s); }};
    const long rows = 16385;
    const DecodedChart chart = decodeChart(run(host, rows, true), k9Low);
    ASSERT_EQ(chart.error, "");
    // One dot per row, moving from the low edge (row 0) to the high edge.
    const int lowColumn = 449 - 60, highColumn = 449;  // offset 0.5, height 1.0
    int previous = lowColumn;
    for (long r = 0; r <= rows; ++r) {
        int found = -1, count = 0;
        for (int c = lowColumn; c <= highColumn; ++c)
            if (chart.dot(r, c)) found = c, ++count;
        ASSERT_EQ(count, 1) << "row " << r;
        ASSERT_GE(found, previous) << "row " << r;
        previous = found;
    }
    EXPECT_TRUE(chart.dot(0, lowColumn));
    EXPECT_TRUE(chart.dot(rows, highColumn));
}

TEST_F(LongAdvance, TracePointsPastSixteenBitRowsKeepTheirRows) {
    int16_t s;
    const long rows = 40000;
    // Two points after the advance, ten rows apart: their segment at its rows.
    const Host host{[&] {
                        window = SC_AddTraceWindow(0.5, 1.0, -1.0, 1.0, 0, &s);
                        SC_Trace(window, -1.0, &s);
                    },
                    [&] {
                        SC_Trace(window, -1.0, &s);
                        SC_Update();
                        SC_AdvanceTime(10 / kRowsPerSecond);
                        SC_Trace(window, 1.0, &s);
                    }};
    const DecodedChart chart = decodeChart(run(host, rows, true), k9Low);
    ASSERT_EQ(chart.error, "");
    const int lowColumn = 389, highColumn = 449;
    EXPECT_TRUE(chart.dot(rows, lowColumn));
    EXPECT_TRUE(chart.dot(rows + 10, highColumn));
    for (long r = rows; r <= rows + 10; ++r) {
        bool any = false;
        for (int c = lowColumn; c <= highColumn; ++c) any = any || chart.dot(r, c);
        EXPECT_TRUE(any) << "row " << r;
    }
    // A segment longer than 16-bit rows is not drawn: its older point is forgotten.
    for (long r : {1L, 20000L, 32767L, rows - 1}) {
        for (int c = lowColumn; c <= highColumn; ++c) ASSERT_FALSE(chart.dot(r, c)) << "row " << r;
    }
}

}  // namespace
