// Pages: where they split, how wide and tall they are, how dots grow or merge
// with the resolution, the quarter turn, and layouts that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>

#include "render_support.h"

using namespace prntest;
using prn2png::Options;

namespace {

constexpr uint8_t ESC = 0x1B;
const Bytes kTopDot = {ESC, '*', 0, 1, 0, 0x80, 0x0D};  // 60 dpi, 8 pins: one dot at the head's top
const Bytes kInch9 = {ESC, 'J', 216};                   // 216/216 inch on 9 pins

Options pagesOf(double inches) {
    Options o;
    o.pageLength = inches;
    return o;
}

TEST(RenderedPages, SplitAtTheFormLengthAndAtFormFeeds) {
    // A dot, an inch of paper, a dot, a form feed, a dot, and an inch that ends
    // exactly at a page break, then a form feed there: three pages, one dot each.
    const Bytes stream = cat({kTopDot, kInch9, kTopDot, {ESC, 'J', 24, 0x0C}, kTopDot, kInch9, {0x0C}});
    const Rendered out = render(stream, pagesOf(1.0));
    ASSERT_EQ(out.layout.dpi, 72);
    ASSERT_EQ(out.pages.size(), 3u);
    for (const Page &page : out.pages) {
        EXPECT_EQ(page.height, 72);
        EXPECT_EQ(page.width, 2);  // one column of 1/60 inch, rounded up to whole pixels
        EXPECT_EQ(pixelsText(page.dots()), "0,0");
    }
}

TEST(RenderedPages, AHeadReachingOverABreakPrintsOnBothPages) {
    // 24 pins, 1-inch forms: the head's top is 2/180 inch above the break.
    const Bytes column = {ESC, '*', 39, 1, 0, 0xFF, 0xFF, 0xFF};
    const Rendered out = render(cat({{ESC, 'J', 178}, column}), pagesOf(1.0));
    ASSERT_EQ(out.layout.dpi, 180);
    ASSERT_EQ(out.pages.size(), 2u);
    EXPECT_EQ(pixelsText(out.pages[0].dots()), "0,178 0,179");
    std::vector<Pixel> below;
    for (int64_t y = 0; y < 22; ++y) below.emplace_back(0, y);
    EXPECT_EQ(out.pages[1].dots(), below);
}

TEST(RenderedPages, BlankPagesAfterTheLastDotAreNotWritten) {
    const Bytes feeds(100000, 0x0A);
    const struct {
        const char *name;
        Bytes stream;
        size_t pages;
    } cases[] = {
        {"paper stops at the break", cat({kTopDot, kInch9}), 1},
        {"paper just past the break", cat({kTopDot, kInch9, {ESC, 'J', 1}}), 1},
        {"a form feed after the break", cat({kTopDot, kInch9, {0x0C, 0x0C}}), 1},
        {"only a dot at the top", kTopDot, 1},
        {"a dot and 100,000 line feeds", cat({kTopDot, feeds}), 1},
        {"form feeds after the dot", cat({kTopDot, Bytes(5000, 0x0C)}), 1},
        {"a blank page between two dots", cat({kTopDot, {0x0C, 0x0A, 0x0C}, kTopDot}), 3},
    };
    for (const auto &c : cases) EXPECT_EQ(render(c.stream, pagesOf(1.0)).pages.size(), c.pages) << c.name;
}

TEST(RenderedPages, StreamsFillingTooManyPagesAreRefusedBeforeDrawing) {
    // A dot on page 1,516: over the default limit, within a raised one.
    const Bytes stream = cat({kTopDot, Bytes(100000, 0x0A), kTopDot});
    Options o;
    const Rendered refused = render(stream, o);
    EXPECT_EQ(refused.planError, "the stream fills 1516 pages, more than the limit of 1000; raise it with --max-pages");
    EXPECT_TRUE(refused.pages.empty());
    o.maxPages = 1516;
    EXPECT_EQ(render(stream, o).layout.pages, 1516);
}

TEST(RenderedPages, ContinuousIsOneImageDownToTheLastDot) {
    Options o;
    o.continuous = true;
    const Bytes stream = cat({kTopDot, kInch9, {0x0C}, kTopDot, kInch9, {0x0C}});
    const Rendered out = render(stream, o);
    ASSERT_EQ(out.pages.size(), 1u);
    EXPECT_EQ(out.pages[0].height, 73);  // to the last dot: the form feeds do nothing
    EXPECT_EQ(pixelsText(out.pages[0].dots()), "0,0 0,72");

    // With no paper moved, the image still reaches down to the lowest dot.
    const Rendered low = render({ESC, '*', 0, 1, 0, 0x01}, o);
    ASSERT_EQ(low.pages.size(), 1u);
    EXPECT_EQ(low.pages[0].height, 8);
    EXPECT_EQ(pixelsText(low.pages[0].dots()), "0,7");
}

TEST(RenderedPages, WidthComesFromTheWidestLine) {
    const Bytes stream = cat({{ESC, '*', 0, 10, 0}, Bytes(10, 0), {0x0D, ESC, '$', 60, 0, ESC, '*', 0, 10, 0}, Bytes(10, 0),
                              {0x0D, ESC, '*', 0, 30, 0}, Bytes(30, 0)});
    const Rendered out = render(stream);
    ASSERT_EQ(out.pages.size(), 1u);
    EXPECT_EQ(out.pages[0].width, 84);  // the middle line: 1 inch in, then 10/60 inch, at 72 dpi
}

TEST(RenderedPages, DotsGrowAboveTheDefaultResolutionAndMergeBelowIt) {
    // Two columns at 60 dpi, the top two pins of each.
    const Bytes stream = {ESC, '*', 0, 2, 0, 0xC0, 0xC0};
    const struct {
        int dpi;
        int dotPixels;
        const char *dots;
    } cases[] = {
        {0, 1, "0,0 1,0 0,1 1,1"},                                              // 72 dpi
        {144, 2, "0,0 1,0 2,0 3,0 0,1 1,1 2,1 3,1 0,2 1,2 2,2 3,2 0,3 1,3 2,3 3,3"},  // squares of 2
        {36, 1, "0,0"},                                                         // all in one pixel
    };
    for (const auto &c : cases) {
        Options o;
        o.dpi = c.dpi;
        const Rendered out = render(stream, o);
        ASSERT_EQ(out.pages.size(), 1u);
        EXPECT_EQ(out.layout.dotPixels, c.dotPixels) << c.dpi;
        EXPECT_EQ(pixelsText(out.pages[0].dots()), c.dots) << c.dpi;
    }
}

TEST(RenderedPages, RotationTurnsEachPageCounterClockwise) {
    // 24 pins at 180 dpi: a dot at the top left, and one 3 columns right, 5 rows down.
    const Bytes stream = {ESC, '*', 39, 4, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0};
    Options o = pagesOf(1.0);
    const Rendered flat = render(stream, o);
    o.rotate = true;
    const Rendered turned = render(stream, o);
    ASSERT_EQ(flat.pages.size(), 1u);
    ASSERT_EQ(turned.pages.size(), 1u);
    EXPECT_EQ(pixelsText(flat.pages[0].dots()), "0,0 3,5");
    const Page &t = turned.pages[0];
    EXPECT_EQ(t.width, 180);  // the page's length runs across
    EXPECT_EQ(t.height, 4);
    // Time (down the page) runs left to right; column 0 ends at the bottom.
    EXPECT_EQ(pixelsText(t.dots()), "5,0 0,3");
}

TEST(RenderedPages, RotationMovesEveryPixel) {
    // Pages of sizes that do and do not fill whole bytes and 8-row blocks, with
    // a scatter of dots and both corners: each pixel (x, y) lands at (y, width - 1 - x).
    for (const auto &[width, height] : {std::pair{8, 8}, {13, 21}, {1, 1}, {64, 3}, {9, 17}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        Page flat;
        flat.width = width;
        flat.height = height;
        uint32_t seed = 12345;
        for (int64_t y = 0; y < height; ++y) {
            Bytes row((width + 7) / 8);
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                const bool corner = (x == 0 && y == 0) || (x == width - 1 && y == height - 1);
                if (corner || seed >> 30 == 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
            flat.rows.push_back(row);
        }
        MemoryPages out;
        prn2png::RotatingWriter turned(out);
        ASSERT_TRUE(turned.beginPage(0, width, height));
        for (const Bytes &row : flat.rows) ASSERT_TRUE(turned.row(row.data()));
        ASSERT_TRUE(turned.endPage());
        ASSERT_EQ(out.pages.size(), 1u);
        const Page &t = out.pages[0];
        ASSERT_EQ(t.width, height);
        ASSERT_EQ(t.height, width);
        std::vector<Pixel> expected;
        for (const auto &[x, y] : flat.dots()) expected.emplace_back(y, width - 1 - x);
        std::sort(expected.begin(), expected.end(), [](const Pixel &a, const Pixel &b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
        EXPECT_EQ(t.dots(), expected);
    }
}

TEST(RenderedPages, RotationKeepsPagesApart) {
    Options o = pagesOf(1.0);
    o.rotate = true;
    const Rendered out = render(cat({kTopDot, kInch9, {ESC, 'J', 15}, kTopDot}), o);
    ASSERT_EQ(out.pages.size(), 2u);
    EXPECT_EQ(pixelsText(out.pages[0].dots()), "0,1");
    EXPECT_EQ(pixelsText(out.pages[1].dots()), "5,1");
}

TEST(RenderedPages, LayoutsThatCannotBeMade) {
    prn2png::StreamStats stats;
    stats.bitImageLines = 1;
    stats.xGrid = 2;
    stats.yGrid = 6;
    stats.widestLine = prn2png::kMaxLineX;
    prn2png::PageLayout layout;
    std::string error;

    Options turnedBig = pagesOf(100.0);
    turnedBig.rotate = true;
    turnedBig.dpi = 1440;
    EXPECT_FALSE(prn2png::planLayout(turnedBig, stats, &layout, &error));
    EXPECT_NE(error.find("too large to turn"), std::string::npos) << error;

    Options tall;
    tall.continuous = true;
    stats.paperEnd = prn2png::kMaxPaperY;
    stats.lowestDot = prn2png::kMaxPaperY - 1;
    EXPECT_FALSE(prn2png::planLayout(tall, stats, &layout, &error));
    EXPECT_NE(error.find("taller than a PNG can be"), std::string::npos) << error;
    EXPECT_FALSE(prn2png::planLayout(Options{}, stats, &layout, &error));
    EXPECT_NE(error.find("more than the limit of 1000"), std::string::npos) << error;

    // Paper moved far past the last dot costs nothing: pages are written one at
    // a time, and only those with dots or before them.
    stats.lowestDot = 0;
    for (const bool continuous : {false, true}) {
        Options o;
        o.continuous = continuous;
        EXPECT_TRUE(prn2png::planLayout(o, stats, &layout, &error)) << error;
        EXPECT_EQ(layout.pages, 1);
        EXPECT_EQ(layout.pageRows, continuous ? 1 : 11 * 360);
    }
}

TEST(RenderedPages, AWriterThatFailsStopsTheRendering) {
    const Bytes stream = cat({kTopDot, kInch9, kTopDot, kInch9, kTopDot});
    const Options o = pagesOf(1.0);
    prn2png::Survey survey(o);
    survey.feed(stream.data(), stream.size());
    survey.finish();
    prn2png::PageLayout layout;
    std::string error;
    ASSERT_TRUE(prn2png::planLayout(o, survey.stats(), &layout, &error));
    ASSERT_EQ(layout.pages, 3);

    MemoryPages pages;
    pages.failAtPage = 1;
    prn2png::PageRenderer renderer(layout, pages);
    prn2png::Interpreter printer(9, layout.formLength, &renderer, nullptr);
    printer.feed(stream.data(), stream.size());
    printer.finish();
    EXPECT_FALSE(renderer.finish());
    EXPECT_TRUE(renderer.failed());
    EXPECT_EQ(renderer.error(), "memory pages");
    EXPECT_EQ(pages.indexes, (std::vector<int64_t>{0}));
    EXPECT_EQ(pages.pages[0].rows.size(), 72u);  // the first page is whole
}

}  // namespace
