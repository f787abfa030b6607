// The recording loop: input lines to samples, samples to library calls. Each
// sample moves the paper by its time since the last one, posts every channel
// and lets the library draw; bad lines are reported at a bounded rate, counted
// and skipped, and never stop the recording.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auto_range.h"
#include "fields.h"
#include "input_format.h"
#include "layout.h"
#include "sample_log.h"
#include "settings.h"
#include "stamps.h"

namespace live {
class LiveView;
class PrinterReader;
}  // namespace live

namespace recorder {

class PngSideOutput;

// Why a line or a field was left out.
enum class Problem {
    kNotNumber,
    kInfinite,
    kOutOfRange,
    kMissingField,
    kExtraField,
    kTooLong,
    kBadStamp,
    kBackward,
    kNotJson,
    kCount
};

// Reports problems on standard error, a few a second at most, and counts them.
class ProblemReport {
public:
    explicit ProblemReport(FILE *err, int perSecond = 5) : err_(err), perSecond_(perSecond) {}
    void report(long line, Problem problem, const std::string &detail);
    // Tells how many reports were held back, if any.
    void flush();
    long long count(Problem p) const { return counts_[static_cast<int>(p)]; }
    FILE *stream() const { return err_; }

private:
    FILE *err_;
    int perSecond_;
    std::chrono::steady_clock::time_point windowStart_{};
    int inWindow_ = 0;
    long long heldBack_ = 0;
    long long counts_[static_cast<int>(Problem::kCount)] = {};
};

const char *problemText(Problem p);

struct Summary {
    long long lines = 0;    // lines read, comments and header included
    long long samples = 0;  // lines charted
    long long skipped = 0;  // lines left out whole
    long long dataLines = 0;  // lines of data, charted or not
    double firstTime = 0, lastTime = 0;  // source times of the first and last sample
    bool ownTimes = false;               // the times came from the input, not from its arrival
    long long fieldsLeftOut = 0;
    long long annotations = 0;
    long long alarms = 0;
    long long rangeChanges = 0;
    double chartSeconds = 0;
    double chartInches = 0;
    uint64_t bytesSent = 0;
    bool opened = false;
};

class Recorder {
public:
    // With `measureOnly` the input is read and timed but nothing is charted:
    // the summary then tells the time the samples span.
    Recorder(const Settings &settings, FILE *err, bool measureOnly = false);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // One input line (without its end), numbered from 1. False when the
    // recording has to end: its duration is reached, or it cannot go on (see failed()).
    bool line(std::string_view text, long number);
    // A line too long to read was dropped.
    void tooLong(long number);
    // Nothing came for a while: with arrival times the paper moves on anyway.
    // False once the duration is reached.
    bool idle();
    // Charts the lines still held back to learn the channels and the first ranges from.
    void endOfInput();
    // Charts what is still held back, then closes the chart (last band, reset,
    // form feed), the PNG pages and the saved samples.
    void finish();
    // Whether the input arrives over time (a pipe, a device, a growing file), and its name.
    void setInput(bool live, const std::string &name) {
        live_ = live;
        inputName_ = name;
    }
    // Creates the --save file before any input is read; false with the reason.
    bool openSave(std::string *error);
    // Why nothing was charted, for a recording with no samples.
    std::string nothingCharted() const;
    // The live view that shows the chart and the recording's state; before the first line.
    void attachView(live::LiveView *view);

    // A configuration the input shows to be wrong (exit 1), with its message.
    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }
    // PNG pages could not be written.
    const std::string &pngError() const { return pngError_; }
    // The saved samples could not be written.
    const std::string &saveError() const { return saveError_; }
    const Summary &summary() const { return summary_; }
    const ProblemReport &problems() const { return problems_; }
    const std::vector<std::string> &pngFiles() const { return pngFiles_; }

private:
    struct Channel {
        ChannelPlan plan;
        AutoRange range;
        bool above = false, below = false;  // alarm states
        bool boolean = false;               // its values come as true and false
    };
    // A line held back until the format and the channels are known.
    struct Held {
        std::string text;
        long number;
        double arrival;
    };
    enum class Phase { kPreamble, kLearning, kRecording, kFailed };
    // A line of the automatic ranges' warm-up, held until the first ranges are chosen.
    struct WarmLine {
        std::string text;  // the line, or a comment's text
        long number;
        double t;  // the sample's time
        bool comment;
    };

