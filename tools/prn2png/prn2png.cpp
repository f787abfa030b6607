// The two readings of a stream (the survey that lays the paper out, the
// rendering that draws it) and the command line: options, files, messages.
#include "prn2png.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "png_pages.h"

namespace prn2png {

namespace {

// Turns a command line and a printer stream into page files. runPrn2png drives it all: the first
// pass feeds the input to Survey, whose statistics planLayout turns into a page size and count,
// and only then does Input rewind for the second pass. There an Interpreter fires dots into
// PageRenderer, which hands rows to PngPageFiles, through RotatingWriter when pages are turned.
// Both passes must see the same bytes and the same form length, or the dots would not fit the
// planned pages. Failures travel as a message string and end as an exit code.
constexpr const char *kHelp =
    "Usage: prn2png [OPTIONS] [INPUT]\n"
    "\n"
    "Draws what a 9-pin or 24-pin ESC/P dot-matrix printer would print from the\n"
    "printer byte stream INPUT (a file; omitted or \"-\": standard input) and writes\n"
    "the printed paper as PNG images, one page at a time: every dot where the\n"
    "printer puts it, black on white.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE     the PNG file to write (see Output files). Default: INPUT\n"
    "                        with its extension replaced by .png; needed when\n"
    "                        reading standard input\n"
    "      --pins 9|24       the printer kind, which sets the unit of ESC J and ESC 3\n"
    "                        (1/216 or 1/180 inch). Default: 24 when the stream uses\n"
    "                        a density code of 32 and up (24-dot), else 9\n"
    "      --dpi N           pixels per inch, 1 to 2160, square pixels. Default: the\n"
    "                        finest resolution the stream's bit-image lines use, at\n"
    "                        which every dot is a pixel of its own. Above it, a dot\n"
    "                        is drawn as a square of that many times one pixel\n"
    "      --page-length IN  the form length in inches, 1 to 100. Default: 11\n"
    "      --continuous      one image of the whole stream; form feeds are ignored\n"
    "      --rotate          turn the pages a quarter turn counter-clockwise, so\n"
    "                        that time runs from left to right as a chart is read\n"
    "      --max-pages N     the most pages to write, 1 to 1000000; a stream that\n"
    "                        fills more is refused before anything is written.\n"
    "                        Default: 1000\n"
    "  -h, --help            show this text\n"
    "  -V, --version         show the version\n"
    "\n"
    "The paper is as wide as the widest bit-image line. Pages end at form feeds\n"
    "and every page-length inches; each page is drawn at its full length. A form\n"
    "feed at the top of an untouched page ejects nothing, and blank pages after\n"
    "the last dot are not written (with --continuous, the image ends at the last\n"
    "dot). Text is not drawn; commands that are not interpreted are skipped with a\n"
    "warning on standard error.\n"
    "\n"
    "Output files: one page goes to FILE itself; several go to FILE without its\n"
    ".png ending followed by -1.png, -2.png, ... (out.png: out-1.png, out-2.png).\n"
    "Existing files are replaced.\n"
    "\n"
    "Exit codes (when several apply, the highest):\n"
    "  0  every page written\n"
    "  1  bad command line, or options the stream cannot be drawn with\n"
    "  2  the input cannot be read\n"
    "  3  the stream ends inside a command; the pages up to there are written\n"
    "  4  the stream holds no bit-image graphics; nothing is written\n"
    "  5  a page file cannot be written; the pages before it are written\n";

#ifndef PRN2PNG_VERSION
// Stands in when the build defines no version.
#define PRN2PNG_VERSION "unknown"
#endif
constexpr const char *kVersion = PRN2PNG_VERSION;

// Rounds up for a >= 0 and b > 0: 720 / 720 stays 1, while 721 / 720 becomes 2.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Prints each warning of the rendering pass as it comes.
class WarningPrinter final : public WarningSink {
public:
    WarningPrinter(FILE *err, const std::string &input) : err_(err), input_(input) {}
    void warning(uint64_t offset, const char *text) override {
        std::fprintf(err_, "prn2png: %s: byte %llu: warning: %s\n", input_.c_str(),
                     static_cast<unsigned long long>(offset), text);
    }

private:
    FILE *err_;
    // Only a reference, so the caller's string must outlive the printer; runPrn2png keeps it in
    // `name`.
    const std::string &input_;
};

struct CommandLine {
    Options options;
    std::string input;   // empty: standard input
    std::string output;  // empty: derived from the input
};

// Accepts the text only if the number uses all of it: "300x" stops at the x and an empty string
// yields no digits. Overflow is seen through errno, which is why it is cleared first. `value` is
// left alone on failure.
bool parseInt(const char *text, long low, long high, long *value) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return false;
    *value = v;
    return true;
}

bool parseDouble(const char *text, double low, double high, double *value) {
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // The range test is written as a negated "inside", because NaN fails every comparison and
    // would slip through "v < low || v > high".
    if (errno || end == text || *end || !(v >= low && v <= high)) return false;
    *value = v;
    return true;
}

// False with a message for a bad command line; `help` set for --help, `version` for --version.
bool parseCommandLine(int argc, const char *const *argv, CommandLine *cl, bool *help, bool *version,
                      std::string *error) {
    bool inputSeen = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument counts as an input name here, which also keeps arg[0] from being
        // examined on an empty string.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (inputSeen) {
                *error = "only one input file, please: '" + arg + "'";
                return false;
            }
            // A flag of its own is needed, since "-" leaves cl->input empty and a second input
            // could not be told from the first.
            inputSeen = true;
            cl->input = arg == "-" ? std::string() : arg;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            *help = true;
            // Returns at once, so later arguments are not looked at and the output name is not
            // required.
            return true;
        }
        if (arg == "-V" || arg == "--version") {
            *version = true;
            return true;
        }
        if (arg == "--continuous") {
            cl->options.continuous = true;
            continue;
        }
        if (arg == "--rotate") {
            cl->options.rotate = true;
            continue;
        }
        // Options with a value: "--dpi 300" or "--dpi=300".
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        const size_t eq = arg.find('=');
        // Only long options split at '=': "--dpi=300" becomes "--dpi" and "300", while "-o=x"
        // stays whole and is reported as unknown.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // The name is checked before a value is taken, so an unknown option is reported as such
        // and not as lacking a value. It also means that the last branch of the chain below can
        // only be --page-length.
        if (name != "-o" && name != "--output" && name != "--pins" && name != "--dpi" && name != "--page-length" &&
            name != "--max-pages") {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                *error = "option '" + name + "' needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, even with a leading dash, and the
            // loop does not see it again.
            value = argv[++i];
        }
        long n = 0;
        if (name == "-o" || name == "--output") {
            if (value.empty()) {
                *error = "option '" + name + "' needs a file name";
                return false;
            }
            cl->output = value;
        } else if (name == "--pins") {
            if (value != "9" && value != "24") {
                *error = "--pins takes 9 or 24, not '" + value + "'";
                return false;
            }
            cl->options.pins = value == "9" ? 9 : 24;
        } else if (name == "--dpi") {
            if (!parseInt(value.c_str(), 1, kMaxDpi, &n)) {
                *error = "--dpi takes a whole number from 1 to " + std::to_string(kMaxDpi) + ", not '" + value + "'";
                return false;
            }
            cl->options.dpi = static_cast<int>(n);
        } else if (name == "--max-pages") {
            if (!parseInt(value.c_str(), 1, kMaxPagesLimit, &n)) {
                *error = "--max-pages takes a whole number from 1 to " + std::to_string(kMaxPagesLimit) + ", not '" +
                         value + "'";
                return false;
            }
            cl->options.maxPages = n;
        } else if (!parseDouble(value.c_str(), kMinPageLength, kMaxPageLength, &cl->options.pageLength)) {
            *error = "--page-length takes inches from 1 to 100, not '" + value + "'";
            return false;
        }
    }
    if (cl->output.empty()) {
        if (cl->input.empty()) {
            *error = "reading standard input needs -o FILE";
            return false;
        }
        // The input's name with .png in place of its extension.
        const size_t slash = cl->input.find_last_of('/');
        const size_t dot = cl->input.find_last_of('.');
        // The dot must belong to the file name and, after a slash, must not be its first
        // character. "run/chart.prn" gives "run/chart.png", but "a.b/c" gives "a.b/c.png" and
        // "run/.chart" gives "run/.chart.png".
        const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
        cl->output = (hasExtension ? cl->input.substr(0, dot) : cl->input) + ".png";
        // The derived name would otherwise make the output replace the input.
        if (cl->output == cl->input) {
            *error = "the input is already named .png; give the output with -o";
            return false;
        }
    }
    return true;
}

