// prn2png: a printer byte stream read twice, once to lay the paper out and once
// to draw it, and the command-line program around the two readings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "escp_interpreter.h"
#include "page_renderer.h"

namespace prn2png {

// Exit codes of the program; when several apply, the highest is returned.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,       // bad command line, or options the stream cannot be drawn with
    kExitInput = 2,       // the input cannot be read
    kExitTruncated = 3,   // the stream ends inside a command; the pages up to there are written
    kExitNoGraphics = 4,  // no bit-image graphics in the stream; nothing is written
    kExitOutput = 5,      // a page file cannot be written; the pages before it are
};

struct Options {
    int pins = 0;             // 9 or 24; 0: from the density codes the stream uses
    int dpi = 0;              // 0: the finest resolution the stream needs
    double pageLength = 11.0;  // inches
    bool continuous = false;  // one image, no forms
    bool rotate = false;      // a quarter turn counter-clockwise
    int64_t maxPages = 1000;  // pages a stream may fill; planLayout refuses more
};

constexpr int kMaxDpi = 2160;
constexpr double kMinPageLength = 1.0;
constexpr double kMaxPageLength = 100.0;
// A turned page is held whole: at most this many pixels (256 MiB of bits).
constexpr int64_t kMaxTurnedPixels = int64_t{1} << 31;
constexpr int64_t kMaxPagesLimit = 1000000;

// y units per page; 0 for one continuous image.
int64_t formLengthOf(const Options &options);

// The first reading: for both printer kinds at once unless the options name one.
class Survey {
public:
    explicit Survey(const Options &options);
    void feed(const uint8_t *bytes, size_t count);
    void finish();

    // The printer kind chosen: as given, else 24 when the stream uses a 24-dot density code.
    int pins() const;
    const StreamStats &stats() const;
    const std::string &truncation() const;

private:
    int givenPins_;
    Interpreter nine_;
    Interpreter twentyFour_;
};

// Lays out the pages of a stream with these statistics; false, with a message
// in `error`, when the options cannot be met. Pages run to the last one a dot
// reached: blank paper after the last dot is not drawn.
bool planLayout(const Options &options, const StreamStats &stats, PageLayout *layout, std::string *error);

// The program: `out` takes --help and the summary, `err` every message.
int runPrn2png(int argc, const char *const *argv, FILE *out, FILE *err);

}  // namespace prn2png
