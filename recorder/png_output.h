// PNG pages of the printer stream as it is sent: the bytes the output tap
// hands over go straight through prn2png's interpreter and page renderer, so
// pages are written while the chart is recorded and memory stays bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace recorder {

class PngSideOutput {
public:
    // Pages of 11 inches for a chart of `width` inches on a printer with `pins`
    // at `highRes`, turned so that time runs from left to right.
    PngSideOutput(std::string path, int pins, bool highRes, double width);
    ~PngSideOutput();
    PngSideOutput(const PngSideOutput &) = delete;
    PngSideOutput &operator=(const PngSideOutput &) = delete;

    // No page is written over this file, by whatever name it is reached.
    void protect(const std::string &path, const std::string &what);

    void feed(const uint8_t *bytes, size_t count);
    // Writes the last page; false with error() when a page could not be written.
    bool finish();

    const std::string &error() const { return error_; }
    // The files written: `path` itself for one page, else path-1.png, path-2.png, ...
    const std::vector<std::string> &files() const { return files_; }

    struct Pipeline;

private:
    std::string path_;
    std::unique_ptr<Pipeline> pipeline_;
    std::string error_;
    std::vector<std::string> files_;
};

}  // namespace recorder