// The input, read twice: a seekable file in place, anything else through a
// copy made during the first reading.
class Input {
public:
    explicit Input(const std::string &path) : path_(path) {}
    ~Input() {
        // stdin was not opened here, so it is left open.
        if (file_ && file_ != stdin) std::fclose(file_);
        if (copy_) std::fclose(copy_);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    std::string name() const { return path_.empty() ? "standard input" : path_; }

    bool open(std::string *error) {
        file_ = path_.empty() ? stdin : std::fopen(path_.c_str(), "rb");
        if (!file_) return failed(error);
        // Standard input may be a file that is already partly read, so the second reading must
        // return to this offset and not to 0.
        start_ = ftello(file_);
        // Seeking to the current place moves nothing but shows whether seeking works. A pipe fails
        // here, and its bytes then go to a temporary file during the first reading.
        if (start_ < 0 || fseeko(file_, start_, SEEK_SET) != 0) {
            copy_ = std::tmpfile();
            if (!copy_) {
                *error = "cannot keep a copy of " + name() + ": " + std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    // Up to `capacity` bytes; 0 at the end. `error` is set when reading failed.
    size_t read(uint8_t *buffer, size_t capacity, std::string *error) {
        FILE *from = second_ && copy_ ? copy_ : file_;
        const size_t n = std::fread(buffer, 1, capacity, from);
        // A short count alone may just be the end of the input; ferror tells the two apart. Bytes
        // that came before the error are dropped.
        if (n < capacity && std::ferror(from)) {
            failed(error);
            return 0;
        }
        // Returns 0 here as at the end of the input, so callers must look at `error` before they
        // take 0 for the end.
        if (!second_ && copy_ && n && std::fwrite(buffer, 1, n, copy_) != n) {
            *error = "cannot keep a copy of " + name() + ": " + std::strerror(errno);
            return 0;
        }
        return n;
    }

    // To be called once the first reading has reached the end, because a copy holds only what was
    // read until then.
    bool rewind(std::string *error) {
        second_ = true;
        if (copy_) {
            // The flush brings out write errors still hidden in the buffer, which would leave the
            // copy short. The seek also clears the end-of-file mark.
            if (std::fflush(copy_) == 0 && std::fseek(copy_, 0, SEEK_SET) == 0) return true;
        } else if (fseeko(file_, start_, SEEK_SET) == 0) {
            return true;
        }
        return failed(error);
    }

private:
    bool failed(std::string *error) {
        *error = "cannot read " + name() + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }

    std::string path_;
    FILE *file_ = nullptr;
    FILE *copy_ = nullptr;
    off_t start_ = 0;
    bool second_ = false;
};

constexpr size_t kChunk = 64 * 1024;

}  // namespace

int64_t formLengthOf(const Options &options) {
    if (options.continuous) return 0;
    // 11 inches become 11880 units and 8.5 become 9180. The floor of 1 keeps a form from becoming
    // 0, which means paper without forms.
    return std::max<int64_t>(1, std::llround(options.pageLength * kYUnitsPerInch));
}

// Without --pins, the printer kind may be settled only late in the stream, so both kinds read it
// side by side. The null sinks mean that this pass only gathers statistics, and warnings come
// once, from the rendering pass.
Survey::Survey(const Options &options)
    : givenPins_(options.pins),
      nine_(9, formLengthOf(options), nullptr, nullptr),
      twentyFour_(24, formLengthOf(options), nullptr, nullptr) {}

void Survey::feed(const uint8_t *bytes, size_t count) {
    // givenPins_ is 0 when the option is absent, so both tests pass and both interpreters are fed;
    // a given kind feeds just its own.
    if (givenPins_ != 24) nine_.feed(bytes, count);
    if (givenPins_ != 9) twentyFour_.feed(bytes, count);
}

void Survey::finish() {
    nine_.finish();
    twentyFour_.finish();
}

// The answer can change from 9 to 24 while bytes still arrive, so it counts only after the whole
// stream has been fed.
int Survey::pins() const {
    if (givenPins_) return givenPins_;
    return twentyFour_.stats().wideDensity ? 24 : 9;
}

// The reference points into this Survey, which must outlive its use.
const StreamStats &Survey::stats() const { return pins() == 24 ? twentyFour_.stats() : nine_.stats(); }

const std::string &Survey::truncation() const { return pins() == 24 ? twentyFour_.truncation() : nine_.truncation(); }

bool planLayout(const Options &options, const StreamStats &stats, PageLayout *layout, std::string *error) {
    // The finest grid the lines use: at this resolution no two dots share a pixel.
    const int64_t xGrid = stats.xGrid > 0 ? stats.xGrid : kXUnitsPerInch / 60;
    const int64_t yGrid = stats.yGrid > 0 ? stats.yGrid : kYUnitsPerInch / 72;
    // The finer axis decides, as pixels are square: an x grid of 6 needs 120 dpi, a y grid of 15
    // needs 72, so fine is 120.
    const int fine = static_cast<int>(std::max(kXUnitsPerInch / xGrid, kYUnitsPerInch / yGrid));
    PageLayout l;
    l.dpi = options.dpi ? options.dpi : fine;
    // With fine at 120, 300 dpi gives dots 2 pixels wide, and 60 dpi would give 0, which is raised
    // to 1.
    l.dotPixels = std::max(1, l.dpi / fine);
    l.formLength = formLengthOf(options);
    // A line ending at 5760 units (8 inches) is 960 pixels wide at 120 dpi; a partly covered last
    // pixel counts as whole.
    l.width = static_cast<int>(std::max<int64_t>(1, ceilDiv(stats.widestLine * l.dpi, kXUnitsPerInch)));
    if (l.formLength) {
        l.pageRows = ceilDiv(l.formLength * l.dpi, kYUnitsPerInch);
        // Pages count from 0, so with 11880-unit forms a lowest dot at 11879 makes one page and
        // one at 11880 makes two.
        l.pages = stats.lowestDot >= 0 ? stats.lowestDot / l.formLength + 1 : 1;
    } else {
        // The lowest dot's pixel row plus the side of its square: a dot at 1080 units and 120 dpi
        // starts in row 120, so with 1-pixel dots the image has 121 rows.
        l.pageRows = stats.lowestDot >= 0 ? stats.lowestDot * l.dpi / kYUnitsPerInch + l.dotPixels : 1;
        l.pages = 1;
    }
    if (l.pages > options.maxPages) {
        *error = "the stream fills " + std::to_string(l.pages) + " pages, more than the limit of " +
                 std::to_string(options.maxPages) + "; raise it with --max-pages";
        return false;
    }
    // Later casts rely on this limit: RotatingWriter passes the height on as an int, and the PNG
    // header takes 32 bits.
    if (l.pageRows > 0x7fffffff) {
        *error = "an image of " + std::to_string(l.pageRows) +
                 " rows is taller than a PNG can be; lower --dpi or leave out --continuous";
        return false;
    }
    // Only turning holds a whole page in memory. The product is computed in 64 bits and cannot
    // overflow, as both factors are below 2^31 by now.
    if (options.rotate && l.width * l.pageRows > kMaxTurnedPixels) {
        *error = "a page of " + std::to_string(l.width) + " x " + std::to_string(l.pageRows) +
                 " pixels is too large to turn in memory; lower --dpi or --page-length";
        return false;
    }
    *layout = l;
    return true;
}

// Problems found before the rendering pass return at once, with no page file created. After that a
// read error or a truncated stream only sets `status`, and the pages are still finished.
int runPrn2png(int argc, const char *const *argv, FILE *out, FILE *err) {
    CommandLine cl;
    bool help = false;
    bool version = false;
    std::string error;
    if (!parseCommandLine(argc, argv, &cl, &help, &version, &error)) {
        std::fprintf(err, "prn2png: %s\nTry 'prn2png --help'.\n", error.c_str());
        return kExitUsage;
    }
    if (help) {
        std::fputs(kHelp, out);
        return kExitOk;
    }
    if (version) {
        std::fprintf(out, "prn2png %s\n", kVersion);
        return kExitOk;
    }

    Input input(cl.input);
    const std::string name = input.name();
    if (!input.open(&error)) {
        std::fprintf(err, "prn2png: %s\n", error.c_str());
        return kExitInput;
    }
    std::vector<uint8_t> buffer(kChunk);

    Survey survey(cl.options);
    for (;;) {
        const size_t n = input.read(buffer.data(), buffer.size(), &error);
        // Checked before n, because a failed read also returns 0.
        if (!error.empty()) {
            std::fprintf(err, "prn2png: %s\n", error.c_str());
            return kExitInput;
        }
        if (n == 0) break;
        survey.feed(buffer.data(), n);
    }
    survey.finish();
    const int pins = survey.pins();
    const StreamStats &stats = survey.stats();
    if (stats.bitImageLines == 0) {
        // The truncation is still reported, though exit code 4 outranks 3 for a stream without
        // graphics.
        if (!survey.truncation().empty()) std::fprintf(err, "prn2png: %s: %s\n", name.c_str(), survey.truncation().c_str());
        std::fprintf(err, "prn2png: %s holds no bit-image graphics for a %d-pin printer; nothing written\n",
                     name.c_str(), pins);
        return kExitNoGraphics;
    }
    PageLayout layout;
    if (!planLayout(cl.options, stats, &layout, &error)) {
        std::fprintf(err, "prn2png: %s\n", error.c_str());
        return kExitUsage;
    }
    if (!input.rewind(&error)) {
        std::fprintf(err, "prn2png: %s\n", error.c_str());
        return kExitInput;
    }

    PngPageFiles files(cl.output, layout.pages, layout.dpi);
    // Standard input has no path to compare with, so only a named input can be protected.
    if (!cl.input.empty()) files.protect(cl.input);
    RotatingWriter turned(files);
    // From here each object holds a reference or pointer to one declared before it, so the order
    // of declarations also keeps them alive long enough.
    PageWriter &writer = cl.options.rotate ? static_cast<PageWriter &>(turned) : files;
    PageRenderer renderer(layout, writer);
    WarningPrinter warnings(err, name);
    // Uses the pin count the survey settled on, so that positions match those from which the
    // layout was planned.
    Interpreter printer(pins, layout.formLength, &renderer, &warnings);
    int status = kExitOk;
    // Stops as soon as a page cannot be written, since further dots would be ignored.
    while (!renderer.failed()) {
        const size_t n = input.read(buffer.data(), buffer.size(), &error);
        if (!error.empty()) {
            std::fprintf(err, "prn2png: %s\n", error.c_str());
            // The loop ends but the function goes on, so what was drawn before the read error
            // still reaches the page files.
            status = kExitInput;
            break;
        }
        if (n == 0) break;
        printer.feed(buffer.data(), n);
    }
    printer.finish();
    // Flushes the rows up to the planned end and closes the last page, so it must follow the last
    // dot.
    const bool written = renderer.finish();
    if (!written) {
        // Reading stopped at the failure, so a command cut short there is not the stream's.
        std::fprintf(err, "prn2png: %s\n", renderer.error().c_str());
        return kExitOutput;
    }
    if (!printer.truncation().empty()) {
        std::fprintf(err, "prn2png: %s: %s; the pages up to there are written\n", name.c_str(),
                     printer.truncation().c_str());
        // Keeps the highest code that applies, as the help text promises: 3 replaces an earlier 2.
        status = std::max<int>(status, kExitTruncated);
    }
    const auto &names = files.written();
    // Turned pages swap their sides, so the message gives the size of the files as written.
    const int64_t w = cl.options.rotate ? layout.pageRows : layout.width;
    const int64_t h = cl.options.rotate ? layout.width : layout.pageRows;
    if (names.size() == 1)
        std::fprintf(out, "%s: 1 page of %lld x %lld pixels at %d dpi\n", names[0].c_str(), static_cast<long long>(w),
                     static_cast<long long>(h), layout.dpi);
    else if (!names.empty())
        std::fprintf(out, "%s to %s: %zu pages of %lld x %lld pixels at %d dpi\n", names.front().c_str(),
                     names.back().c_str(), names.size(), static_cast<long long>(w), static_cast<long long>(h),
                     layout.dpi);
    return status;
}

}  // namespace prn2png
