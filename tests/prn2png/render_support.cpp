/*
 * Renders printer streams into pages held in memory, and reads PNG files back into the same packed
 * form so that both can be compared dot by dot. A stream is read twice: a survey gathers the pins
 * and statistics from which the layout is planned, then an interpreter drives a renderer that
 * writes into the page recorder, through a rotating writer when asked. In the packed rows a set
 * bit is a dot, the leftmost pixel is the top bit, and each row is padded to whole bytes.
 */
#include "render_support.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace prntest {

namespace {

class WarningList final : public prn2png::WarningSink {
public:
    explicit WarningList(std::vector<std::string> &out) : out_(out) {}
    void warning(uint64_t offset, const char *text) override {
        out_.push_back("byte " + std::to_string(offset) + ": " + text);
    }

private:
    std::vector<std::string> &out_;
};

// libpng reading, kept apart from C++ objects because of its longjmp.
bool readRows(FILE *file, png_structp png, png_infop info, png_bytepp rows, png_uint_32 *w, png_uint_32 *h,
              int *depth, png_uint_32 *perMetre, int pass) {
    // A libpng error jumps back here and becomes false. The jump target is set again on each call,
    // because it is valid only while this call's frame is live.
    if (setjmp(png_jmpbuf(png))) return false;
    if (pass == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        int colour = 0;
        png_get_IHDR(png, info, w, h, depth, &colour, nullptr, nullptr, nullptr);
        int unit = 0;
        png_uint_32 py = 0;
        if (!png_get_pHYs(png, info, perMetre, &py, &unit)) *perMetre = 0;
        return colour == PNG_COLOR_TYPE_GRAY;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

Bytes bitImage(uint8_t m, const Bytes &data, int columns) {
    // The column count goes low byte first: 300 columns become 0x2C, 0x01.
    return cat({{0x1B, '*', m, static_cast<uint8_t>(columns & 0xFF), static_cast<uint8_t>(columns >> 8)}, data});
}

bool Page::dot(int64_t x, int64_t y) const {
    // Pixels off the page count as blank, so picture() can be asked for a range larger than the
    // page.
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    // For x = 13 this tests byte 1 with mask 0x80 >> 5 = 0x04.
    return rows[static_cast<size_t>(y)][static_cast<size_t>(x >> 3)] & (0x80 >> (x & 7));
}

std::vector<Pixel> Page::dots() const {
    std::vector<Pixel> all;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            if (dot(x, y)) all.emplace_back(x, y);
    return all;
}

std::string Page::picture(int64_t x0, int64_t x1, int64_t y0, int64_t y1) const {
    std::string s;
    for (int64_t y = y0; y <= y1; ++y) {
        s += std::to_string(y) + "\t";
        for (int64_t x = x0; x <= x1; ++x) s += dot(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

std::string pixelsText(const std::vector<Pixel> &pixels) {
    std::string s;
    for (const Pixel &p : pixels) {
        if (!s.empty()) s += ' ';
        s += std::to_string(p.first) + "," + std::to_string(p.second);
    }
    return s;
}

bool MemoryPages::beginPage(int64_t index, int width, int64_t height) {
    // A refused page leaves no trace in indexes or pages.
    if (index == failAtPage) return false;
    indexes.push_back(index);
    pages.push_back(Page{width, height, {}});
    return true;
}

bool MemoryPages::row(const uint8_t *pixels) {
    Page &p = pages.back();
    // Copies the packed row, rounded up to whole bytes: 13 pixels take 2.
    p.rows.emplace_back(pixels, pixels + (p.width + 7) / 8);
    return true;
}

bool MemoryPages::endPage() { return true; }

Rendered render(const Bytes &stream, const prn2png::Options &options) {
    Rendered out;
    prn2png::Survey survey(options);
    survey.feed(stream.data(), stream.size());
    survey.finish();
    out.pins = survey.pins();
    out.graphics = survey.stats().bitImageLines > 0;
    if (!out.graphics) {
        out.truncation = survey.truncation();
        return out;
    }
    if (!prn2png::planLayout(options, survey.stats(), &out.layout, &out.planError)) return out;
    MemoryPages pages;
    prn2png::RotatingWriter turned(pages);
    prn2png::PageWriter &writer = options.rotate ? static_cast<prn2png::PageWriter &>(turned) : pages;
    prn2png::PageRenderer renderer(out.layout, writer);
    WarningList warnings(out.warnings);
    // The second reading needs the survey's pin count and the planned form length, so it cannot
    // start before both are known.
    prn2png::Interpreter printer(out.pins, out.layout.formLength, &renderer, &warnings);
    printer.feed(stream.data(), stream.size());
    printer.finish();
    renderer.finish();
    out.truncation = printer.truncation();
    out.pages = std::move(pages.pages);
    return out;
}

bool readPng(const std::string &path, Page *page, int *dpi, int *bitDepth) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_uint_32 w = 0, h = 0, perMetre = 0;
    int depth = 0;
    // The first pass accepts only 1-bit grayscale and yields the size, which the row buffers need
    // before the second pass can fill them.
    bool ok = info && readRows(file, png, info, nullptr, &w, &h, &depth, &perMetre, 0) && depth == 1;
    if (ok) {
        page->width = static_cast<int>(w);
        page->height = h;
        page->rows.assign(h, Bytes((w + 7) / 8));
        std::vector<png_bytep> rows;
        for (Bytes &r : page->rows) rows.push_back(r.data());
        ok = readRows(file, png, info, rows.data(), &w, &h, &depth, &perMetre, 1);
        // The file is white paper with black dots; a set bit here is a dot.
        for (Bytes &r : page->rows)
            for (uint8_t &b : r) b = static_cast<uint8_t>(~b);
        // Inverting also flips the padding bits, so they are cleared here: at width 13 the last
        // byte is masked with 0xF8, keeping its top 5 bits.
        if (w % 8)
            for (Bytes &r : page->rows) r.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    }
    *dpi = static_cast<int>(perMetre * 0.0254 + 0.5);
    *bitDepth = depth;
    // Reached on failure too, when info may still be null.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    return ok;
}

}  // namespace prntest
