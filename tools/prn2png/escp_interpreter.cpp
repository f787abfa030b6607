// The ESC/P interpreter: a byte-at-a-time state machine that keeps the head
// and paper positions, prints bit-image columns and skips what it does not draw.
#include "escp_interpreter.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace prn2png {

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t VT = 0x0B;
constexpr uint8_t FF = 0x0C;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t NUL = 0x00;

constexpr int64_t kSixthInch = kYUnitsPerInch / 6;  // line spacing after a reset
constexpr int64_t kSixtiethInch = kXUnitsPerInch / 60;  // unit of ESC $

// How a command is read after its letter.
enum class Handling : uint8_t {
    kRun,          // interpreted once its parameters are in
    kIgnore,       // text and set-up: no effect on graphics
    kUnsupported,  // moves the head or the paper, or prints, in a way not drawn here
    kUnknown,      // not an ESC/P command this printer knows: only ESC and the letter go
};

struct CommandInfo {
    Handling handling;
    int8_t params;  // parameter bytes after the letter
    bool toNul;     // after the parameters, data up to and including a NUL
};

constexpr CommandInfo commandInfo(uint8_t letter) {
    switch (letter) {
    case '@': case '0': case '1': case '2':
        return {Handling::kRun, 0, false};
    case 'J': case '3': case 'A': case '+':
        return {Handling::kRun, 1, false};
    case 'K': case 'L': case 'Y': case 'Z': case '?': case '$':
        return {Handling::kRun, 2, false};
    case '*':
        return {Handling::kRun, 3, false};

    case '#': case '=': case '>': case '4': case '5': case '6': case '7': case '8': case '9':
    case '<': case 'E': case 'F': case 'G': case 'H': case 'M': case 'P': case 'g': case 'O':
    case 'T': case 0x0E: case 0x0F:
        return {Handling::kIgnore, 0, false};
    case ' ': case '!': case '-': case 'I': case 'R': case 'S': case 'U': case 'W': case 'w':
    case 'x': case 'k': case 'p': case 't': case 'r': case 's': case 'q': case 'a': case '%':
    case 'i': case 0x19:
        return {Handling::kIgnore, 1, false};
    case 'e':
        return {Handling::kIgnore, 2, false};
    case ':':
        return {Handling::kIgnore, 3, false};
    case 'D':
        return {Handling::kIgnore, 0, true};

    case 'j': case 'N': case 'l': case 'Q': case '/': case 'C':
        return {Handling::kUnsupported, 1, false};
    case '\\': case 'f':
        return {Handling::kUnsupported, 2, false};
    case '^': case '(':
        return {Handling::kUnsupported, 3, false};
    case 'B':
        return {Handling::kUnsupported, 0, true};
    case 'b':
        return {Handling::kUnsupported, 1, true};
    default:
        return {Handling::kUnknown, 0, false};
    }
}

const char *unsupportedName(uint8_t letter) {
    switch (letter) {
    case 'j': return "reverse paper feed";
    case 'N': return "skip-over-perforation";
    case 'l': return "left margin";
    case 'Q': return "right margin";
    case '/': return "vertical tab channel";
    case 'C': return "page length";
    case '\\': return "relative horizontal position";
    case 'f': return "horizontal or vertical skip";
    case '^': return "9-dot bit image";
    case '(': return "extended command";
    case 'B': return "vertical tabs";
    case 'b': return "vertical tabs in channel";
    default: return "command";
    }
}

// "ESC *" for a printable letter, "ESC 0x0E" otherwise.
void commandName(uint8_t letter, char (&out)[16]) {
    if (letter > 0x20 && letter < 0x7F)
        std::snprintf(out, sizeof out, "ESC %c", letter);
    else
        std::snprintf(out, sizeof out, "ESC 0x%02X", letter);
}

// Warning kinds beyond the 256 command letters.
enum WarningKind : int {
    kWarnText = 256,
    kWarnVerticalTab,
    kWarnCarriage,
    kWarnPaperEnd,
    kWarnDensity,
    kWarnDensityPins,
    kWarnAdjacent,
    kWarnBadAssignment,
    kWarnKinds,
};

}  // namespace

