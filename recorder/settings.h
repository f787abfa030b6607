// The one settings record of a recording: defaults, then the configuration
// file, then the command line, validated once. The rest of the program reads
// only this record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stripchart.h"

namespace recorder {

// The library's version is the program's: the one number of the whole project.
#define RECORDER_STRING_(x) #x
#define RECORDER_STRING(x) RECORDER_STRING_(x)
constexpr const char *kVersion = RECORDER_STRING(STRIPCHART_VERSION_MAJOR) "." RECORDER_STRING(
    STRIPCHART_VERSION_MINOR) "." RECORDER_STRING(STRIPCHART_VERSION_PATCH);
#undef RECORDER_STRING
#undef RECORDER_STRING_

// What one channel of the input becomes on the chart.
struct ChannelSettings {
    std::string name;    // the channel: a header name, or its column number
    std::string column;  // where it comes from, when not its name: header name or column number
    std::string units;
    bool fixedRange = false;  // else the range follows the signal in 1-2-5 steps
    double min = 0, max = 0;
    std::optional<bool> clip;  // unset: the chart's setting
    std::string format;        // value labels, one printf floating-point conversion
    bool declared = false;     // from a [[channel]] table, which charts it in its place
    bool event = false;        // an on/off strip
    bool eventBelow = false;   // on while below the threshold
    double threshold = 0.5;
    std::optional<double> alarmAbove, alarmBelow;
};

enum class TimeSource { kAuto, kRate, kColumn, kClock };
enum class InputFormatKind { kAuto, kDelimited, kPairs, kJson };
enum class DecimalMark { kAuto, kPoint, kComma };
enum class TimeLabels { kAuto, kWall, kElapsed };

// The destination that records without a printer: the live view and PNG pages only.
constexpr const char *kNoPrinter = "none";

struct Settings {
    // Input.
    std::string input;    // a file; empty or "-": standard input
    bool follow = false;  // keep reading a file as it grows
    std::string serial;   // a serial device, read raw 8N1
    int baud = 9600;
    InputFormatKind format = InputFormatKind::kAuto;  // kAuto: chosen from the first lines
    char separator = 0;                // 0: detected from the first data line
    DecimalMark decimal = DecimalMark::kAuto;
    std::vector<std::string> columns;  // channels to show, in this order: names or column numbers
    std::string textColumn;            // a name or a column number from 1; empty: none

    // Time.
    TimeSource timeSource = TimeSource::kAuto;
    double rate = 0;         // samples per second, with kRate
    std::string timeColumn;  // a name or a column number from 1, with kColumn
    std::string stampFormat;  // strptime style; empty: the forms told without it
    TimeLabels timeLabels = TimeLabels::kAuto;
    std::string timeFormat;  // strftime; empty: chosen from the tick interval
    double timeTick = 0;     // seconds between labelled ticks; 0: about an inch of paper
    double duration = 0;     // seconds of chart; 0: to the end of the input
    double maxGap = -1;      // seconds between stamps shown in full; 0: any; below 0: 10 inches of paper

    // Paper and output.
    int pins = 24;
    bool highRes = false;
    double width = 8.0;         // inches
    double speed = 1.0 / 60.0;  // inches per second
    double fit = 0;             // inches the whole of a file's time takes, setting the speed; 0: none
    std::string save;           // every charted sample as CSV; empty: none
    std::string output;         // the library's destination; empty: its default; "none": no printer
    std::string png;            // PNG pages of the same stream; empty: none
    std::string serve;          // the live view's [HOST:]PORT; empty: none
    uint64_t serveMemory = uint64_t{256} << 20;  // the live view's tiles in memory; older go to a file
    uint64_t serveDisk = uint64_t{4} << 30;      // that file's limit; past it the oldest are dropped
    bool linger = false;                         // the live view stays after the chart, until a signal
    std::string title;
    bool clip = true;
    int divisions = 4;        // horizontal grid divisions of every trace strip
    std::string labelFormat;  // value labels of channels without their own
    std::vector<ChannelSettings> channels;

    // The settings of `name`, or null.
    const ChannelSettings *channel(const std::string &name) const;
    ChannelSettings &channelFor(const std::string &name);
};

// Where the library sends the chart: the setting as given (empty: the
// library's default), and nowhere at all when paperless.
inline std::string printerDestination(const Settings &s) { return s.output == kNoPrinter ? "/dev/null" : s.output; }

// How the command line ended.
struct ParseResult {
    int exitCode = 0;     // 0: record with `settings`; else exit with it
    bool done = false;    // --help or --version answered
    std::string message;  // for standard error, when exitCode is not 0
};

ParseResult parseSettings(int argc, const char *const *argv, Settings *settings, std::string *helpOut);

// Reads a TOML configuration into `settings`; false with "FILE:LINE: KEY: why".
bool applyConfigFile(const std::string &path, Settings *settings, std::string *error);

// The command's --help text.
std::string helpText();

}  // namespace recorder
