// The PNG side output: interpreter, renderer and page files in one pipeline.
#include "png_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "escp_interpreter.h"
#include "page_renderer.h"
#include "png_pages.h"

namespace recorder {

namespace {

constexpr double kPageInches = 11.0;
// The page count is not known while recording: files are named as for many
// pages, and a single one is renamed at the end.
constexpr int64_t kManyPages = int64_t{1} << 30;

}  // namespace

struct PngSideOutput::Pipeline {
    Pipeline(const std::string &path, int pins, const prn2png::PageLayout &layout)
        : files(path, 2, layout.dpi),
          turned(files),
          renderer(layout, turned),
          interpreter(pins, layout.formLength, &renderer, nullptr) {}
    prn2png::PngPageFiles files;
    prn2png::RotatingWriter turned;
    prn2png::PageRenderer renderer;
    prn2png::Interpreter interpreter;
};

PngSideOutput::PngSideOutput(std::string path, int pins, bool highRes, double width)
    : path_(std::move(path)) {
    // The finest dot pitch of the mode, across and along the paper, as prn2png picks it.
    const int across = pins == 9 ? (highRes ? 120 : 60) : (highRes ? 360 : 180);
    // The 9-pin high mode's second pass lies 1/216 inch below the first: at 144
    // rows to the inch its rows would fall on the first pass's.
    const int along = pins == 9 ? (highRes ? 216 : 72) : 180;
    prn2png::PageLayout layout;
    layout.dpi = std::max(across, along);
    layout.dotPixels = 1;
    layout.formLength = static_cast<int64_t>(std::llround(kPageInches * prn2png::kYUnitsPerInch));
    layout.width = static_cast<int>(std::ceil(std::floor(width * across) * layout.dpi / across));
    layout.pageRows =
        (layout.formLength * layout.dpi + prn2png::kYUnitsPerInch - 1) / prn2png::kYUnitsPerInch;
    layout.pages = kManyPages;
    pipeline_ = std::make_unique<Pipeline>(path_, pins, layout);
}

PngSideOutput::~PngSideOutput() = default;

void PngSideOutput::feed(const uint8_t *bytes, size_t count) {
    if (pipeline_ && !pipeline_->renderer.failed()) pipeline_->interpreter.feed(bytes, count);
}

bool PngSideOutput::finish() {
    if (!pipeline_) return error_.empty();
    Pipeline &p = *pipeline_;
    p.interpreter.finish();
    const prn2png::StreamStats &stats = p.interpreter.stats();
    const int64_t form = static_cast<int64_t>(std::llround(kPageInches * prn2png::kYUnitsPerInch));
    int64_t pages = std::max<int64_t>(1, (stats.paperEnd + form - 1) / form);
    if (stats.lowestDot >= 0) pages = std::max(pages, stats.lowestDot / form + 1);
    // Moving the paper to the end of the last page writes every row before it.
    p.renderer.paperAt(pages * form);
    if (p.renderer.failed()) error_ = p.renderer.error();
    files_ = p.files.written();
    pipeline_.reset();
    if (error_.empty() && files_.size() == 1 && files_[0] != path_) {
        if (std::rename(files_[0].c_str(), path_.c_str()) == 0)
            files_[0] = path_;
        else
            error_ = "cannot rename " + files_[0] + " to " + path_;
    }
    return error_.empty();
}

}  // namespace recorder