const Interpreter::Density *Interpreter::findDensity(uint8_t code) {
    // Codes 2, 3 and 40 run the head fast: a pin cannot fire at two neighbouring columns.
    static constexpr Density kDensities[] = {
        {0, 12, 8, true, true, true},     // 60 dpi
        {1, 6, 8, true, true, true},      // 120 dpi
        {2, 6, 8, false, true, true},     // 120 dpi, high speed
        {3, 3, 8, false, true, true},     // 240 dpi
        {4, 9, 8, true, true, true},      // 80 dpi
        {5, 10, 8, true, true, false},    // 72 dpi, 9 pins only
        {6, 8, 8, true, true, true},      // 90 dpi
        {7, 5, 8, true, true, false},     // 144 dpi, 9 pins only
        {32, 12, 24, true, false, true},  // 60 dpi
        {33, 6, 24, true, false, true},   // 120 dpi
        {38, 8, 24, true, false, true},   // 90 dpi
        {39, 4, 24, true, false, true},   // 180 dpi
        {40, 2, 24, false, false, true},  // 360 dpi
    };
    for (const Density &d : kDensities)
        if (d.code == code) return &d;
    return nullptr;
}

Interpreter::Interpreter(int pins, int64_t formLength, PaperSink *paper, WarningSink *warnings)
    : pins_(pins == 24 ? 24 : 9), formLength_(formLength > 0 ? formLength : 0), paper_(paper), warnings_(warnings) {
    static_assert(kWarnKinds <= 64 * static_cast<int>(sizeof warned_ / sizeof warned_[0]));
    reset();
}

void Interpreter::feed(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i, ++offset_) byte(bytes[i]);
}

void Interpreter::finish() {
    stats_.paperEnd = y_;
    if (state_ == State::kText) return;
    char name[16];
    commandName(command_, name);
    char text[160];
    if (state_ == State::kEscape) {
        std::snprintf(text, sizeof text, "the stream ends inside an ESC sequence begun at byte %llu",
                      static_cast<unsigned long long>(commandStart_));
    } else if (state_ == State::kImage) {
        std::snprintf(text, sizeof text, "the stream ends inside %s begun at byte %llu, after %lld of %lld columns",
                      name, static_cast<unsigned long long>(commandStart_),
                      static_cast<long long>(columnsTotal_ - columnsLeft_), static_cast<long long>(columnsTotal_));
    } else {
        std::snprintf(text, sizeof text, "the stream ends inside %s begun at byte %llu", name,
                      static_cast<unsigned long long>(commandStart_));
    }
    truncation_ = text;
    state_ = State::kText;
}

void Interpreter::byte(uint8_t b) {
    switch (state_) {
    case State::kText:
        commandStart_ = offset_;
        if (b == ESC) {
            state_ = State::kEscape;
        } else if (b == CR) {
            x_ = 0;
        } else if (b == LF) {
            x_ = 0;  // an ESC/P line feed also returns the carriage
            advance(lineSpacing_);
        } else if (b == FF) {
            formFeed();
        } else if (b == VT) {
            warnOnce(kWarnVerticalTab, "VT (vertical tab) is not interpreted");
        } else if (b >= 0x20 && b != 0x7F) {
            warnOnce(kWarnText, "the stream holds text, which is not drawn");
        }
        return;
    case State::kEscape:
        command_ = b;
        beginCommand(b);
        return;
    case State::kParams:
        params_[paramCount_++] = b;
        if (paramCount_ == paramsNeeded_) paramsDone();
        return;
    case State::kImage:
        imageByte(b);
        return;
    case State::kSkip:
        if (--skipLeft_ == 0) state_ = State::kText;
        return;
    case State::kSkipToNul:
        if (b == NUL) state_ = State::kText;
        return;
    }
}

void Interpreter::beginCommand(uint8_t letter) {
    const CommandInfo info = commandInfo(letter);
    if (info.handling == Handling::kUnknown) {
        char name[16];
        commandName(letter, name);
        char text[96];
        std::snprintf(text, sizeof text, "unknown command %s skipped", name);
        warnOnce(letter, text);
        state_ = State::kText;
        return;
    }
    needParams(info.params);
}

