// The page renderer: a ring of pixel rows under the print head, handed to the
// page writer as the paper moves past them; and the quarter-turn writer.
#include "page_renderer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace prn2png {

namespace {

// The tallest head: 24 pins at 1/180 inch, or 8 at 1/60 inch.
constexpr int64_t kHeadHeight = 24 * kYUnitsPerInch / 180;

std::unique_ptr<uint8_t[]> zeroedBytes(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]()); }

}  // namespace

PageRenderer::PageRenderer(const PageLayout &layout, PageWriter &writer)
    : layout_(layout),
      writer_(writer),
      rowBytes_((static_cast<size_t>(layout.width) + 7) / 8),
      // A head reaching over a page break gains at most two rows from rounding.
      ringRows_(kHeadHeight * layout.dpi / kYUnitsPerInch + layout.dotPixels + 4),
      totalRows_(layout.pageRows * layout.pages) {
    ring_ = zeroedBytes(rowBytes_ * static_cast<size_t>(ringRows_));
    if (!ring_) failed_ = outOfMemory_ = true;
}

int64_t PageRenderer::rowOf(int64_t y) const {
    if (!layout_.formLength) return y * layout_.dpi / kYUnitsPerInch;
    return y / layout_.formLength * layout_.pageRows + y % layout_.formLength * layout_.dpi / kYUnitsPerInch;
}

void PageRenderer::column(int64_t x, int64_t y, int pinPitch, int pinCount, uint32_t pins) {
    if (failed_) return;
    const int64_t left = x * layout_.dpi / kXUnitsPerInch;
    const int64_t right = std::min<int64_t>(left + layout_.dotPixels, layout_.width);
    for (int k = 0; k < pinCount; ++k) {
        if (!(pins & (uint32_t{1} << (pinCount - 1 - k)))) continue;
        const int64_t top = rowOf(y + int64_t{k} * pinPitch);
        for (int64_t r = top; r < top + layout_.dotPixels; ++r) {
            // Rows already written cannot happen: the head never prints above the paper position.
            if (r < nextRow_ || r >= nextRow_ + ringRows_ || r >= totalRows_) continue;
            uint8_t *row = ring_.get() + static_cast<size_t>(r % ringRows_) * rowBytes_;
            for (int64_t c = left; c < right; ++c) row[c >> 3] |= static_cast<uint8_t>(0x80 >> (c & 7));
        }
    }
}

void PageRenderer::paperAt(int64_t y) { flushBelow(rowOf(y)); }

bool PageRenderer::finish() {
    flushBelow(totalRows_);
    return !failed_;
}

std::string PageRenderer::error() const {
    if (outOfMemory_) return "not enough memory for the rows under the print head";
    return failed_ ? writer_.error() : std::string();
}

void PageRenderer::flushBelow(int64_t row) {
    if (row > totalRows_) row = totalRows_;
    while (nextRow_ < row && !failed_) {
        const int64_t within = nextRow_ % layout_.pageRows;
        uint8_t *pixels = ring_.get() + static_cast<size_t>(nextRow_ % ringRows_) * rowBytes_;
        bool ok = within != 0 || writer_.beginPage(nextRow_ / layout_.pageRows, layout_.width, layout_.pageRows);
        ok = ok && writer_.row(pixels);
        if (ok && within == layout_.pageRows - 1) ok = writer_.endPage();
        std::memset(pixels, 0, rowBytes_);
        failed_ = !ok;
        ++nextRow_;
    }
}

bool RotatingWriter::beginPage(int64_t index, int width, int64_t height) {
    index_ = index;
    width_ = width;
    height_ = height;
    rowBytes_ = (static_cast<size_t>(width) + 7) / 8;
    rowsIn_ = 0;
    const size_t bytes = rowBytes_ * static_cast<size_t>(height);
    if (!page_ || pageBytes_ != bytes) {
        page_ = zeroedBytes(bytes);
        turned_ = zeroedBytes(8 * ((static_cast<size_t>(height) + 7) / 8));
        pageBytes_ = page_ ? bytes : 0;
        if (!page_ || !turned_) {
            error_ = "not enough memory to turn a page of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels";
            return false;
        }
    }
    return true;
}

bool RotatingWriter::row(const uint8_t *pixels) {
    if (rowsIn_ >= height_) return true;
    std::memcpy(page_.get() + static_cast<size_t>(rowsIn_++) * rowBytes_, pixels, rowBytes_);
    return true;
}

bool RotatingWriter::endPage() {
    // Turned counter-clockwise: output row j is input column width - 1 - j, read
    // top to bottom. Eight input columns (one byte of each row) become eight
    // output rows at once, a block of 8 x 8 pixels at a time.
    if (!out_.beginPage(index_, static_cast<int>(height_), width_)) return false;
    const size_t turnedBytes = (static_cast<size_t>(height_) + 7) / 8;
    uint8_t *turned = turned_.get();
    for (int64_t byteColumn = static_cast<int64_t>(rowBytes_) - 1; byteColumn >= 0; --byteColumn) {
        for (size_t block = 0; block < turnedBytes; ++block) {
            // Rows 8 * block ... as the bytes of x, the top row in the high byte.
            uint64_t x = 0;
            const int64_t top = static_cast<int64_t>(block) * 8;
            for (int64_t r = top; r < top + 8; ++r)
                x = x << 8 | (r < height_ ? page_[static_cast<size_t>(r) * rowBytes_ + static_cast<size_t>(byteColumn)] : 0);
            // Transposes the 8 x 8 bit matrix: byte k of the result is column k.
            uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
            x ^= t ^ (t << 7);
            t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
            x ^= t ^ (t << 14);
            t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
            x ^= t ^ (t << 28);
            for (int k = 0; k < 8; ++k) turned[static_cast<size_t>(k) * turnedBytes + block] = static_cast<uint8_t>(x >> (56 - 8 * k));
        }
        for (int k = 7; k >= 0; --k) {
            if (byteColumn * 8 + k >= width_) continue;
            if (!out_.row(turned + static_cast<size_t>(k) * turnedBytes)) return false;
        }
    }
    std::memset(page_.get(), 0, pageBytes_);
    return out_.endPage();
}

std::string RotatingWriter::error() const { return error_.empty() ? out_.error() : error_; }

}  // namespace prn2png