    bool hold(std::string_view text, long number);
    bool begin();
    bool bindChannels();
    bool record(std::string_view text, long number, double arrival);
    // Charts the sample just parsed at time t: opens the chart for the first,
    // moves the paper, posts the channels, draws. False once the duration is
    // passed or the chart cannot open. `learned`: the automatic ranges have
    // its values already.
    bool chart(long number, double t, bool learned);
    // Opens the chart with the ranges of the warm-up and charts what it held.
    bool endWarmUp();
    // Past the duration, at `t`, for a chart that began at `start`.
    bool pastDuration(double t, double start) const;
    bool open(double firstTime);
    bool sampleTime(long number, double arrival, double *t);
    void post(long number, double t, bool learned);
    // Adds a value to channel i's automatic range; a change waits in
    // rangeChanged_. Inline, with AutoRange::add: it runs for every value.
    void learnRange(size_t i, double t, double v) {
        const bool begun = channels_[i].range.begun();
        if (channels_[i].range.add(t - skipped_, v)) rangeChanged(i, begun);
    }
    // Channel i's range changed (begun: it had one before): at once if it is the first, else after the sample.
    void rangeChanged(size_t i, bool begun);
    // Draws the sample on the old scales, then sets the new ranges from it.
    void applyRangeChanges();
    // Stops every trace at its last value: the next starts it again, unjoined.
    void liftPens();
    void alarm(Channel &c, double value, double t);
    void annotate(std::string_view text, bool saved = true);
    void write(const std::string &text);
    void advanceTo(double t);
    double now() const;
    // Tells the live view the summary, and the printer's state a few times a
    // second at most; asked at every sample, so the test is inline.
    void updateView(bool now) {
        if (view_) tellView(now);
    }
    void tellView(bool now);

    Settings s_;
    bool measure_;
    bool live_ = false;
    ProblemReport problems_;
    Summary summary_;
    std::string error_;
    std::string pngError_, saveError_;
    std::vector<std::string> pngFiles_;
    std::string inputName_ = "the input";

    Phase phase_ = Phase::kPreamble;
    std::vector<Held> held_;
    size_t heldBytes_ = 0;
    std::unique_ptr<InputFormat> format_;
    LineData data_;
    StampFormat stampFormat_;
    std::vector<std::string> unbound_;  // keys reported as not on the chart
    std::vector<Channel> channels_;
    bool warmUp_ = false;  // some channel has an automatic range
    std::vector<WarmLine> warm_;
    size_t warmSamples_ = 0;  // samples among them
    double warmStart_ = 0;
    std::vector<SC_Window *> postWindows_;
    // Every channel's trace, when all are traces without alarms; else empty.
    std::vector<SC_Window *> plainTraces_;
    std::vector<size_t> autoRanged_;    // of those, the channels whose ranges follow their values
    std::vector<double> last_;          // each trace's last value by channel, NaN after a gap
    std::vector<double> postValues_;
    std::vector<size_t> rangeChanged_;  // channels whose new range waits for the sample to be drawn
    std::vector<double> lifts_;              // a saved line of no values: the pens lifted
    std::vector<std::string> pending_;       // annotations before the chart opened
    double laneFree_[2] = {-1e300, -1e300};  // source time each annotation lane's last text ends

    TimeAxis axis_;
    Chart chart_;
    bool open_ = false;
    bool closed_ = false;
    double startTime_ = 0;  // source time of the first sample
    double lastTime_ = 0;   // source time the paper is at
    double skipped_ = 0;    // source seconds of long gaps left out of the paper
    double lastSample_ = 0;  // source time of the last sample charted
    bool lifted_ = false;    // the pens are up since it
    long long rateIndex_ = 0;
    bool haveStamp_ = false;
    StampKind stampKind_ = StampKind::kSeconds;
    double stampUnit_ = 1;
    double dayOffset_ = 0;  // times of day past midnight
    double lastRawStamp_ = 0;
    std::chrono::steady_clock::time_point clockStart_;
    double wallStart_ = 0;  // seconds since 1970 at the clock's start
    SampleLog log_;
    std::string stampText_;

    struct TapState;
    std::unique_ptr<TapState> tap_;

    live::LiveView *view_ = nullptr;
    std::unique_ptr<live::PrinterReader> printerReader_;
    std::chrono::steady_clock::time_point viewUpdated_{};
};

}  // namespace recorder