void Interpreter::needParams(int count) {
    paramCount_ = 0;
    paramsNeeded_ = count;
    if (count == 0)
        paramsDone();
    else
        state_ = State::kParams;
}

void Interpreter::paramsDone() {
    const CommandInfo info = commandInfo(command_);
    state_ = State::kText;
    if (info.handling == Handling::kUnsupported) {
        // ESC C 0 n gives the page length in inches: one more byte.
        if (command_ == 'C' && paramCount_ == 1 && params_[0] == 0) {
            paramsNeeded_ = 2;
            state_ = State::kParams;
            return;
        }
        char name[16];
        commandName(command_, name);
        char text[96];
        std::snprintf(text, sizeof text, "%s (%s) is not interpreted", name, unsupportedName(command_));
        warnOnce(command_, text);
        if (command_ == '^') skip(2 * (params_[1] + 256 * int64_t{params_[2]}));  // two bytes a column
        if (command_ == '(') skip(params_[1] + 256 * int64_t{params_[2]});
    }
    if (info.toNul) {
        state_ = State::kSkipToNul;
        return;
    }
    if (info.handling != Handling::kRun) return;

    // Units of ESC J and ESC 3 (1/216 or 1/180 inch) and of ESC A (1/72 or 1/60 inch).
    const int64_t fine = pins_ == 9 ? kYUnitsPerInch / 216 : kYUnitsPerInch / 180;
    const int64_t coarse = pins_ == 9 ? kYUnitsPerInch / 72 : kYUnitsPerInch / 60;
    switch (command_) {
    case '@': reset(); break;
    case '0': lineSpacing_ = kYUnitsPerInch / 8; break;
    case '1': lineSpacing_ = 7 * kYUnitsPerInch / 72; break;
    case '2': lineSpacing_ = kSixthInch; break;
    case '3': lineSpacing_ = params_[0] * fine; break;
    case 'A': lineSpacing_ = params_[0] * coarse; break;
    case '+': lineSpacing_ = params_[0] * (kYUnitsPerInch / 360); break;
    case 'J': advance(params_[0] * fine); break;  // the carriage stays where it is
    case '$': x_ = std::min<int64_t>((params_[0] + 256 * int64_t{params_[1]}) * kSixtiethInch, kMaxLineX); break;
    case '*': beginImage(params_[0], params_[1] + 256 * int64_t{params_[2]}); break;
    case 'K': case 'L': case 'Y': case 'Z': {
        const int slot = command_ == 'K' ? 0 : command_ == 'L' ? 1 : command_ == 'Y' ? 2 : 3;
        beginImage(assigned_[slot], params_[0] + 256 * int64_t{params_[1]});
        break;
    }
    case '?': {
        const uint8_t c = params_[0];
        if (c == 'K' || c == 'L' || c == 'Y' || c == 'Z')
            assigned_[c == 'K' ? 0 : c == 'L' ? 1 : c == 'Y' ? 2 : 3] = params_[1];
        else
            warnOnce(kWarnBadAssignment, "ESC ? names no bit-image command; ignored");
        break;
    }
    default: break;
    }
}

