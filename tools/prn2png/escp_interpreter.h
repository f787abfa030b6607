// The virtual printer: an ESC/P interpreter that follows the print head and
// the paper through a byte stream and reports every dot the head fires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace prn2png {

// Positions are whole units: 1/720 inch across the paper, since every
// horizontal density divides 720, and 1/1080 inch along it, since both units
// of ESC J (1/216 and 1/180 inch) divide 1080.
constexpr int64_t kXUnitsPerInch = 720;
constexpr int64_t kYUnitsPerInch = 1080;

// The virtual carriage: dots further right than this are dropped.
constexpr int64_t kMaxLineX = 100 * kXUnitsPerInch;
// The end of the paper roll: advances past it are dropped, which keeps every
// position times any resolution far from overflow.
constexpr int64_t kMaxPaperY = int64_t{1} << 40;

// Where the dots go.
class PaperSink {
public:
    virtual ~PaperSink() = default;
    // One bit-image column at x: pin k (0 is the top pin) lies at y + k * pinPitch
    // and fires when bit (pinCount - 1 - k) of `pins` is set; `pins` is never 0.
    virtual void column(int64_t x, int64_t y, int pinPitch, int pinCount, uint32_t pins) = 0;
    // The paper has moved on to y: the head prints nothing above y any more.
    virtual void paperAt(int64_t y) = 0;
};

// Hears about what the printer could not or would not do; each kind of
// warning is told once, at the byte offset where it first happened.
class WarningSink {
public:
    virtual ~WarningSink() = default;
    virtual void warning(uint64_t offset, const char *text) = 0;
};

// What a reading of the stream found; positions in the units above.
struct StreamStats {
    int64_t bitImageLines = 0;  // bit-image lines of at least one column this printer prints
    bool wideDensity = false;   // some line asked for a density code of 32 and up (24 dots or more)
    int64_t widestLine = 0;     // right end of the widest printed line
    int64_t xGrid = 0;          // gcd of the lines' start positions and pitches; 0: no line
    int64_t yGrid = 0;          // gcd of the lines' pin positions within their pages; 0: no line
    int64_t paperEnd = 0;       // paper position at the end of the stream
    int64_t lowestDot = -1;     // position of the lowest dot fired; -1: none
};

class Interpreter {
public:
    // `pins` is 9 or 24; `formLength` is the page length in y units, 0 for
    // paper without forms (form feeds do nothing). Either sink may be null.
    Interpreter(int pins, int64_t formLength, PaperSink *paper, WarningSink *warnings);

    void feed(const uint8_t *bytes, size_t count);
    // The stream has ended; a command cut short is noted in truncation().
    void finish();

    const StreamStats &stats() const { return stats_; }
    // Empty unless the stream ended inside a command.
    const std::string &truncation() const { return truncation_; }

private:
    enum class State : uint8_t { kText, kEscape, kParams, kImage, kSkip, kSkipToNul };

    struct Density {
        uint8_t code;
        uint8_t pitch;      // x units between columns
        uint8_t dots;       // 8 or 24 dots per column
        bool adjacent;      // neighbouring dots of a row print in one pass
        bool on9, on24;     // which printer kinds have it
    };
    static const Density *findDensity(uint8_t code);

    void byte(uint8_t b);
    void beginCommand(uint8_t letter);
    void needParams(int count);
    void paramsDone();
    void beginImage(uint8_t code, int64_t columns);
    void imageByte(uint8_t b);
    void skip(int64_t bytes);
    void advance(int64_t units);
    void formFeed();
    void reset();
    void warnOnce(int kind, const char *text);

    int pins_;
    int64_t formLength_;
    PaperSink *paper_;
    WarningSink *warnings_;

    int64_t x_ = 0;             // head position
    int64_t y_ = 0;             // paper position; forms start at multiples of formLength_
    int64_t lineSpacing_ = 0;   // advance of LF
    uint8_t assigned_[4] = {};  // density codes of ESC K, L, Y, Z

    State state_ = State::kText;
    uint64_t offset_ = 0;        // bytes read so far
    uint64_t commandStart_ = 0;  // offset of the byte that began the command or control code
    uint8_t command_ = 0;
    uint8_t params_[3] = {};
    int paramCount_ = 0;
    int paramsNeeded_ = 0;

    // The bit-image line being read.
    const Density *density_ = nullptr;
    int64_t columnsLeft_ = 0;
    int64_t columnsTotal_ = 0;
    int64_t columnX_ = 0;
    int64_t lineY_ = 0;
    int pinPitch_ = 0;
    uint8_t columnBytes_[3] = {};
    int columnFill_ = 0;
    uint32_t previousPins_ = 0;

    int64_t skipLeft_ = 0;

    uint64_t warned_[5] = {};  // warning kinds told so far, one bit each
    StreamStats stats_;
    std::string truncation_;
};

}  // namespace prn2png
