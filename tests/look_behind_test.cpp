// Look-behind: completed bands held back from the printer, so that a slow
// trace's lines reach back into them, and the trace holding its value beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

std::string modeName(const ::testing::TestParamInfo<Mode> &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (ch == ' ') ch = '_';
    return name;
}

class LookBehind : public ChartTest {
protected:
    size_t bytesNow() {
        sc::portFlush();
        return capture.bytes.size();
    }
};

class SlowChannel : public LookBehind, public ::testing::WithParamInterface<Mode> {};

// A channel sampled every three bands (a reading a second at a slow paper
// speed), the chart updated at every row as a host with faster windows does.
TEST_P(SlowChannel, IsContinuousInEveryRow) {
    const Mode mode = GetParam();
    const struct {
        int16_t lookBehind;
        bool unbroken;
        const char *what;
    } cases[] = {
        {3, true, "every segment within the bands held"},
        {1, true, "the trace holds its value into the band after the one that prints"},
        {0, false, "without look-behind the part in printed bands is lost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        resetLibrary();  // each chart from row 0
        capture = {};
        open(mode, 4.0);
        SC_Window *w = SC_AddTraceWindow(0.25, 2.0, -1.0, 1.0, 0, &status);
        ASSERT_EQ(status, SC_OK);
        SC_SetLookBehind(c.lookBehind, &status);
        ASSERT_EQ(status, SC_OK);
        const auto *d = static_cast<const sc::TraceDetail *>(w->detail);
        const int low = w->lowColumn, high = w->highColumn;
        const int every = 3 * sc::chart.bandRows;
        std::vector<std::pair<long, int>> samples;  // (chart row, column)
        for (long row = 0; row <= 8L * every; ++row) {
            if (row % every == 0) {
                const double v = 0.9 * std::sin(1.3 * static_cast<double>(samples.size()));
                SC_Trace(w, v, &status);
                samples.emplace_back(row, sc::valueToColumn(d, v));
            }
            moveRows(1.0);
        }
        SC_Close();

        const DecodedChart chart = decodeChart(capture.bytes, mode);
        ASSERT_EQ(chart.error, "");
        const std::string breaks = lineBreaks(rowSpans(chart, low, high), samples.front().first, samples.back().first);
        if (c.unbroken) {
            EXPECT_EQ(breaks, "");
        } else {
            EXPECT_NE(breaks, "");
        }
        long missed = 0;
        for (const auto &[r, col] : samples)
            if (c.unbroken && !chart.dot(r, col) && missed++ < 5) ADD_FAILURE() << "no dot at the sample of row " << r;
        if (c.lookBehind == 3) {
            // The lines are the straight ones between the samples: halfway, halfway across.
            for (size_t k = 1; k < samples.size(); ++k) {
                const long mid = (samples[k - 1].first + samples[k].first) / 2;
                const int col = (samples[k - 1].second + samples[k].second) / 2;
                const RowSpan s = rowSpans(chart, low, high)[static_cast<size_t>(mid)];
                EXPECT_LE(s.first, col + 1) << "row " << mid;
                EXPECT_GE(s.last, col - 1) << "row " << mid;
            }
        }
        if (c.lookBehind == 1) {
            // Held: flat from a sample until the band after the next one prints.
            for (size_t k = 0; k + 1 < samples.size(); ++k)
                EXPECT_TRUE(chart.dot(samples[k].first + sc::chart.bandRows / 2, samples[k].second)) << "sample " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SlowChannel, ::testing::ValuesIn(kAllModes), modeName);

const char *secondsLabel(SC_Window *, double seconds, int32_t) {
    static char text[32];
    std::snprintf(text, sizeof text, "%.0f s", seconds);
    return text;
}

// A host that posts every trace at every row, with every other kind of
// window beside it; returns the printed stream.
std::vector<uint8_t> busyChart(sc::PortCapture &capture, const Mode &mode, int16_t lookBehind) {
    resetLibrary();
    capture = {};
    int16_t status;
    SC_Init(0, mode.pins, mode.highRes, 1.0, 6.0, 2.0, &status);
    SC_SetLookBehind(lookBehind, &status);
    SC_SetYLabels(0.1, "%.1f", 1.0, &status);
    SC_Window *a = SC_AddTraceWindow(0.2, 1.0, -1.0, 1.0, SC_TRACE_BORDER | SC_TRACE_GRID | SC_TRACE_LABELS, &status);
    SC_Window *b = SC_AddTraceWindow(SC_NextOffset + 0.1, 1.0, 0.0, 10.0, SC_TRACE_CLIP, &status);
    SC_Window *text = SC_AddTextWindow(SC_NextOffset + 0.1, 0.2, &status);
    SC_Window *title = SC_AddTitleWindow(SC_NextOffset + 0.1, 0.2, 1.5, &status);
    SC_Title(title, "Busy host", &status);
    SC_AddTimeWindow(SC_NextOffset + 0.1, 0.4, 1, 0.5, 5, secondsLabel, &status);
    SC_Window *event = SC_AddEventWindow(SC_NextOffset + 0.1, 0.2, SC_EVENT_BLOCK, 4, &status);
    const double step = 1.0 / sc::chart.rowsPerSecond;
    for (int i = 0; i < 900; ++i) {
        const double t = i * step;
        SC_Trace(a, std::sin(7.0 * t), &status);
        SC_Trace(b, 12.0 * std::cos(3.0 * t) + 5.0, &status);
        if (i % 97 == 0) SC_Text(text, "note", &status);
        if (i % 60 == 0) SC_Event(event, (i / 60) % 2, &status);
        if (i == 400) SC_SetTraceRange(a, -2.0, 2.0, &status);
        SC_Update();
        SC_AdvanceTime(step);
    }
    SC_Close();
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{});
    return capture.bytes;
}

class BusyHost : public LookBehind, public ::testing::WithParamInterface<Mode> {};

// No segment of a host that posts at every row reaches back a band: the
// bands print later, and print the same.
TEST_P(BusyHost, PrintsTheSameBytesWithLookBehind) {
    const std::vector<uint8_t> plain = busyChart(capture, GetParam(), 0);
    ASSERT_GT(plain.size(), 1000u);
    for (int16_t n : {1, 4}) EXPECT_EQ(busyChart(capture, GetParam(), n), plain) << n << " bands held";
}

INSTANTIATE_TEST_SUITE_P(Modes, BusyHost, ::testing::ValuesIn(kAllModes), modeName);

TEST_F(LookBehind, BandsPrintThatManyBandsLateInBoundedMemory) {
    open(k24Low, 4.0);
    const size_t start = bytesNow();
    moveRows(24.0);
    const size_t band = bytesNow() - start;  // one band printed as soon as it is complete
    ASSERT_GT(band, 0u);
    SC_SetLookBehind(2, &status);
    ASSERT_EQ(status, SC_OK);
    const long live = sc::liveBlocks();
    moveRows(24.0);
    moveRows(24.0);
    EXPECT_EQ(bytesNow() - start, band) << "two bands held";
    for (int k = 1; k <= 50; ++k) {
        moveRows(24.0);
        ASSERT_EQ(bytesNow() - start, (1 + static_cast<size_t>(k)) * band) << "band " << k;
    }
    EXPECT_EQ(sc::liveBlocks(), live);
    // Lowering the setting prints the bands it no longer holds at once.
    SC_SetLookBehind(0, &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(bytesNow() - start, 53 * band);
    EXPECT_LT(sc::liveBlocks(), live);
}

TEST_F(LookBehind, SettingsAndFailures) {
    SC_SetLookBehind(2, &status);
    EXPECT_EQ(status, SC_ERR_PRINTER);
    SC_SetWholeTextAtClose(1, &status);
    EXPECT_EQ(status, SC_ERR_PRINTER);
    EXPECT_EQ(reportedErrors(), (std::vector<std::string>{"SC_SetLookBehind(): Invalid printer type/resolution.",
                                                          "SC_SetWholeTextAtClose(): Invalid printer type/resolution."}));
    open(k9Low, 8.0);
    const struct {
        int16_t asked, held;
    } limits[] = {{-5, 0}, {3, 3}, {5000, sc::kMaxLookBehind}, {1, 1}, {0, 0}};
    for (const auto &c : limits) {
        SC_SetLookBehind(c.asked, &status);
        EXPECT_EQ(status, SC_OK);
        EXPECT_EQ(sc::chart.lookBehind, c.held) << c.asked;
    }
    SC_SetLookBehind(2, &status);
    for (long n = 1; n <= 3; ++n) {
        sc::failAllocationAfter(n);
        SC_SetLookBehind(6, &status);
        EXPECT_EQ(status, SC_ERR_MEMORY);
        EXPECT_EQ(sc::chart.lookBehind, 2);
    }
    sc::failAllocationAfter(0);
    EXPECT_EQ(reportedErrors().back(), "SC_SetLookBehind(): Out of memory.");
    // The chart goes on as it was: two bands held.
    const size_t start = bytesNow();
    moveRows(16.0);
    EXPECT_EQ(bytesNow(), start);
    SC_Close();
    // The next chart starts without it.
    open(k9Low, 8.0);
    EXPECT_EQ(sc::chart.lookBehind, 0);
    EXPECT_FALSE(sc::chart.wholeTextAtClose);
}

// A slow trace whose range changes between two samples: the rows before the
// change read in the old scale, as the labels printed there say; the line to
// the next sample starts at the change, in the new scale.
TEST_F(LookBehind, RangeChangeBetweenSlowSamplesKeepsTheOldScaleBeforeIt) {
    open(k24Low, 4.0);
    SC_SetLookBehind(8, &status);
    SC_Window *w = SC_AddTraceWindow(0.25, 2.0, -1.0, 1.0, 0, &status);
    const auto *d = static_cast<const sc::TraceDetail *>(w->detail);
    const int low = w->lowColumn, high = w->highColumn;
    moveRows(48.0);
    const long first = 2 * sc::chart.bandRows + 5;  // the sample, two bands before the change
    moveRows(5.0);
    SC_Trace(w, 0.9, &status);
    const int oldColumn = sc::valueToColumn(d, 0.9);
    moveRows(2.0 * sc::chart.bandRows);
    const long change = 4 * sc::chart.bandRows;  // the band being built starts here
    SC_SetTraceRange(w, -4.0, 4.0, &status);
    ASSERT_EQ(status, SC_OK);
    const int newColumn = sc::valueToColumn(d, 0.9);
    ASSERT_GT(std::abs(newColumn - oldColumn), 10);
    moveRows(sc::chart.bandRows);
    SC_Trace(w, 2.5, &status);
    moveRows(1.0);
    SC_Close();

    const DecodedChart chart = decodeChart(capture.bytes, k24Low);
    ASSERT_EQ(chart.error, "");
    long wrong = 0;
    for (long row = first; row < change; ++row)
        if ((!chart.dot(row, oldColumn) || chart.dot(row, newColumn)) && wrong++ < 5)
            ADD_FAILURE() << "row " << row << " is not at the old scale's column " << oldColumn;
    EXPECT_EQ(lineBreaks(rowSpans(chart, low, high), change + 3, change + sc::chart.bandRows), "");
}

int16_t setLookBehindFromHandler(const char *message) {
    recordError(message);
    int16_t s;
    if (std::string(message).rfind("SC_Trace()", 0) == 0) SC_SetLookBehind(3, &s);
    return 0;
}

TEST_F(LookBehind, NotFromACallback) {
    open(k24High, 4.0);
    SC_SetErrorHandler(setLookBehindFromHandler);
    SC_Trace(nullptr, 1.0, &status);
    SC_SetErrorHandler(recordError);
    EXPECT_EQ(reportedErrors(), (std::vector<std::string>{"SC_Trace(): Incorrect window type for this function.",
                                                          "SC_SetLookBehind(): Not allowed while a callback is running."}));
    EXPECT_EQ(sc::chart.lookBehind, 0);
}

}  // namespace
