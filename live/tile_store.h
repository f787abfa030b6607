// The rendered paper of a recording as PNG tiles of a fixed number of pixel
// rows: the newest tile open and raw, the rest compressed, in bounded memory;
// past the limit the oldest go to a file, and past the file's limit they are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace live {

struct TileLimits {
    size_t memoryBytes = size_t{256} << 20;  // PNG bytes of tiles kept in memory, and the open tile
    uint64_t fileBytes = uint64_t{4} << 30;  // PNG bytes in the overflow file; 0: drop instead
    std::string directory;                   // of the overflow file; empty: $TMPDIR, else /tmp
};

// Tile rows for paper `width` pixels wide: about a million pixels a tile, in
// whole multiples of 48 rows, so that a band of any mode ends on a tile's edge.
int tileRowsFor(int width);

class TileStore {
public:
    TileStore(int width, int dpi, int tileRows, TileLimits limits);
    ~TileStore();
    TileStore(const TileStore &) = delete;
    TileStore &operator=(const TileStore &) = delete;

    // One row of `width` pixels, eight to a byte, the leftmost in the top bit.
    void addRow(const uint8_t *pixels);
    // Compresses the tiles completed since the last call and keeps the limits.
    // Apart from addRow, so that new rows can go out before a tile's compression.
    void encodePending();

    int width() const { return width_; }
    int dpi() const { return dpi_; }
    int tileRows() const { return tileRows_; }
    size_t rowBytes() const { return rowBytes_; }

    struct Counts {
        int64_t rows = 0;        // rows rendered so far
        int64_t firstTile = 0;   // the oldest tile still served
        int64_t tilesInFile = 0;
        size_t memoryBytes = 0;  // tiles in memory and the open tile
        uint64_t fileBytes = 0;
        std::string note;        // why tiles are missing, for the page
    };
    Counts counts() const;

    // Tile `index` as a PNG file: a complete tile as it was encoded, the open
    // one with the rows it has so far. False for a tile dropped or not begun.
    bool tilePng(int64_t index, std::vector<uint8_t> *png, bool *complete) const;

    // Rows [first, first + count) as one PNG, if they are all in the open tile
    // or in tiles not yet compressed; for the page, which is told of new rows this way.
    bool recentRowsPng(int64_t first, int64_t count, std::vector<uint8_t> *png) const;

private:
    struct Tile {
        std::vector<uint8_t> raw;  // the rows, until compressed
        std::vector<uint8_t> png;  // empty once in the file, or dropped
        uint64_t fileOffset = 0;
        uint32_t fileLength = 0;
        bool inFile = false;
    };

    void keepWithinLimits();
    bool openFile();

    const int width_;
    const int dpi_;
    const int tileRows_;
    const size_t rowBytes_;
    const TileLimits limits_;

    mutable std::mutex lock_;
    std::deque<Tile> tiles_;           // complete tiles from firstTile_ on
    int64_t firstTile_ = 0;
    std::vector<uint8_t> open_;        // raw rows of the open tile
    int64_t rows_ = 0;
    size_t memoryBytes_ = 0;           // PNG and raw bytes of the complete tiles in memory
    size_t encodedUpTo_ = 0;           // tiles_[i] for i below this are compressed (or gone)
    size_t inMemoryFrom_ = 0;          // tiles_[i] for i below this are in the file or dropped
    int fd_ = -1;                      // the overflow file, unlinked
    bool fileFailed_ = false;
    uint64_t fileEnd_ = 0;
    uint64_t fileBytes_ = 0;           // PNG bytes in the file of tiles still kept
    int64_t tilesInFile_ = 0;
    std::string note_;
};

}  // namespace live