void Interpreter::beginImage(uint8_t code, int64_t columns) {
    const Density *d = findDensity(code);
    if (code >= 32) stats_.wideDensity = true;  // 24 dots a column and more: not for 9 pins
    if (columns == 0) return;
    char text[128];
    if (!d) {
        // The data still has to be stepped over; its size follows the code's
        // family: 8-dot below 32, 24-dot below 64, 48-dot above.
        const int bytes = code < 32 ? 1 : code < 64 ? 3 : 6;
        std::snprintf(text, sizeof text, "unknown bit-image density %u skipped as %d byte(s) a column",
                      code, bytes);
        warnOnce(kWarnDensity, text);
        skip(columns * bytes);
        return;
    }
    if (!(pins_ == 9 ? d->on9 : d->on24)) {
        std::snprintf(text, sizeof text, "bit-image density %u needs a %d-pin printer; its lines are skipped",
                      code, pins_ == 9 ? 24 : 9);
        warnOnce(kWarnDensityPins, text);
        skip(columns * (d->dots / 8));
        return;
    }
    density_ = d;
    columnsLeft_ = columnsTotal_ = columns;
    columnX_ = x_;
    lineY_ = y_;
    columnFill_ = 0;
    previousPins_ = 0;
    // 8-dot columns use every pin of a 9-pin head (1/72 inch) and every third
    // pin of a 24-pin head (1/60 inch); 24-dot columns use 1/180 inch.
    pinPitch_ = d->dots == 24 ? static_cast<int>(kYUnitsPerInch / 180)
                              : static_cast<int>(pins_ == 9 ? kYUnitsPerInch / 72 : kYUnitsPerInch / 60);
    state_ = State::kImage;

    if (x_ < kMaxLineX) {
        ++stats_.bitImageLines;
        stats_.widestLine = std::max(stats_.widestLine, std::min(x_ + columns * d->pitch, kMaxLineX));
        stats_.xGrid = std::gcd(stats_.xGrid, std::gcd(x_, int64_t{d->pitch}));
        // Pages are drawn from their own tops: the grid is of positions within
        // a page, and of the next page's as well when the head reaches into it.
        const int64_t within = formLength_ ? y_ % formLength_ : y_;
        stats_.yGrid = std::gcd(stats_.yGrid, std::gcd(within, int64_t{pinPitch_}));
        if (formLength_ && within + (d->dots - 1) * int64_t{pinPitch_} >= formLength_)
            stats_.yGrid = std::gcd(stats_.yGrid, formLength_);
    }
}

void Interpreter::imageByte(uint8_t b) {
    columnBytes_[columnFill_++] = b;
    const int bytesPerColumn = density_->dots / 8;
    if (columnFill_ < bytesPerColumn) return;
    columnFill_ = 0;
    const uint32_t pins = bytesPerColumn == 1 ? b
                                              : uint32_t{columnBytes_[0]} << 16 | uint32_t{columnBytes_[1]} << 8 | b;
    if (pins) {
        if (!density_->adjacent && (pins & previousPins_)) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "a line of density %u sets neighbouring dots in a row, which the printer cannot print in "
                          "one pass",
                          density_->code);
            warnOnce(kWarnAdjacent, text);
        }
        if (columnX_ < kMaxLineX) {
            // The least significant set bit is the lowest pin fired.
            const int lowest = density_->dots - 1 - __builtin_ctz(pins);
            stats_.lowestDot = std::max(stats_.lowestDot, lineY_ + lowest * int64_t{pinPitch_});
            if (paper_) paper_->column(columnX_, lineY_, pinPitch_, density_->dots, pins);
        } else {
            warnOnce(kWarnCarriage, "dots beyond 100 inches from the left margin are dropped");
        }
    }
    previousPins_ = pins;
    columnX_ += density_->pitch;
    if (--columnsLeft_ == 0) {
        x_ = std::min(columnX_, kMaxLineX);
        state_ = State::kText;
    }
}

void Interpreter::skip(int64_t bytes) {
    if (bytes <= 0) return;
    skipLeft_ = bytes;
    state_ = State::kSkip;
}

void Interpreter::advance(int64_t units) {
    if (units <= 0) return;
    if (units > kMaxPaperY - y_) {
        warnOnce(kWarnPaperEnd, "the paper has run out; further advances are dropped");
        units = kMaxPaperY - y_;
    }
    y_ += units;
    if (paper_) paper_->paperAt(y_);
}

void Interpreter::formFeed() {
    x_ = 0;
    if (!formLength_) return;
    // At the top of a form that nothing has been printed on, there is nothing to eject.
    const int64_t top = y_ - y_ % formLength_;
    if (y_ == top && stats_.lowestDot < top) return;
    advance(top + formLength_ - y_);
}

void Interpreter::reset() {
    x_ = 0;
    lineSpacing_ = kSixthInch;
    for (uint8_t k = 0; k < 4; ++k) assigned_[k] = k;  // ESC K, L, Y, Z: densities 0 to 3
}

void Interpreter::warnOnce(int kind, const char *text) {
    uint64_t &word = warned_[kind / 64];
    const uint64_t bit = uint64_t{1} << (kind % 64);
    if (word & bit) return;
    word |= bit;
    if (warnings_) warnings_->warning(commandStart_, text);
}

}  // namespace prn2png
