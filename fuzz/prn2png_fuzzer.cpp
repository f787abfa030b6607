// Fuzz target: any byte stream goes through the virtual printer's two
// readings, the survey and the drawing, into a writer that checks the pages it
// is given and keeps none of them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "prn2png.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "renderer fault: %s\n", what);
    std::abort();
}

// Checks the order of calls and counts rows against the page height.
class CheckingWriter final : public prn2png::PageWriter {
public:
    bool beginPage(int64_t, int width, int64_t height) override {
        if (open_ || width <= 0 || height <= 0) fail("page begun");
        open_ = true;
        rows_ = 0;
        height_ = height;
        return true;
    }
    bool row(const uint8_t *) override {
        if (!open_ || ++rows_ > height_) fail("row outside a page");
        return true;
    }
    bool endPage() override {
        if (!open_ || rows_ != height_) fail("page ended short");
        open_ = false;
        return true;
    }
    std::string error() const override { return {}; }

private:
    bool open_ = false;
    int64_t rows_ = 0;
    int64_t height_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the options.
    prn2png::Options options;
    options.pins = (data[0] & 3) == 1 ? 9 : (data[0] & 3) == 2 ? 24 : 0;
    options.continuous = data[0] & 4;
    options.rotate = data[0] & 8;
    options.pageLength = data[0] & 16 ? 1.0 : 11.0;
    // Mostly coarse pixels: the scaling paths are covered, and pages stay small enough to try many inputs.
    static const int kDpis[] = {24, 60, 0, 200};
    options.dpi = kDpis[(data[0] >> 5) & 3];
    ++data;
    --size;

    prn2png::Survey survey(options);
    survey.feed(data, size);
    survey.finish();
    prn2png::PageLayout layout;
    std::string error;
    if (!prn2png::planLayout(options, survey.stats(), &layout, &error)) return 0;
    // Pixels dominate the time of an input (every one is turned, checked and
    // cleared); a few pages of them reach every path of the renderer, and
    // inputs that would draw more are read but not drawn.
    constexpr int64_t kMaxPixelBytes = int64_t{1} << 16;
    if (layout.pages * layout.pageRows * (layout.width / 8 + 1) > kMaxPixelBytes) return 0;

    CheckingWriter checker;
    prn2png::RotatingWriter rotating(checker);
    prn2png::PageWriter &writer = options.rotate ? static_cast<prn2png::PageWriter &>(rotating) : checker;
    prn2png::PageRenderer renderer(layout, writer);
    prn2png::Interpreter printer(survey.pins(), prn2png::formLengthOf(options), &renderer, nullptr);
    printer.feed(data, size);
    printer.finish();
    renderer.finish();
    return 0;
}
