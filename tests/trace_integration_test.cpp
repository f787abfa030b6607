// A 2 Hz sine through trace windows in every printer mode, sampled like a
// host does, and read back from the printed stream: one unbroken line on the
// sine's columns, held inside the strip when it is clipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

constexpr double kSampleRate = 300.0;  // samples per second
constexpr double kSeconds = 1.5;

double sine(double t, double amplitude) { return amplitude * std::sin(2.0 * std::numbers::pi * 2.0 * t); }

// The columns of the trace dots in each chart row, as a first and last column.
struct RowSpan {
    int first = -1, last = -1;
};

std::vector<RowSpan> spans(const DecodedChart &chart, int c0, int c1) {
    std::vector<RowSpan> rows(static_cast<size_t>(chart.bandRows) * chart.bands.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = std::max(c0, 0); c <= std::min(c1, chart.columns - 1); ++c)
            if (chart.dot(static_cast<long>(r), c)) {
                if (rows[r].first < 0) rows[r].first = c;
                rows[r].last = c;
            }
    return rows;
}

// Every row from the first point to the last carries a dot, each row's dots
// touch the next row's, and no row after the last point carries one.
void expectContinuous(const std::vector<RowSpan> &rows, long firstRow, long lastRow) {
    long gaps = 0;
    for (long r = 0; r < static_cast<long>(rows.size()); ++r) {
        const RowSpan &s = rows[static_cast<size_t>(r)];
        const bool inside = r >= firstRow && r <= lastRow;
        if ((s.first >= 0) != inside && gaps++ < 5)
            ADD_FAILURE() << "row " << r << (inside ? " has no dot" : " has dots after the line ended");
        if (inside && r < lastRow) {
            const RowSpan &n = rows[static_cast<size_t>(r + 1)];
            if (s.first >= 0 && n.first >= 0 && (n.first > s.last + 1 || n.last < s.first - 1) && gaps++ < 5)
                ADD_FAILURE() << "rows " << r << " (" << s.first << "..." << s.last << ") and " << r + 1
                              << " (" << n.first << "..." << n.last << ") do not touch";
        }
    }
    EXPECT_EQ(gaps, 0);
}

class SineTrace : public ChartTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(SineTrace, PrintsAsOneUnbrokenLine) {
    const Mode mode = GetParam();
    open(mode, 4.0);
    // Within its range, and at four times the range with clipping.
    SC_Window *plain = SC_AddTraceWindow(0.25, 1.5, -1.0, 1.0, 0, &status);
    SC_Window *clipped = SC_AddTraceWindow(2.0, 1.5, -1.0, 1.0, SC_TRACE_CLIP, &status);
    ASSERT_EQ(status, SC_OK);
    const int bandRows = sc::chart.bandRows;
    // Handles end with SC_Close; the strips are read back after it.
    const int plainLow = plain->lowColumn, plainHigh = plain->highColumn;
    const int clipLow = clipped->lowColumn, clipHigh = clipped->highColumn;
    const double columnsPerValue = (plainHigh - plainLow) / 2.0;

    std::vector<std::pair<long, int>> points;  // (chart row, column) of every value posted to `plain`
    long bandBase = 0;
    for (double t = 0.0; t < kSeconds; t += 1.0 / kSampleRate) {
        const double v = sine(t, 0.9);
        SC_Trace(plain, v, &status);
        SC_Trace(clipped, 4.0 * v, &status);
        points.emplace_back(bandBase + sc::chart.currentRow,
                            static_cast<int>(std::lround(plainLow + (v + 1.0) * columnsPerValue)));
        const int16_t before = sc::chart.currentRow;
        SC_Update();
        if (sc::chart.currentRow < before) bandBase += bandRows;
        SC_AdvanceTime(1.0 / kSampleRate);
    }
    SC_Close();

    const DecodedChart chart = decodeChart(capture.bytes, mode);
    ASSERT_EQ(chart.error, "");
    const long lastRow = points.back().first;
    ASSERT_GT(lastRow, 4L * bandRows) << "the sine should cross several bands";
    ASSERT_GE(chart.bands.size(), static_cast<size_t>(lastRow / bandRows + 1));
    // The strips lie apart: each one's dots are read from its side of the gap.
    ASSERT_LT(clipHigh + 10, plainLow);
    const int gap = (clipHigh + plainLow) / 2;

    {
        SCOPED_TRACE("within its range");
        const std::vector<RowSpan> rows = spans(chart, gap, chart.columns - 1);
        expectContinuous(rows, 0, lastRow);
        long missed = 0;
        for (const auto &[r, c] : points)
            if (!chart.dot(r, c) && !chart.dot(r, c - 1) && !chart.dot(r, c + 1) && missed++ < 5)
                ADD_FAILURE() << "no dot near the sample at row " << r << ", column " << c;
        EXPECT_EQ(missed, 0);
        // 0.9 of the half range each way: the peaks come near both edges.
        int first = chart.columns, last = -1;
        for (const RowSpan &span : rows)
            if (span.first >= 0) first = std::min(first, span.first), last = std::max(last, span.last);
        EXPECT_NEAR(first, plainLow + 0.1 * columnsPerValue, 2.0);
        EXPECT_NEAR(last, plainHigh - 0.1 * columnsPerValue, 2.0);
    }
    {
        SCOPED_TRACE("clipped at four times its range");
        const std::vector<RowSpan> rows = spans(chart, 0, gap - 1);
        expectContinuous(rows, 0, lastRow);
        long outside = 0, highMarks = 0, lowMarks = 0;
        for (long r = 0; r <= lastRow; ++r) {
            const RowSpan &span = rows[static_cast<size_t>(r)];
            if ((span.first < clipLow || span.last > clipHigh) && outside++ < 5)
                ADD_FAILURE() << "row " << r << " runs outside the strip: " << span.first << "..."
                              << span.last;
            if (chart.dot(r, clipHigh) && chart.dot(r, clipHigh - 1) && chart.dot(r, clipHigh - 2))
                ++highMarks;
            if (chart.dot(r, clipLow) && chart.dot(r, clipLow + 1) && chart.dot(r, clipLow + 2)) ++lowMarks;
        }
        EXPECT_EQ(outside, 0);
        // Above a quarter of its peak the signal is out of range most of the time.
        EXPECT_GT(highMarks, lastRow / 4);
        EXPECT_GT(lowMarks, lastRow / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SineTrace, ::testing::ValuesIn(kAllModes),
                         [](const ::testing::TestParamInfo<Mode> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

}  // namespace
