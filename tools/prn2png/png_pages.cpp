// PNG page files through libpng. libpng reports errors by longjmp, so every
// call into it sits in a small function of its own that holds no C++ objects.
#include "png_pages.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace prn2png {

// Writes each page as its own PNG, and one Png struct carries a page's state between the C++ side
// and libpng's callbacks. beginPage opens the file and sends the header, row adds one line of
// pixels, and endPage closes the file and records its name in written_, so calls must come in that
// order. A failing callback jumps back into the small function that called libpng; this returns
// false, and fail turns the stored message or errno into error_ and drops the page. encodePng
// takes the same steps into a byte vector.
struct PngPageFiles::Png {
    FILE *file = nullptr;
    std::vector<uint8_t> *memory = nullptr;  // in place of the file, when set
    png_structp png = nullptr;
    png_infop info = nullptr;
    int writeErrno = 0;     // errno of a failed write, 0 for libpng's own errors
    char message[160] = {};  // libpng's last error
};

namespace {

// The text is copied into the state before the jump, because fail reads it later. libpng requires
// that an error handler never return, so this ends in the longjmp.
void onError(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngPageFiles::Png *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, size_t length) {
    auto *state = static_cast<PngPageFiles::Png *>(png_get_io_ptr(png));
    if (state->memory) {
        // No exception may cross libpng's frames.
        try {
            state->memory->insert(state->memory->end(), data, data + length);
        } catch (const std::bad_alloc &) {
            png_error(png, "not enough memory");
        }
        return;
    }
    if (std::fwrite(data, 1, length, state->file) != length) {
        // Kept at once, since later calls may change errno before fail reads it.
        state->writeErrno = errno;
        png_error(png, "write failed");
    }
}

void onFlush(png_structp png) {
    auto *state = static_cast<PngPageFiles::Png *>(png_get_io_ptr(png));
    // encodePng leaves file null, so there is nothing to flush then.
    if (state->file) std::fflush(state->file);
}

bool startPng(PngPageFiles::Png &s, uint32_t width, uint32_t height, int dpi) {
    // A jump buffer is valid only while the function that called setjmp is still running, so
    // startPng, writeRow and endPng each set it anew.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_write_fn(s.png, &s, onWrite, onFlush);
    // A continuous chart may well be taller than libpng's default limit of a million rows.
    png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
    png_set_IHDR(s.png, s.info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG stores whole pixels per metre, so the value is rounded to nearest: 180 dpi gives 7086.6,
    // stored as 7087.
    const auto perMetre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    png_set_pHYs(s.png, s.info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(s.png, s.info);
    png_set_invert_mono(s.png);  // our set bits are dots, black on white paper
    return true;
}

bool writeRow(PngPageFiles::Png &s, const uint8_t *pixels) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_write_row(s.png, pixels);
    return true;
}

bool endPng(PngPageFiles::Png &s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_write_end(s.png, s.info);
    return true;
}

}  // namespace

// On failure `out` may already hold part of a PNG, because bytes are appended as libpng delivers
// them.
bool encodePng(int width, int64_t height, const uint8_t *rows, size_t rowBytes, int dpi, std::vector<uint8_t> *out) {
    PngPageFiles::Png s;
    s.memory = out;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, onError, onWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    bool ok = s.info && startPng(s, static_cast<uint32_t>(width), static_cast<uint32_t>(height), dpi);
    for (int64_t r = 0; ok && r < height; ++r) ok = writeRow(s, rows + static_cast<size_t>(r) * rowBytes);
    ok = ok && endPng(s);
    if (s.png) png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
    return ok;
}

std::string pageFileName(const std::string &path, int64_t index, int64_t pages) {
    // With three pages, "out.png" gives "out-1.png" for index 0 and "chart" gives "chart-1.png"; a
    // single page keeps the path even without the ending.
    if (pages == 1) return path;
    std::string base = path;
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    return base + "-" + std::to_string(index + 1) + ".png";
}

PngPageFiles::PngPageFiles(std::string path, int64_t pages, int dpi)
    : path_(std::move(path)), pages_(pages), dpi_(dpi) {}

PngPageFiles::~PngPageFiles() { closePage(); }

// Device and inode identify the file itself, so links to it match too. If stat fails, nothing is
// protected.
void PngPageFiles::protect(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    protected_ = true;
    protectedDevice_ = st.st_dev;
    protectedInode_ = st.st_ino;
}

bool PngPageFiles::beginPage(int64_t index, int width, int64_t height) {
    closePage();
    current_ = pageFileName(path_, index, pages_);
    struct stat st;
    // Must come before fopen, whose "wb" mode would empty the input while it is still being read.
    if (protected_ && stat(current_.c_str(), &st) == 0 && st.st_dev == protectedDevice_ &&
        st.st_ino == protectedInode_) {
        error_ = "cannot write " + current_ + ": it is the input";
        return false;
    }
    png_ = std::make_unique<Png>();
    png_->file = std::fopen(current_.c_str(), "wb");
    if (!png_->file) {
        error_ = "cannot create " + current_ + ": " + std::strerror(errno);
        return false;
    }
    png_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, png_.get(), onError, onWarning);
    if (png_->png) png_->info = png_create_info_struct(png_->png);
    if (!png_->info) return fail("not enough memory");
    if (!startPng(*png_, static_cast<uint32_t>(width), static_cast<uint32_t>(height), dpi_)) return fail(nullptr);
    return true;
}

bool PngPageFiles::row(const uint8_t *pixels) {
    if (!writeRow(*png_, pixels)) return fail(nullptr);
    return true;
}

bool PngPageFiles::endPage() {
    if (!endPng(*png_)) return fail(nullptr);
    png_destroy_write_struct(&png_->png, &png_->info);
    // Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
    // fclose.
    const int closed = std::fclose(png_->file);
    // fclose gives up the stream even when it fails, so the pointer is cleared before fail reaches
    // closePage, which would close it again.
    png_->file = nullptr;
    if (closed != 0) return fail(nullptr);
    written_.push_back(current_);
    png_.reset();
    return true;
}

bool PngPageFiles::fail(const char *what) {
    // errno is saved before the string work below can change it. The reason is `what` if given,
    // then the write's errno, then libpng's message, and errno again when there is no message.
    const int savedErrno = png_->writeErrno ? png_->writeErrno : errno;
    std::string reason = what             ? what
                         : png_->writeErrno || !png_->message[0] ? std::strerror(savedErrno)
                                                                 : png_->message;
    error_ = "cannot write " + current_ + ": " + reason;
    closePage();
    return false;
}

void PngPageFiles::closePage() {
    if (!png_) return;
    if (png_->png) png_destroy_write_struct(&png_->png, png_->info ? &png_->info : nullptr);
    if (png_->file) std::fclose(png_->file);
    png_.reset();
}

}  // namespace prn2png
