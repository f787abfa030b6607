// The live view's tiles: rows in, PNG tiles out, the same whether a tile is
// in memory or in the overflow file, and memory within its limit however
// long the paper grows.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "paper.h"
#include "tile_store.h"

namespace {

// The pixel rows of a PNG the store made, as packed bits, dots set.
std::vector<uint8_t> decodeRows(const std::vector<uint8_t> &file, int *width, int *height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On failure the width and height are left alone, so a caller that set them to 0 fails its
    // size check before touching the empty rows.
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
    // Has libpng deliver one byte per pixel whatever depth the file has. It must be set before the
    // buffer is sized, since PNG_IMAGE_SIZE depends on the format.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr)) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    const size_t rowBytes = (image.width + 7) / 8;
    // Starts all clear; the loop sets a bit for each dark pixel, the leftmost in the high bit.
    // Pixel 9 becomes 0x40 in byte 1.
    std::vector<uint8_t> rows(rowBytes * image.height);
    for (size_t r = 0; r < image.height; ++r)
        for (size_t x = 0; x < image.width; ++x)
            if (gray[r * image.width + x] < 128) rows[r * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return rows;
}

// Row r of the test paper: a diagonal and the row number in its first bytes, so
// that a row out of place shows.
std::vector<uint8_t> testRow(int64_t r, size_t rowBytes, int width) {
    std::vector<uint8_t> row(rowBytes);
    const int64_t x = r % width;
    // The diagonal wraps at the paper's width: at width 1440, row 1441 has its dot in column 1,
    // which is 0x40 in byte 0.
    row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    // Low byte first, and merged with the diagonal by OR: row 300 puts 0x2C in byte 0 and 0x01 in
    // byte 1.
    for (size_t i = 0; i < 4 && i < rowBytes; ++i) row[i] |= static_cast<uint8_t>(r >> (8 * i));
    // Some noise, so that tiles do not compress to nothing.
    uint64_t h = static_cast<uint64_t>(r) * 0x9E3779B97F4A7C15ull;
    // The noise depends on the row number alone, so expectTile can build the same row again
    // instead of keeping a copy. Row 0 hashes to zero and gets none.
    for (size_t i = 4; i < 20 && i < rowBytes; ++i) {
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        row[i] |= static_cast<uint8_t>(h >> 56);
    }
    return row;
}

// Checks one tile against freshly generated rows. `rows` is the height expected: a full tile must
// be reported complete, a shorter one as still open. A failed ASSERT leaves only this function,
// and the calling test goes on.
void expectTile(const live::TileStore &store, int64_t index, int64_t rows) {
    std::vector<uint8_t> png;
    bool complete = false;
    ASSERT_TRUE(store.tilePng(index, &png, &complete)) << "tile " << index;
    EXPECT_EQ(complete, rows == store.tileRows());
    int w = 0, h = 0;
    const std::vector<uint8_t> got = decodeRows(png, &w, &h);
    // Both sizes must match before the rows are compared, or memcmp could read past the decoded
    // data.
    ASSERT_EQ(w, store.width());
    ASSERT_EQ(h, rows);
    for (int64_t r = 0; r < rows; ++r) {
        const std::vector<uint8_t> want = testRow(index * store.tileRows() + r, store.rowBytes(), store.width());
        ASSERT_EQ(0, std::memcmp(got.data() + r * store.rowBytes(), want.data(), store.rowBytes()))
            << "tile " << index << ", row " << r;
    }
}

TEST(TileStore, TilesHoldTheRowsInOrderInMemoryInTheFileAndOpen) {
    struct Case {
        const char *what;
        size_t memory;
        uint64_t file;
    };
    // A file limit of 0 means no overflow file. The second case has too little memory for all the
    // tiles, so some must move to the file, yet every check below is the same for both.
    const Case cases[] = {
        {"all in memory", size_t{64} << 20, 0},
        {"most in the file", 400 * 1024, uint64_t{1} << 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int width = 1440;
        live::TileStore store(width, 180, live::tileRowsFor(width), live::TileLimits{c.memory, c.file, ""});
        ASSERT_EQ(store.tileRows() % 48, 0);
        // Tiles 0 to 39 are full and tile 40 stays open with 100 rows, which presumes that a tile
        // is taller than that.
        const int64_t rows = store.tileRows() * 40 + 100;
        for (int64_t r = 0; r < rows; ++r) {
            store.addRow(testRow(r, store.rowBytes(), width).data());
            // Encodes each tile as it fills, except the fortieth. Tile 39 is thus complete but not
            // yet compressed, the state that the strip of recent rows further down needs.
            if ((r + 1) % store.tileRows() == 0 && (r + 1) / store.tileRows() < 40) store.encodePending();
        }
        const live::TileStore::Counts n = store.counts();
        EXPECT_EQ(n.rows, rows);
        EXPECT_EQ(n.firstTile, 0);
        EXPECT_EQ(n.note, "");
        EXPECT_EQ(n.tilesInFile > 0, c.file > 0);
        // The oldest tile, one from the middle, and the last full one, which is still waiting to
        // be encoded.
        for (int64_t t : {int64_t{0}, int64_t{17}, int64_t{39}}) expectTile(store, t, store.tileRows());
        expectTile(store, 40, 100);  // the open tile, as far as it goes
        std::vector<uint8_t> png;
        bool complete;
        EXPECT_FALSE(store.tilePng(41, &png, &complete));
        // Pushed rows straddling the last complete tile and the open one.
        ASSERT_TRUE(store.recentRowsPng(store.tileRows() * 40 - 10, 60, &png));
        int w = 0, h = 0;
        const std::vector<uint8_t> strip = decodeRows(png, &w, &h);
        // Ten rows come from the end of tile 39 and fifty from the open tile 40.
        ASSERT_EQ(h, 60);
        const std::vector<uint8_t> want = testRow(store.tileRows() * 40 - 10, store.rowBytes(), width);
        EXPECT_EQ(0, std::memcmp(strip.data(), want.data(), store.rowBytes()));
        EXPECT_FALSE(store.recentRowsPng(0, 10, &png)) << "old rows are served as tiles";
        // Now tile 39 is compressed too. It must still be served whole as a tile, while the strip
        // that worked a moment ago is refused because it begins in that tile.
        store.encodePending();
        expectTile(store, 39, store.tileRows());
        EXPECT_FALSE(store.recentRowsPng(store.tileRows() * 40 - 10, 60, &png)) << "a compressed tile's rows";
        EXPECT_LE(store.counts().memoryBytes, c.memory);
    }
}

TEST(TileStore, PastBothLimitsTheOldestTilesGoWithANoteAndMemoryStaysFlat) {
    const int width = 480;
    const size_t memory = 400 * 1024;
    live::TileStore store(width, 72, live::tileRowsFor(width), live::TileLimits{memory, 256 * 1024, ""});
    size_t peak = 0;
    const int64_t rows = int64_t{store.tileRows()} * 400;
    for (int64_t r = 0; r < rows; ++r) {
        store.addRow(testRow(r, store.rowBytes(), width).data());
        if ((r + 1) % store.tileRows() == 0) {
            store.encodePending();
            // Sampled after each encoding, when the store has had its chance to move or drop
            // tiles. Rows still waiting between two encodings are not measured.
            peak = std::max(peak, store.counts().memoryBytes);
        }
    }
    const live::TileStore::Counts n = store.counts();
    EXPECT_GT(n.firstTile, 0);
    EXPECT_LE(n.fileBytes, uint64_t{256} * 1024);
    EXPECT_LE(peak, memory);
    EXPECT_NE(n.note.find("no longer kept"), std::string::npos) << n.note;
    std::vector<uint8_t> png;
    bool complete;
    // The limit is exact: the tile just before the first one kept is refused, and the first one
    // kept still decodes correctly from its first row to its last.
    EXPECT_FALSE(store.tilePng(n.firstTile - 1, &png, &complete));
    expectTile(store, n.firstTile, store.tileRows());
    // The 400 tiles are all full, so 399 is the newest and there is no open tile.
    expectTile(store, 399, store.tileRows());
}

TEST(TileStore, WithoutAFileOldTilesAreDroppedAtTheMemoryLimit) {
    const int width = 480;
    live::TileStore store(width, 72, live::tileRowsFor(width), live::TileLimits{400 * 1024, 0, ""});
    for (int64_t r = 0; r < int64_t{store.tileRows()} * 200; ++r) {
        store.addRow(testRow(r, store.rowBytes(), width).data());
        if ((r + 1) % store.tileRows() == 0) store.encodePending();
    }
    const live::TileStore::Counts n = store.counts();
    // With no file to move to, old tiles can only be dropped, so the first tile kept moves up
    // while the newest one, 199, stays readable.
    EXPECT_GT(n.firstTile, 0);
    EXPECT_EQ(n.tilesInFile, 0);
    expectTile(store, 199, store.tileRows());
}

// The continuous layout is prn2png's for the chart's own mode: every dot a pixel.
TEST(Paper, LayoutIsTheModesFinestGridAndTheBandsWidth) {
    struct Case {
        int pins;
        bool highRes;
        double width;
        int dpi, pixels;
    };
    // Pixels are inches times dots per inch: 13.6 * 360 = 4896. A width that does not come out
    // even gives whole pixels: 7.99 * 180 = 1438.2 becomes 1438.
    const Case cases[] = {{9, false, 8.0, 72, 576}, {9, true, 8.0, 216, 1728}, {24, false, 8.0, 180, 1440},
                          {24, true, 13.6, 360, 4896}, {24, false, 7.99, 180, 1438}};
    for (const Case &c : cases) {
        const prn2png::PageLayout l = live::continuousLayout(live::PaperFormat{c.pins, c.highRes, c.width, 0});
        EXPECT_EQ(l.dpi, c.dpi) << c.pins << (c.highRes ? " high" : " low");
        EXPECT_EQ(l.width, c.pixels) << c.pins << (c.highRes ? " high" : " low");
        EXPECT_EQ(l.dotPixels, 1);
    }
}

}  // namespace
