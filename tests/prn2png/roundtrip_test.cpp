// Round trips: bands drawn by the library in every printer mode, sent through a
// captured port and rendered, give back exactly their dots where the paper has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "chart_fixture.h"
#include "render_support.h"
#include "stream_decoder.h"

using namespace sctest;
using prntest::Pixel;

namespace {

// Where a printer of each mode puts band dot (row, column) of band b: the
// column pitch, and the paper position in fine units, with the resolution at
// which every one of these positions is a pixel of its own.
struct Paper {
    int columnsPerInch;
    int fineUnitsPerInch;  // 216 for 9 pins, 180 for 24
    int dpi;               // the default the renderer is expected to choose
    int64_t (*rowPosition)(int band, int row);
};

Paper paperOf(const Mode &mode) {
    if (mode.pins == 9 && !mode.highRes)  // 8 rows at 1/72 inch, 24/216 inch a band
        return {60, 216, 72, [](int b, int r) { return int64_t{24} * b + 3 * r; }};
    if (mode.pins == 9)  // even rows at 1/72 inch, odd rows 1/216 inch below them
        return {120, 216, 216, [](int b, int r) { return int64_t{24} * b + 3 * (r / 2) + r % 2; }};
    if (!mode.highRes)  // 24 rows at 1/180 inch
        return {180, 180, 180, [](int b, int r) { return int64_t{24} * b + r; }};
    return {360, 180, 360, [](int b, int r) { return int64_t{24} * b + r; }};
}

class PrinterRoundTrip : public ChartTest {
protected:
    // Draws into the band in memory: lines that cross the band's edges (so
    // they continue from band to band), the corners, and a dot per row.
    void drawBand(int b) {
        const int16_t rows = sc::chart.bandRows;
        const int16_t last = static_cast<int16_t>(sc::chart.bandColumns - 1);
        sc::drawLine(-4, static_cast<int16_t>(5 * b), static_cast<int16_t>(rows + 3), static_cast<int16_t>(5 * b + 40));
        sc::drawLine(static_cast<int16_t>(rows - 1), 0, 0, last);
        sc::plotDot(0, 0);
        sc::plotDot(static_cast<int16_t>(rows - 1), last);
        for (int16_t r = 0; r < rows; ++r) sc::plotDot(r, static_cast<int16_t>(60 + 7 * r + b));
    }

    // Every band dot as a pixel of the paper at `dpi`.
    static void addBandPixels(const Paper &paper, int band, int dpi, std::set<Pixel> *pixels) {
        for (const Dot &d : bandDots()) {
            const int64_t x = int64_t{d.second} * dpi / paper.columnsPerInch;
            const int64_t y = paper.rowPosition(band, d.first) * dpi / paper.fineUnitsPerInch;
            pixels->insert({x, y});
        }
    }
};

TEST_F(PrinterRoundTrip, EveryModeGivesBackTheBandDotsAtTheirRowsAndColumns) {
    constexpr int kBands = 5;
    for (const Mode &mode : kAllModes) {
        SCOPED_TRACE(mode.name);
        capture.bytes.clear();
        open(mode, 2.0);
        const Paper paper = paperOf(mode);
        std::set<Pixel> expected;
        for (int b = 0; b < kBands; ++b) {
            drawBand(b);
            addBandPixels(paper, b, paper.dpi, &expected);
            if (b < kBands - 1) moveRows(sc::chart.bandRows);  // prints the band
        }
        const int columns = sc::chart.bandColumns;
        SC_Close();  // prints the last band

        const prntest::Rendered out = prntest::render(capture.bytes);
        EXPECT_EQ(out.pins, mode.pins);
        ASSERT_EQ(out.layout.dpi, paper.dpi);
        EXPECT_EQ(out.layout.dotPixels, 1);
        EXPECT_TRUE(out.warnings.empty()) << out.warnings[0];
        EXPECT_EQ(out.truncation, "");
        ASSERT_EQ(out.pages.size(), 1u);
        const prntest::Page &page = out.pages[0];
        EXPECT_EQ(page.width, (columns * paper.dpi + paper.columnsPerInch - 1) / paper.columnsPerInch);
        EXPECT_EQ(page.height, 11 * paper.dpi);

        std::vector<Pixel> got = page.dots();
        std::sort(got.begin(), got.end());
        const std::vector<Pixel> want(expected.begin(), expected.end());
        std::vector<Pixel> missing, extra;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << "missing " << prntest::pixelsText(missing) << "\nextra " << prntest::pixelsText(extra) << "\n"
            << page.picture(0, 80, 0, kBands * 24 * paper.dpi / paper.fineUnitsPerInch);
    }
}

TEST_F(PrinterRoundTrip, ATraceChartAcrossPageBreaksLosesNoDot) {
    // A sawtooth for three inches of paper on 1.3-inch forms: the page breaks
    // cut through bands, whose dots come back split between the pages.
    open(k24Low, 1.0);
    SC_Window *w = SC_AddTraceWindow(0.1, 0.8, -1.0, 1.0, SC_TRACE_BORDER, &status);
    ASSERT_EQ(status, SC_OK);
    for (int step = 0; step < 540; ++step) {
        SC_Trace(w, (step % 50) / 25.0 - 1.0, &status);
        SC_Update();
        SC_AdvanceTime(1.0 / 180);
    }
    SC_Close();
    const DecodedChart chart = decodeChart(capture.bytes, k24Low);
    ASSERT_EQ(chart.error, "");

    prn2png::Options options;
    options.pageLength = 1.3;  // 234 rows of 1/180 inch
    const prntest::Rendered out = prntest::render(capture.bytes, options);
    ASSERT_EQ(out.layout.dpi, 180);
    ASSERT_EQ(out.pages.size(), 3u);
    std::set<Pixel> got;
    for (size_t p = 0; p < out.pages.size(); ++p)
        for (const Pixel &px : out.pages[p].dots()) got.insert({px.first, px.second + 234 * int64_t(p)});
    std::set<Pixel> want;
    for (long row = 0; row < long(chart.bands.size()) * chart.bandRows; ++row)
        for (int col = 0; col < chart.columns; ++col)
            if (chart.dot(row, col)) want.insert({col, row});
    EXPECT_GT(want.size(), 1000u);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

}  // namespace
