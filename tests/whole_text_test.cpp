// Text begun before the close, written whole when the host asks for it: an
// annotation and the last time label, compared with a chart that ran on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

const char *clockLabel(SC_Window *, double seconds, int32_t) {
    static char text[32];
    std::snprintf(text, sizeof text, "12:%02.0f:00", seconds);
    return text;
}

class WholeText : public ChartTest {
protected:
    // A chart of 2.3 seconds whose annotation, last time label and last title
    // begin shortly before its end, running on `runOn` rows after them: the
    // dots in its text windows' columns, over the first 4 seconds.
    std::vector<Dot> chartText(const Mode &mode, bool whole, int runOn) {
        resetLibrary();
        capture = {};
        open(mode, 4.0);
        SC_Window *text = SC_AddTextWindow(0.25, 0.3, &status);
        SC_Window *time = SC_AddTimeWindow(SC_NextOffset + 0.1, 0.4, 1, 2.0, 2, clockLabel, &status);
        SC_Window *title = SC_AddTitleWindow(SC_NextOffset + 0.1, 0.2, 2.0, &status);
        SC_Title(title, "Boiler house", &status);
        SC_Window *trace = SC_AddTraceWindow(SC_NextOffset + 0.1, 1.0, 0.0, 1.0, SC_TRACE_BORDER, &status);
        SC_SetWholeTextAtClose(whole ? 1 : 0, &status);
        EXPECT_EQ(status, SC_OK);
        std::vector<std::pair<int, int>> strips;
        for (const SC_Window *w : {text, static_cast<const sc::TimeDetail *>(time->detail)->labelWindow,
                                   static_cast<const sc::TitleDetail *>(title->detail)->textWindow})
            strips.emplace_back(w->lowColumn, w->highColumn);
        const double step = 1.0 / sc::chart.rowsPerSecond;
        const int rows = static_cast<int>(2.3 * sc::chart.rowsPerSecond);
        const long compared = static_cast<long>(4.0 * sc::chart.rowsPerSecond) - 2;  // the next label and title start at 4 s
        for (int i = 0; i < rows + runOn; ++i) {
            if (i == rows - 4) SC_Text(text, "valve opened by hand", &status);
            if (i < rows) SC_Trace(trace, 0.5, &status);
            SC_Update();
            SC_AdvanceTime(step);
        }
        SC_Close();
        const DecodedChart chart = decodeChart(capture.bytes, mode);
        EXPECT_EQ(chart.error, "");
        std::vector<Dot> dots;
        for (long r = 0; r < compared; ++r)
            for (const auto &[low, high] : strips)
                for (int c = low; c <= high; ++c)
                    if (chart.dot(r, c)) dots.emplace_back(static_cast<int>(r), c);
        std::sort(dots.begin(), dots.end());
        return dots;
    }
};

TEST_F(WholeText, EveryTextBegunIsPrintedWholeAtClose) {
    for (const Mode &mode : kAllModes) {
        SCOPED_TRACE(mode.name);
        const int rowsPerSecond = mode.pins == 24 ? 180 : (mode.highRes ? 144 : 72);
        const std::vector<Dot> ranOn = chartText(mode, false, 2 * rowsPerSecond);
        const std::vector<Dot> whole = chartText(mode, true, 0);
        const std::vector<Dot> cut = chartText(mode, false, 0);
        std::vector<Dot> missing, extra;
        std::set_difference(ranOn.begin(), ranOn.end(), whole.begin(), whole.end(), std::back_inserter(missing));
        std::set_difference(whole.begin(), whole.end(), ranOn.begin(), ranOn.end(), std::back_inserter(extra));
        EXPECT_EQ(dotsText(missing), "");
        EXPECT_EQ(dotsText(extra), "");
        EXPECT_LT(cut.size() + 100, whole.size()) << "without it the texts stop at the last band";
    }
}

}  // namespace
