// Page files: each page a 1-bit grayscale PNG with its resolution recorded,
// written row by row through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "page_renderer.h"

namespace prn2png {

// The file of page `index` (from 0) of `pages`: `path` itself when there is one
// page; for several, `path` less a ".png" ending, then "-<index + 1>.png".
std::string pageFileName(const std::string &path, int64_t index, int64_t pages);

// Appends to `out` the PNG file of `height` rows of `width` pixels, written as
// PngPageFiles writes a page: row r at rows + r * rowBytes. False when libpng fails.
bool encodePng(int width, int64_t height, const uint8_t *rows, size_t rowBytes, int dpi, std::vector<uint8_t> *out);

class PngPageFiles final : public PageWriter {
public:
    PngPageFiles(std::string path, int64_t pages, int dpi);
    ~PngPageFiles() override;
    PngPageFiles(const PngPageFiles &) = delete;
    PngPageFiles &operator=(const PngPageFiles &) = delete;

    bool beginPage(int64_t index, int width, int64_t height) override;
    bool row(const uint8_t *pixels) override;
    bool endPage() override;
    std::string error() const override { return error_; }

    // Refuses to write over this file (the input), by whatever name it is reached.
    void protect(const std::string &path);

    // The files completed so far.
    const std::vector<std::string> &written() const { return written_; }

    struct Png;  // libpng's state for the page being written

private:
    bool fail(const char *what);
    void closePage();

    std::string path_;
    int64_t pages_;
    int dpi_;
    std::string current_;
    bool protected_ = false;
    uint64_t protectedDevice_ = 0;
    uint64_t protectedInode_ = 0;
    std::unique_ptr<Png> png_;
    std::vector<std::string> written_;
    std::string error_;
};

}  // namespace prn2png
