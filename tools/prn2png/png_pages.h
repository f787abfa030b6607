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

// Puts the complete file `from` at `to` and removes it: renamed over a
// regular file or to a new name; anything else (a device, a FIFO, a link) is
// written into, as opening it for writing does, and never replaced. False
// with a message when it cannot, `from` left in place.
bool placeFile(const std::string &from, const std::string &to, std::string *error);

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

    // Refuses to write over this file, by whatever name it is reached; the
    // refusal says the page "is `what`".
    void protect(const std::string &path, const std::string &what = "the input");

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
    struct Protected {
        uint64_t device, inode;
        std::string what;
    };
    std::vector<Protected> protected_;
    std::unique_ptr<Png> png_;
    std::vector<std::string> written_;
    std::string error_;
};

}  // namespace prn2png
