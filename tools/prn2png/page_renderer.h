// Pages in pixels: the renderer that turns the printer's dots into rows of
// pixels, page after page, and a writer that turns pages a quarter turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "escp_interpreter.h"

namespace prn2png {

// Where pixels lie: dot (x, y) is drawn at pixel column x * dpi / 720 and, on
// page y / formLength, at pixel row (y % formLength) * dpi / 1080 (rounded down).
struct PageLayout {
    int dpi = 0;
    int dotPixels = 1;       // side of the square drawn for one dot
    int64_t formLength = 0;  // y units per page; 0: one image of the whole stream
    int width = 0;           // pixels across a page
    int64_t pageRows = 0;    // pixels down a page
    int64_t pages = 0;
};

class PageWriter {
public:
    virtual ~PageWriter() = default;
    // Each returns false on failure, after which the writer is sent nothing more.
    virtual bool beginPage(int64_t index, int width, int64_t height) = 0;
    // One row of `width` pixels, eight to a byte, the leftmost in the top bit; a set bit is a dot.
    virtual bool row(const uint8_t *pixels) = 0;
    virtual bool endPage() = 0;
    // What went wrong, once a call has returned false.
    virtual std::string error() const = 0;
};

// Rows are written as soon as the paper has moved past them, so memory holds
// only the rows under the print head, whatever the length of the stream.
class PageRenderer final : public PaperSink {
public:
    PageRenderer(const PageLayout &layout, PageWriter &writer);

    void column(int64_t x, int64_t y, int pinPitch, int pinCount, uint32_t pins) override;
    void paperAt(int64_t y) override;
    // Writes the rest of the last page; false if a page could not be written.
    bool finish();
    bool failed() const { return failed_; }
    std::string error() const;

private:
    int64_t rowOf(int64_t y) const;
    void flushBelow(int64_t row);

    PageLayout layout_;
    PageWriter &writer_;
    size_t rowBytes_;
    int64_t ringRows_;  // rows kept: the head's height and a dot's, with room to spare
    std::unique_ptr<uint8_t[]> ring_;
    int64_t nextRow_ = 0;  // first row not yet written, counted over all pages
    int64_t totalRows_;
    bool failed_ = false;
    bool outOfMemory_ = false;
};

// Turns every page a quarter turn counter-clockwise on its way to `out`, so that
// time runs from left to right. A page's first row out is its last pixel column,
// so each page is held whole.
class RotatingWriter final : public PageWriter {
public:
    explicit RotatingWriter(PageWriter &out) : out_(out) {}

    bool beginPage(int64_t index, int width, int64_t height) override;
    bool row(const uint8_t *pixels) override;
    bool endPage() override;
    std::string error() const override;

private:
    PageWriter &out_;
    int64_t index_ = 0;
    int width_ = 0;
    int64_t height_ = 0;
    size_t rowBytes_ = 0;
    int64_t rowsIn_ = 0;
    std::unique_ptr<uint8_t[]> page_;
    size_t pageBytes_ = 0;
    std::unique_ptr<uint8_t[]> turned_;  // eight output rows
    std::string error_;
};

}  // namespace prn2png
