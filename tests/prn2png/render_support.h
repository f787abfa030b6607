// Test support for the virtual printer: streams rendered into pages in memory,
// pages read back from PNG files, and pictures of pages for failure messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "prn2png.h"

namespace prntest {

using Bytes = std::vector<uint8_t>;

// Joins pieces of a stream: cat({0x1B, '@'}, line, {0x0C}).
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ESC * m with these column bytes (one or three a column, as m needs).
Bytes bitImage(uint8_t m, const Bytes &data, int columns);

using Pixel = std::pair<int64_t, int64_t>;  // (x, y)

struct Page {
    int width = 0;
    int64_t height = 0;
    std::vector<Bytes> rows;  // packed, leftmost pixel in the top bit, set: dot

    bool dot(int64_t x, int64_t y) const;
    std::vector<Pixel> dots() const;  // in row then column order
    // Pixels [x0, x1] x [y0, y1] as text, '#' for a dot.
    std::string picture(int64_t x0, int64_t x1, int64_t y0, int64_t y1) const;
};

std::string pixelsText(const std::vector<Pixel> &pixels);

// Records the pages handed to it.
class MemoryPages final : public prn2png::PageWriter {
public:
    bool beginPage(int64_t index, int width, int64_t height) override;
    bool row(const uint8_t *pixels) override;
    bool endPage() override;
    std::string error() const override { return "memory pages"; }

    std::vector<Page> pages;
    std::vector<int64_t> indexes;
    int64_t failAtPage = -1;  // beginPage of this page index fails
};

struct Rendered {
    int pins = 0;
    bool graphics = false;      // the stream had bit-image lines for its printer
    std::string planError;      // set when the layout could not be planned
    prn2png::PageLayout layout;
    std::vector<Page> pages;
    std::vector<std::string> warnings;  // "byte N: text"
    std::string truncation;
};

// Both readings of the stream, as the program does them, into memory.
Rendered render(const Bytes &stream, const prn2png::Options &options = {});

// A PNG file read back; false when it cannot be read. `dpi` from its pHYs chunk.
bool readPng(const std::string &path, Page *page, int *dpi, int *bitDepth);

}  // namespace prntest
