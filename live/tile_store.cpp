// The tile store: rows gathered into the open tile, tiles encoded as they
// complete, and the memory limit kept by moving the oldest to a file.
#include "tile_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "png_pages.h"

namespace live {

namespace {

// Cuts a stream of pixel rows into tiles of fixed height, which move in order of age from raw rows
// to PNG in memory, then to the file or out of the store. addRow just copies; encodePending
// compresses and then applies the limits, so memory comes back under its limit only when that is
// called. Two indices into the deque mark how far compression and eviction have got. One mutex
// guards the state shared with readers, but is released while encodePending compresses a tile.
constexpr int kRowMultiple = 48;
constexpr int64_t kTilePixels = 1 << 20;

// pwrite may take fewer bytes than asked, so data, size and offset advance together until nothing
// is left. An interrupted call is repeated; a return of 0 counts as failure, which keeps the loop
// from spinning.
bool writeAll(int fd, const uint8_t *data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool readAll(int fd, uint8_t *data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// A width of 1440 gives 1048576 / 1440 = 728 rows, cut to 15 * 48 = 720. Very wide paper still
// gets 48 rows, narrow paper at most 4800, and a width of 0 is divided as 1.
int tileRowsFor(int width) {
    const int64_t rows = kTilePixels / std::max(1, width) / kRowMultiple * kRowMultiple;
    return static_cast<int>(std::clamp<int64_t>(rows, kRowMultiple, 100 * kRowMultiple));
}

TileStore::TileStore(int width, int dpi, int tileRows, TileLimits limits)
    : width_(width),
      dpi_(dpi),
      tileRows_(tileRows),
      rowBytes_((static_cast<size_t>(width) + 7) / 8),
      limits_(std::move(limits)) {
    open_.reserve(rowBytes_ * static_cast<size_t>(tileRows_));
}

TileStore::~TileStore() {
    if (fd_ >= 0) close(fd_);
}

void TileStore::addRow(const uint8_t *pixels) {
    std::lock_guard<std::mutex> hold(lock_);
    open_.insert(open_.end(), pixels, pixels + rowBytes_);
    ++rows_;
    if (rows_ % tileRows_ != 0) return;
    Tile tile;
    // The swap hands the full buffer over without copying and leaves open_ empty, so its capacity
    // has to be reserved anew below. From here the tile counts in memoryBytes_, no longer as the
    // open buffer.
    tile.raw.swap(open_);
    memoryBytes_ += tile.raw.capacity();
    tiles_.push_back(std::move(tile));
    open_.reserve(rowBytes_ * static_cast<size_t>(tileRows_));
}

void TileStore::encodePending() {
    for (;;) {
        Tile *t;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (encodedUpTo_ >= tiles_.size()) break;
            // The pointer outlives the lock because push_back on a deque does not move existing
            // elements, so addRow cannot invalidate it.
            t = &tiles_[encodedUpTo_];
        }
        // Only this thread changes the tiles; readers look at the raw rows meanwhile.
        std::vector<uint8_t> png;
        const bool ok = prn2png::encodePng(width_, tileRows_, t->raw.data(), rowBytes_, dpi_, &png);
        std::lock_guard<std::mutex> hold(lock_);
        if (!ok) {
            // A failed tile keeps its place with an empty PNG and still counts as encoded;
            // otherwise the loop would try it forever. tilePng then returns false for it.
            png.clear();
            if (note_.empty()) note_ = "a tile could not be encoded";
        }
        memoryBytes_ -= t->raw.capacity();
        std::vector<uint8_t>().swap(t->raw);
        t->png = std::move(png);
        memoryBytes_ += t->png.size();
        ++encodedUpTo_;
    }
    std::lock_guard<std::mutex> hold(lock_);
    keepWithinLimits();
}

bool TileStore::openFile() {
    if (fd_ >= 0) return true;
    // One failure is final: later tiles do not try again to create the file.
    if (fileFailed_) return false;
    std::string dir = limits_.directory;
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    // Unnamed, so nothing is left behind however the program ends.
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Not every file system supports O_TMPFILE; a named file unlinked at once behaves the same,
    // living until its descriptor closes.
    if (fd_ < 0) {
        std::string path = dir + "/stripchart-tiles-XXXXXX";
        fd_ = mkostemp(path.data(), O_CLOEXEC);
        if (fd_ >= 0) unlink(path.c_str());
    }
    if (fd_ < 0) {
        fileFailed_ = true;
        note_ = "no file for old tiles in " + dir + ": " + std::strerror(errno);
    }
    return fd_ >= 0;
}

void TileStore::keepWithinLimits() {
    // Capacity, not size: the open tile weighs its full reservation from its first row. If that
    // alone exceeds the limit, every compressed tile leaves memory.
    const size_t openBytes = open_.capacity();
    while (memoryBytes_ + openBytes > limits_.memoryBytes && inMemoryFrom_ < encodedUpTo_) {
        Tile &t = tiles_[inMemoryFrom_++];
        memoryBytes_ -= t.png.size();
        // A file limit of 0 stops here before any file is created. Whatever the outcome, the PNG
        // is freed below, and a tile that did not reach the file can no longer be served.
        if (limits_.fileBytes > 0 && !t.png.empty() && openFile() &&
            writeAll(fd_, t.png.data(), t.png.size(), fileEnd_)) {
            t.fileOffset = fileEnd_;
            t.fileLength = static_cast<uint32_t>(t.png.size());
            t.inFile = true;
            fileEnd_ += t.png.size();
            fileBytes_ += t.png.size();
            ++tilesInFile_;
        } else if (limits_.fileBytes > 0 && fd_ >= 0 && note_.empty()) {
            note_ = std::string("old tiles could not be written to their file: ") + std::strerror(errno);
        }
        std::vector<uint8_t>().swap(t.png);
    }
    // The file's limit: the oldest tiles go for good, their disk space with them.
    while (!tiles_.empty() && (fileBytes_ > limits_.fileBytes || (!tiles_.front().inFile && inMemoryFrom_ > 0))) {
        Tile &t = tiles_.front();
        if (t.inFile) {
            // Punching a hole with the size kept frees the blocks without shifting anything, so
            // the offsets of later tiles stay valid and fileEnd_ only grows.
            fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(t.fileOffset),
                      static_cast<off_t>(t.fileLength));
            fileBytes_ -= t.fileLength;
            --tilesInFile_;
        }
        tiles_.pop_front();
        // Both indices count from the front of the deque, so removing the front shifts them by
        // one, while firstTile_ keeps tile numbers stable for callers.
        --inMemoryFrom_;
        --encodedUpTo_;
        ++firstTile_;
    }
    if (firstTile_ > 0) {
        const double inches = static_cast<double>(firstTile_) * tileRows_ / dpi_;
        char text[160];
        std::snprintf(text, sizeof text, "The first %.1f in of paper are no longer kept (memory and file limits).",
                      inches);
        note_ = text;
    }
}

TileStore::Counts TileStore::counts() const {
    std::lock_guard<std::mutex> hold(lock_);
    Counts c;
    c.rows = rows_;
    c.firstTile = firstTile_;
    c.tilesInFile = tilesInFile_;
    c.memoryBytes = memoryBytes_ + open_.capacity();
    c.fileBytes = fileBytes_;
    c.note = note_;
    return c;
}

bool TileStore::tilePng(int64_t index, std::vector<uint8_t> *png, bool *complete) const {
    std::lock_guard<std::mutex> hold(lock_);
    // With 720 rows a tile and 1500 rows, tiles 0 and 1 are complete and index 2 is the open one,
    // holding 60 rows.
    const int64_t completeTiles = rows_ / tileRows_;
    *complete = index < completeTiles;
    if (index < firstTile_ || index > completeTiles) return false;
    if (index == completeTiles) {
        const int64_t rows = rows_ - completeTiles * tileRows_;
        if (rows == 0) return false;
        return prn2png::encodePng(width_, rows, open_.data(), rowBytes_, dpi_, png);
    }
    const Tile &t = tiles_[static_cast<size_t>(index - firstTile_)];
    // Complete but not yet compressed: it is encoded for this caller alone and the result is not
    // stored, since encodePending does the moving on.
    if (!t.raw.empty()) return prn2png::encodePng(width_, tileRows_, t.raw.data(), rowBytes_, dpi_, png);
    if (t.inFile) {
        png->resize(t.fileLength);
        // Read under the lock, so the tile cannot be dropped and its hole punched midway.
        return readAll(fd_, png->data(), t.fileLength, t.fileOffset);
    }
    if (t.png.empty()) return false;
    *png = t.png;
    return true;
}

bool TileStore::recentRowsPng(int64_t first, int64_t count, std::vector<uint8_t> *png) const {
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t openTile = rows_ / tileRows_;
    if (count <= 0 || first < firstTile_ * tileRows_ || first + count > rows_) return false;
    // The rows may straddle tiles: they are joined first.
    std::vector<uint8_t> rows;
    rows.reserve(static_cast<size_t>(count) * rowBytes_);
    for (int64_t r = first; r < first + count; ++r) {
        const int64_t tile = r / tileRows_;
        const std::vector<uint8_t> &from =
            tile == openTile ? open_ : tiles_[static_cast<size_t>(tile - firstTile_)].raw;
        // Also ends the call for a tile whose raw rows are gone because encoding failed.
        if (from.empty()) return false;  // compressed already: the page takes the tile
        const uint8_t *row = from.data() + static_cast<size_t>(r - tile * tileRows_) * rowBytes_;
        rows.insert(rows.end(), row, row + rowBytes_);
    }
    return prn2png::encodePng(width_, count, rows.data(), rowBytes_, dpi_, png);
}

}  // namespace live
