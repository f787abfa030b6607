// The recording loop: lines to samples, samples to library calls.
#include "recording.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>

#include "calendar.h"
#include "format_parsers.h"
#include "png_output.h"
#include "stripchart.h"

#if STRIPCHART_LIVE
#include "live_view.h"
#include "printer_state.h"
#endif

namespace recorder {

namespace {

// A field as it is quoted in a message: short, and nothing that could steer a terminal.
std::string quoted(std::string_view field) {
    std::string out = "'";
    for (char c : field.substr(0, 24)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (field.size() > 24) out += "...";
    return out + "'";
}

// "3 d 4:05:06", "4:05:06" or "12.5 s".
std::string gapText(double seconds) {
    char text[64];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return text;
    }
    const long long whole = static_cast<long long>(seconds);
    const long long d = whole / 86400, h = whole / 3600 % 24, m = whole / 60 % 60, s = whole % 60;
    if (d)
        std::snprintf(text, sizeof text, "%lld d %lld:%02lld:%02lld", d, h, m, s);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    return text;
}

std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Annotations longer than this are cut: a line of text is at most a few feet of paper.
constexpr size_t kMaxAnnotation = 200;
constexpr size_t kMaxPending = 100;
// Lines the warm-up of automatic ranges holds at most: its samples and a hundred comments.
constexpr size_t kWarmUpLines = 200;

}  // namespace

const char *problemText(Problem p) {
    switch (p) {
        case Problem::kNotNumber:
            return "not a number";
        case Problem::kInfinite:
            return "infinite";
        case Problem::kOutOfRange:
            return "out of range";
        case Problem::kMissingField:
            return "missing field";
        case Problem::kExtraField:
            return "extra field";
        case Problem::kTooLong:
            return "longer than 1 MiB";
        case Problem::kBadStamp:
            return "bad time stamp";
        case Problem::kBackward:
            return "time stamp goes backward";
        case Problem::kNotJson:
            return "not a JSON object";
        case Problem::kCount:
            break;
    }
    return "";
}

void ProblemReport::report(long line, Problem problem, const std::string &detail) {
    ++counts_[static_cast<int>(problem)];
    const auto now = std::chrono::steady_clock::now();
    if (now - windowStart_ >= std::chrono::seconds(1)) {
        flush();
        windowStart_ = now;
        inWindow_ = 0;
    }
    if (inWindow_ >= perSecond_) {
        ++heldBack_;
        return;
    }
    ++inWindow_;
    std::fprintf(err_, "stripchart: line %ld: %s%s%s\n", line, problemText(problem),
                 detail.empty() ? "" : ": ", detail.c_str());
}

void ProblemReport::flush() {
    if (heldBack_) std::fprintf(err_, "stripchart: %lld more bad lines not shown\n", heldBack_);
    heldBack_ = 0;
}

struct Recorder::TapState {
    std::mutex lock;  // the tap may be called from the library's writer
    uint64_t bytes = 0;
    std::unique_ptr<PngSideOutput> png;
    live::LiveView *view = nullptr;

    static void tap(void *user, const uint8_t *bytes, size_t count) {
        auto *t = static_cast<TapState *>(user);
        std::lock_guard<std::mutex> hold(t->lock);
        t->bytes += count;
        if (t->png) t->png->feed(bytes, count);
#if STRIPCHART_LIVE
        if (t->view) t->view->feed(bytes, count);
#endif
    }
};

Recorder::Recorder(const Settings &settings, FILE *err, bool measureOnly)
    : s_(settings), measure_(measureOnly), problems_(err), clockStart_(std::chrono::steady_clock::now()) {
    wallStart_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (s_.maxGap < 0) s_.maxGap = 10.0 / s_.speed;
}

Recorder::~Recorder() { finish(); }

void Recorder::attachView(live::LiveView *view) {
#if STRIPCHART_LIVE
    view_ = view;
    std::string where = s_.output;
    if (where.empty()) {
        const char *env = std::getenv("SC_LPT1");
        where = env && *env ? env : "lpt1.prn";
    }
    const bool paperless = s_.output == kNoPrinter;
    printerReader_ = std::make_unique<live::PrinterReader>(0, paperless ? "" : where, paperless);
#else
    (void)view;
#endif
}

void Recorder::tellView(bool now) {
#if STRIPCHART_LIVE
    live::RecordingSummary r;
    r.samples = summary_.samples;
    r.skipped = summary_.skipped;
    r.fieldsLeftOut = summary_.fieldsLeftOut;
    r.alarms = summary_.alarms;
    r.chartSeconds = open_ ? lastTime_ - startTime_ : 0;
    r.bytesSent = tap_ ? tap_->bytes : summary_.bytesSent;
    view_->setSummary(r);
    // Reading the printer's state asks the system; the summary is only copied.
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - viewUpdated_ < std::chrono::milliseconds(250)) return;
    viewUpdated_ = t;
    if (open_) view_->setPrinter(printerReader_->read());
#else
    (void)now;
#endif
}

// Arrival times are seconds since 1970, as a saved recording writes them; the
// steady clock keeps them from jumping with the system's.
double Recorder::now() const {
    return wallStart_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart_).count();
}

bool Recorder::openSave(std::string *error) { return s_.save.empty() || log_.isOpen() || log_.open(s_.save, error); }

std::string Recorder::nothingCharted() const {
    if (summary_.lines == 0) return "the input is empty";
    if (!format_)
        return "no line of data among the " + std::to_string(summary_.lines) +
               " lines read (only headers, titles or comments)";
    if (summary_.dataLines == 0) return "no line of data after the header";
    return "all " + std::to_string(summary_.dataLines) + " lines of data were skipped";
}

bool Recorder::line(std::string_view text, long number) {
    ++summary_.lines;
    // A byte order mark some programs put before the first line.
    if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    text = trimmed(text);
    if (text.empty()) return true;
    if (phase_ == Phase::kFailed) return false;
    if (phase_ != Phase::kRecording) return hold(text, number);
    if (text.front() == '#') {
        if (format_->repeatsHeader(text)) return true;
        // Comments of the warm-up wait with its samples, as many as could wait for the chart.
        if (warm_.empty())
            annotate(trimmed(text.substr(1)));
        else if (warm_.size() < kWarmUpLines)
            warm_.push_back(WarmLine{std::string(trimmed(text.substr(1)).substr(0, kMaxAnnotation)), number, 0, true});
        return true;
    }
    // Only arrival times need the clock, and it costs more to read than a line to parse.
    const bool arrival = s_.timeSource == TimeSource::kClock || s_.timeSource == TimeSource::kAuto;
    return record(text, number, arrival ? now() : 0.0);
}

void Recorder::tooLong(long number) {
    ++summary_.lines;
    ++summary_.skipped;
    ++summary_.dataLines;
    if (phase_ == Phase::kRecording && s_.timeSource == TimeSource::kRate) ++rateIndex_;
    problems_.report(number, Problem::kTooLong, "");
}

bool Recorder::idle() {
    // The input paused: the channels seen so far are the ones it has.
    if (phase_ == Phase::kLearning && !begin()) return false;
    if (log_.isOpen()) log_.flush();
    const bool clock = s_.timeSource == TimeSource::kClock || s_.timeSource == TimeSource::kAuto;
    updateView(false);
    if (closed_ || !clock) return true;
    const double t = now();
    // A source that pauses ends the warm-up once no later sample could join
    // it, as a replay of its stamps ends it at the first that does not.
    if (!warm_.empty() && (warmUpDone(t - warmStart_, warmSamples_) || pastDuration(t, warmStart_)) &&
        !endWarmUp())
        return false;
    if (!open_) return true;
    // A source silent for longer than --max-gap: the traces stop at their last values.
    if (s_.maxGap > 0 && !lifted_ && t - lastSample_ > s_.maxGap) {
        liftPens();
        // Saved as a sample without values where the pens were lifted, so
        // that a replay lifts them there too.
        if (log_.isOpen()) {
            lifts_.assign(channels_.size(), std::numeric_limits<double>::quiet_NaN());
            log_.sample(exactDecimal(lastTime_), lifts_);
        }
    }
    if (s_.duration > 0 && t - startTime_ > s_.duration) {
        advanceTo(startTime_ + s_.duration);
        SC_Update();
        return false;
    }
    advanceTo(t);
    SC_Update();
    return true;
}

// Lines are held until the first data line shows the format, and for pairs
// and JSON until a few more have shown the keys.
bool Recorder::hold(std::string_view text, long number) {
    // Bounds on what is held, in lines and bytes: a flood of long lines
    // before the data holds a few megabytes at most.
    constexpr size_t kMaxHeld = 64, kMaxHeldBytes = size_t{4} << 20;
    const bool comment = text.front() == '#';
    held_.push_back(Held{std::string(text), number, now()});
    heldBytes_ += text.size();
    if (phase_ == Phase::kLearning) {
        if (!comment) format_->learn(text);
        return format_->settled() || held_.size() > kMaxHeld || heldBytes_ > kMaxHeldBytes ? begin() : true;
    }
    if (comment) return true;
    std::string_view above;
    for (size_t i = held_.size() - 1; i-- > 0 && above.empty();)
        if (held_[i].text.front() != '#') above = held_[i].text;
    const LineShape shape = lineShape(text, decimalOf(s_), above);
    InputFormatKind kind = s_.format;
    bool data = false;
    switch (kind) {
        case InputFormatKind::kAuto:
            data = shape != LineShape::kOther;
            kind = shape == LineShape::kJson    ? InputFormatKind::kJson
                   : shape == LineShape::kPairs ? InputFormatKind::kPairs
                                                : InputFormatKind::kDelimited;
            break;
        case InputFormatKind::kDelimited:
            data = shape == LineShape::kDelimited || shape == LineShape::kPairs;
            break;
        case InputFormatKind::kPairs:
            data = shape == LineShape::kPairs;
            break;
        case InputFormatKind::kJson:
            data = shape == LineShape::kJson;
            break;
    }
    if (!data) {
        // A banner or title far above the data: only the last lines can be its header.
        while (held_.size() > kMaxHeld || (heldBytes_ > kMaxHeldBytes && held_.size() > 1)) {
            if (held_.front().text.front() == '#') annotate(trimmed(std::string_view(held_.front().text).substr(1)));
            heldBytes_ -= held_.front().text.size();
            held_.erase(held_.begin());
        }
        return true;
    }
    format_ = makeFormat(kind, s_);
    std::vector<std::string_view> before;
    for (size_t i = 0; i + 1 < held_.size(); ++i) before.push_back(held_[i].text);
    const size_t header = format_->start(before, held_.back().text);
    // Comments above the data are annotations, unless one was the header.
    for (size_t i = 0; i < before.size(); ++i)
        if (i != header && before[i].front() == '#') annotate(trimmed(before[i].substr(1)));
    held_.erase(held_.begin(), held_.end() - 1);
    heldBytes_ = held_.back().text.size();
    phase_ = Phase::kLearning;
    return format_->settled() ? begin() : true;
}

// The channels are bound and the held lines recorded.
bool Recorder::begin() {
    if (!bindChannels()) {
        phase_ = Phase::kFailed;
        held_.clear();
        heldBytes_ = 0;
        return false;
    }
    phase_ = Phase::kRecording;
    std::vector<Held> held;
    held.swap(held_);
    heldBytes_ = 0;
    for (const Held &h : held) {
        if (h.text.front() == '#') {
            annotate(trimmed(std::string_view(h.text).substr(1)));
            continue;
        }
        if (!record(h.text, h.number, h.arrival)) return false;
    }
    return true;
}

// The channels: the ones asked for, else the [[channel]] tables', else every
// numeric field but time and text.
bool Recorder::bindChannels() {
    const std::vector<SourceField> &fields = format_->fields();
    const bool keyed = std::string_view(format_->name()) != "delimited";
    std::string all;
    for (const SourceField &f : fields)
        if (f.numeric || f.dated || !keyed) all += (all.empty() ? "" : ", ") + f.name;
    const auto numbered = [](const std::string &name) {
        return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
    };
    // A field by header name or key, or by column number.
    const auto indexOf = [&](const std::string &name) -> size_t {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name == name) return i;
        if (numbered(name) && !keyed) {
            const size_t column = std::stoul(name.substr(0, 6));
            if (column >= 1 && column <= fields.size()) return column - 1;
        }
        return SIZE_MAX;
    };
    const auto where = [&] { return all.empty() ? std::string("the input") : all; };

    size_t timeField = SIZE_MAX, textField = SIZE_MAX;
    if (s_.timeSource == TimeSource::kColumn) {
        if (keyed && numbered(s_.timeColumn)) {
            error_ = "--time-column: " + std::string(format_->name()) +
                     " lines have no column numbers; name the time field";
            return false;
        }
        // A number is the column first, also where a channel is named so (as
        // in a saved recording of lines without a header: time,1,2).
        if (numbered(s_.timeColumn) && !keyed) {
            const size_t column = std::stoul(s_.timeColumn.substr(0, 6));
            if (column >= 1 && column <= fields.size()) timeField = column - 1;
        }
        if (timeField == SIZE_MAX) timeField = indexOf(s_.timeColumn);
        if (timeField == SIZE_MAX && keyed) timeField = format_->addField(s_.timeColumn);
        if (timeField == SIZE_MAX) {
            error_ = numbered(s_.timeColumn) ? "--time-column: column " + s_.timeColumn + ", but the lines have " +
                                                   std::to_string(fields.size()) + " fields"
                                             : "--time-column: no field '" + s_.timeColumn + "' in " + where();
            return false;
        }
    }
    if (!s_.textColumn.empty()) {
        textField = indexOf(s_.textColumn);
        if (textField == SIZE_MAX && keyed) textField = format_->addField(s_.textColumn);
        if (textField == SIZE_MAX) {
            error_ = "--text-column: no field '" + s_.textColumn + "' in " + where();
            return false;
        }
    }
    if (s_.timeSource == TimeSource::kAuto) {
        // A column of dates or times of day times the samples, unless told otherwise.
        for (size_t i = 0; i < fields.size() && timeField == SIZE_MAX; ++i)
            if (fields[i].dated && i != textField) {
                timeField = i;
                s_.timeSource = TimeSource::kColumn;
                const bool withTime = i + 1 < fields.size() && fields[i + 1].timeOfDate && i + 1 != textField;
                if (!measure_)
                    std::fprintf(problems_.stream(),
                                 "stripchart: the samples are timed by their stamps in '%s'%s%s%s\n",
                                 fields[i].name.c_str(), withTime ? " and '" : "",
                                 withTime ? fields[i + 1].name.c_str() : "", withTime ? "'" : "");
            }
    }
    // A date's time of day in the next column is part of its stamp, not a channel.
    const size_t timePart = timeField != SIZE_MAX && timeField + 1 < fields.size() &&
                                    fields[timeField + 1].timeOfDate && timeField + 1 != textField
                                ? timeField + 1
                                : SIZE_MAX;

    // The chart's name of each field: a [[channel]] may rename one.
    std::vector<std::string> names;
    for (const SourceField &f : fields) names.push_back(f.name);
    for (const ChannelSettings &c : s_.channels) {
        if (c.column.empty()) continue;
        size_t i = indexOf(c.column);
        // A saved recording names its columns as the chart did.
        if (i == SIZE_MAX) i = indexOf(c.name);
        if (i == SIZE_MAX && keyed) i = format_->addField(c.column);
        if (i == SIZE_MAX) {
            error_ = "channel " + c.name + ": no column '" + c.column + "' in " + where();
            return false;
        }
        if (i < names.size()) names[i] = c.name;
    }
    const auto channelIndex = [&](const std::string &name) -> size_t {
        // Not the time or text column of the same name (a saved ping: time,time).
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name && i != timeField && i != timePart && i != textField) return i;
        const size_t i = indexOf(name);
        if (i == SIZE_MAX && keyed && !numbered(name)) {
            names.push_back(name);
            return format_->addField(name);
        }
        return i;
    };

    std::vector<std::string> wanted = s_.columns;
    const char *asked = "--columns";
    if (wanted.empty()) {
        for (const ChannelSettings &c : s_.channels)
            if (c.declared) wanted.push_back(c.name);
        asked = "[[channel]]";
    }
    std::vector<size_t> shown;
    if (!wanted.empty()) {
        for (const std::string &name : wanted) {
            const size_t i = channelIndex(name);
            if (i == SIZE_MAX || i == timeField || i == timePart || i == textField) {
                error_ = std::string(asked) + ": no channel '" + name + "' in the input; it has " + where();
                return false;
            }
            shown.push_back(i);
        }
    } else {
        // Columns that begin with text are left to --columns, and said so.
        std::string text;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i == timeField || i == timePart || i == textField) continue;
            if (fields[i].numeric)
                shown.push_back(i);
            else if (!keyed && !fields[i].trailing)
                text += (text.empty() ? "" : ", ") + fields[i].name;
        }
        if (!text.empty() && !shown.empty() && !measure_)
            std::fprintf(problems_.stream(),
                         "stripchart: not charted, as their first values are text: %s (--columns charts them)\n",
                         text.c_str());
        if (shown.empty())
            for (size_t i = 0; i < fields.size(); ++i)
                if (i != timeField && i != timePart && i != textField && !keyed && !fields[i].trailing)
                    shown.push_back(i);
    }
    if (shown.empty()) {
        error_ = "no channels to chart in " + where();
        return false;
    }
    for (const ChannelSettings &c : s_.channels) {
        // A table's channel may be left out by --columns; settings for no channel are a mistake.
        if (c.declared && !s_.columns.empty()) continue;
        const bool used = std::any_of(shown.begin(), shown.end(), [&](size_t i) {
            return names[i] == c.name || fields[i].name == c.name || std::to_string(i + 1) == c.name;
        });
        if (!used) {
            error_ = "no channel '" + c.name + "' to chart; the channels are " + where();
            return false;
        }
    }
    channels_.clear();
    for (size_t i : shown) {
        const SourceField &f = format_->fields()[i];
        Channel ch{ChannelPlan{}, AutoRange(s_.divisions, 1.0 / s_.speed)};
        ch.plan.name = names[i];
        ch.plan.field = i;
        const ChannelSettings *c = s_.channel(names[i]);
        if (!c) c = s_.channel(f.name);
        if (!c && !keyed) c = s_.channel(std::to_string(i + 1));
        if (c) ch.plan.settings = *c;
        // Booleans are on/off.
        ch.boolean = f.boolean;
        if (f.boolean) ch.plan.settings.event = true;
        if (!ch.plan.settings.fixedRange && !ch.plan.settings.event) warmUp_ = true;
        channels_.push_back(std::move(ch));
    }
    std::vector<size_t> slots;
    for (const Channel &c : channels_) slots.push_back(c.plan.field);
    format_->bind(slots, timeField, textField);
    data_.values.assign(channels_.size(), 0);
    last_.assign(channels_.size(), std::numeric_limits<double>::quiet_NaN());
    if (!s_.stampFormat.empty()) {
        std::string why;
        if (!stampFormat_.compile(s_.stampFormat, &why)) {
            error_ = "--stamp-format: " + why;
            return false;
        }
    }
    summary_.ownTimes = s_.timeSource == TimeSource::kRate || s_.timeSource == TimeSource::kColumn;
    if (s_.timeSource == TimeSource::kAuto && !live_ && !measure_)
        std::fprintf(problems_.stream(),
                     "stripchart: %s is read at once and timed by arrival; give --rate or --time-column "
                     "for its own times\n",
                     inputName_.c_str());
    return true;
}

bool Recorder::record(std::string_view text, long number, double arrival) {
    if (format_->parse(text, &data_) == InputFormat::Line::kSkip) return true;
    ++summary_.dataLines;
    if (data_.malformed) {
        ++summary_.skipped;
        problems_.report(number, Problem::kNotJson, quoted(text));
        return true;
    }
    if (data_.expected && data_.fields != data_.expected) {
        const bool missing = data_.fields < data_.expected;
        problems_.report(
            number, missing ? Problem::kMissingField : Problem::kExtraField,
            std::to_string(data_.fields) + " fields, " + std::to_string(data_.expected) + " expected");
    }
    if (!data_.unbound.empty() && unbound_.size() < 10 &&
        std::find(unbound_.begin(), unbound_.end(), data_.unbound) == unbound_.end()) {
        unbound_.emplace_back(data_.unbound);
        std::fprintf(problems_.stream(), "stripchart: line %ld: %s is not on the chart: its strips were chosen "
                                         "from the first lines (name it in --columns)\n",
                     number, quoted(data_.unbound).c_str());
    }
    double t = 0;
    if (!sampleTime(number, arrival, &t)) {
        ++summary_.skipped;
        return true;
    }
    if (measure_) {
        lastTime_ = t;
        if (!summary_.samples) summary_.firstTime = t;
        summary_.lastTime = t;
        ++summary_.samples;
        return true;
    }
    if (!open_ && warmUp_) {
        // Automatic ranges begin from the values of the warm-up, which are
        // held until it ends and then charted as they came.
        if (warm_.empty()) {
            warmStart_ = t;
            warmSamples_ = 0;
        }
        // A sample past the warm-up (or past the duration) ends it, and is
        // charted in the first ranges, not among the values that chose them.
        if (!warmUpTakes(t - warmStart_, warmSamples_) || pastDuration(t, warmStart_)) {
            if (!endWarmUp()) return false;
            format_->parse(text, &data_);  // the held lines were parsed again into it
            return chart(number, t, false);
        }
        warm_.push_back(WarmLine{std::string(text), number, t, false});
        ++warmSamples_;
        for (size_t i = 0; i < channels_.size(); ++i) {
            Channel &c = channels_[i];
            if (!c.plan.settings.fixedRange && !c.plan.settings.event) c.range.learn(t, data_.values[i]);
        }
        return warmUpDone(t - warmStart_, warmSamples_) ? endWarmUp() : true;
    }
    return chart(number, t, false);
}

bool Recorder::chart(long number, double t, bool learned) {
    if (!open_ && !open(t)) return false;
    // Past the duration, in the form the paper was stopped at it (a saved recording's last line).
    if (pastDuration(t, startTime_)) return false;
    advanceTo(t);
    if (log_.isOpen()) {
        // The stamp as it came, so that a replay reads the very same time.
        if (s_.timeSource == TimeSource::kColumn)
            stampText_.assign(data_.stamp);
        else
            stampText_ = exactDecimal(t);
        log_.sample(stampText_, data_.values);
    }
    post(number, t, learned);
    SC_Update();
    lastSample_ = t;
    lifted_ = false;
    if (!summary_.samples) summary_.firstTime = t;
    summary_.lastTime = t;
    ++summary_.samples;
    updateView(false);
    return true;
}

bool Recorder::pastDuration(double t, double start) const {
    return s_.duration > 0 && t > start + s_.duration && t - start > s_.duration * (1 + 1e-12);
}

bool Recorder::endWarmUp() {
    if (warm_.empty() || open_) return !failed();
    std::vector<WarmLine> held;
    held.swap(warm_);
    if (!open(held.front().t)) return false;
    for (const WarmLine &h : held) {
        if (h.comment) {
            annotate(h.text);
            continue;
        }
        // The line parsed again: its problems were told when it came.
        if (format_->parse(h.text, &data_) == InputFormat::Line::kSkip) continue;
        if (!chart(h.number, h.t, true)) return false;
    }
    return true;
}

bool Recorder::sampleTime(long number, double arrival, double *t) {
    switch (s_.timeSource) {
        case TimeSource::kRate:
            *t = static_cast<double>(rateIndex_++) / s_.rate;
            return true;
        case TimeSource::kAuto:
        case TimeSource::kClock:
            *t = arrival;
            return true;
        case TimeSource::kColumn:
            break;
    }
    const std::string_view field = data_.stamp;
    Stamp stamp;
    const bool good = stampFormat_.empty() ? parseStamp(field, &stamp) : stampFormat_.parse(field, &stamp);
    if (!good) {
        problems_.report(number, Problem::kBadStamp, field.empty() ? "none" : quoted(field));
        return false;
    }
    if (haveStamp_ && (stamp.kind != stampKind_ || stamp.unit != stampUnit_)) {
        problems_.report(number, Problem::kBadStamp, quoted(field) + " is not like the first stamp");
        return false;
    }
    const double raw = stamp.seconds;
    if (stamp.kind == StampKind::kTimeOfDay && haveStamp_ && raw + dayOffset_ < lastRawStamp_ - 43200)
        dayOffset_ += 86400;
    const double seconds = raw + dayOffset_;
    if (haveStamp_ && seconds < lastRawStamp_) {
        problems_.report(number, Problem::kBackward, quoted(field));
        return false;
    }
    if (!haveStamp_) {
        axis_.shift = stamp.zone;
        stampKind_ = stamp.kind;
        stampUnit_ = stamp.unit;
        haveStamp_ = true;
    }
    lastRawStamp_ = seconds;
    *t = seconds;
    return true;
}

bool Recorder::open(double firstTime) {
    const TimeSource source = s_.timeSource;
    const bool arrival = source == TimeSource::kClock || source == TimeSource::kAuto;
    const bool stamped = source == TimeSource::kColumn && stampKind_ != StampKind::kSeconds;
    axis_.wall = s_.timeLabels == TimeLabels::kWall || (s_.timeLabels == TimeLabels::kAuto && (arrival || stamped));
    axis_.tick = s_.timeTick > 0 ? s_.timeTick : chooseTick(s_.speed);
    axis_.format = s_.timeFormat;
    axis_.elapsedFrom = firstTime;
    if (source == TimeSource::kRate) {
        // Rate times count from now on this machine's clock.
        axis_.local = true;
        axis_.shift = wallStart_;
    } else {
        // Arrival and epoch times are this machine's; dates and times of day
        // are shown as they were written.
        axis_.local = arrival || stampKind_ == StampKind::kSeconds || stampKind_ == StampKind::kEpoch;
        if (axis_.local) axis_.shift = 0;
    }
    axis_.origin = firstTime;
    axis_.phase = 0;
    if (axis_.wall) {
        // The chart begins at the first sample, its ticks on the round clock times after it.
        double zone = 0;
        if (axis_.local) {
            const time_t whole = static_cast<time_t>(std::floor(firstTime + axis_.shift));
            tm parts{};
            localtime_r(&whole, &parts);
            zone = static_cast<double>(parts.tm_gmtoff);
        }
        const double written = firstTime + axis_.shift + zone;
        const double before = tickAtOrBefore(written, axis_.tick);
        if (before < written) axis_.phase = before + axis_.tick - written;
    }

    std::vector<ChannelPlan> plans;
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel &c = channels_[i];
        if (c.plan.settings.fixedRange) {
            c.plan.min = c.plan.settings.min;
            c.plan.max = c.plan.settings.max;
        } else if (!c.plan.settings.event) {
            c.range.begin();
            c.plan.min = c.range.min();
            c.plan.max = c.range.max();
        }
        plans.push_back(c.plan);
    }
    tap_ = std::make_unique<TapState>();
    if (!s_.png.empty()) {
        tap_->png = std::make_unique<PngSideOutput>(s_.png, s_.pins, s_.highRes, s_.width);
        if (!s_.input.empty() && s_.input != "-") tap_->png->protect(s_.input, "the input");
        if (const std::string printer = printerFile(s_); !printer.empty())
            tap_->png->protect(printer, "the printer output");
    }
#if STRIPCHART_LIVE
    if (view_) {
        tap_->view = view_;
        view_->beginChart(live::PaperFormat{s_.pins, s_.highRes, s_.width, 0}, s_.title);
        std::vector<live::ChannelInfo> shown;
        for (const Channel &c : channels_) shown.push_back({c.plan.name, c.plan.settings.units, c.plan.settings.event});
        view_->setChannels(std::move(shown));
    }
#endif
    SC_SetOutputTap(0, &TapState::tap, tap_.get());
    if (!openChart(s_, &plans, axis_, &chart_, &error_)) {
        SC_SetOutputTap(0, nullptr, nullptr);
        tap_.reset();
#if STRIPCHART_LIVE
        if (view_) view_->endChart();
#endif
        return false;
    }
    for (size_t i = 0; i < channels_.size(); ++i) channels_[i].plan = plans[i];
    // Channels that are all traces without alarms take each sample's values
    // as they come from the line, in one call.
    plainTraces_.clear();
    autoRanged_.clear();
    for (const Channel &c : channels_) {
        const ChannelSettings &cs = c.plan.settings;
        if (!c.plan.trace || c.plan.event || cs.alarmAbove || cs.alarmBelow) {
            plainTraces_.clear();
            autoRanged_.clear();
            break;
        }
        if (!cs.fixedRange) autoRanged_.push_back(plainTraces_.size());
        plainTraces_.push_back(c.plan.trace);
    }
    open_ = true;
    summary_.opened = true;
    startTime_ = firstTime;
    lastTime_ = axis_.origin;
    if (!s_.save.empty() && (log_.isOpen() || log_.open(s_.save, &saveError_))) {
        std::vector<std::string> names;
        std::vector<bool> words;
        for (const Channel &c : channels_) {
            names.push_back(c.plan.name);
            words.push_back(c.boolean);
        }
        log_.header(names, words);
    }
    for (const std::string &text : pending_) annotate(text);
    pending_.clear();
    return true;
}

void Recorder::advanceTo(double t) {
    if (t <= lastTime_) return;
    const double step = t - lastTime_;
    // A long gap between stamps (a logger that was off, or a stamp years out)
    // would run out paper, or hold the printer for hours: it is shortened to
    // an inch at most and marked, and the time labels after it stay true.
    if (s_.maxGap > 0 && step > s_.maxGap) {
        // The traces stop at their last values, before the paper moves on.
        liftPens();
        const double shown = std::min(s_.maxGap, 1.0 / s_.speed);
        // The labels still to come lie in the band being built: within two bands of the paper.
        const double rowsPerSecond = s_.speed * (s_.pins == 9 ? (s_.highRes ? 144 : 72) : 180);
        axis_.forgetBefore(lastTime_ - skipped_ - axis_.origin - 48 / rowsPerSecond);
        skipped_ += step - shown;
        SC_AdvanceTime(shown);
        axis_.skips.emplace_back(t - skipped_ - axis_.origin, skipped_);
        lastTime_ = t;
        write("gap of " + gapText(step));
        return;
    }
    SC_AdvanceTime(step);
    lastTime_ = t;
}

void Recorder::post(long number, double t, bool learned) {
    int16_t st = SC_OK;
    bool plain = !plainTraces_.empty() && data_.bad.empty();
#if STRIPCHART_LIVE
    plain = plain && !view_;  // the view is told every value
#endif
    if (plain) {
        const double *values = data_.values.data();
        const size_t n = plainTraces_.size();
        bool gap = false;
        for (size_t i = 0; i < n; ++i) gap |= std::isnan(values[i]);
        if (!gap) {
            std::memcpy(last_.data(), values, n * sizeof *values);
            rangeChanged_.clear();
            if (!learned)
                for (const size_t i : autoRanged_) learnRange(i, t, values[i]);
            SC_TraceValues(plainTraces_.data(), values, static_cast<int16_t>(n), &st);
            applyRangeChanges();
            if (!data_.text.empty()) annotate(data_.text);
            return;
        }
    }
    for (const BadField &b : data_.bad)
        problems_.report(number,
                         b.status == NumberStatus::kInfinite     ? Problem::kInfinite
                         : b.status == NumberStatus::kOutOfRange ? Problem::kOutOfRange
                                                                 : Problem::kNotNumber,
                         channels_[static_cast<size_t>(b.slot)].plan.name + " " + quoted(b.text));
    postWindows_.clear();
    postValues_.clear();
    rangeChanged_.clear();
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel &c = channels_[i];
        const double v = data_.values[i];
        if (std::isnan(v)) {
            // A missing value lifts the pen: a reader sees the data is missing.
            ++summary_.fieldsLeftOut;
            if (c.plan.trace) SC_TraceGap(c.plan.trace, &st);
            last_[i] = v;
            continue;
        }
        if (c.plan.event) {
            const bool on =
                c.plan.settings.eventBelow ? v < c.plan.settings.threshold : v > c.plan.settings.threshold;
            SC_Event(c.plan.event, on ? 1 : 0, &st);
#if STRIPCHART_LIVE
            if (view_) view_->setValue(i, on ? 1.0 : 0.0);
#endif
        } else {
            if (!c.plan.settings.fixedRange && !learned) learnRange(i, t, v);
            postWindows_.push_back(c.plan.trace);
            postValues_.push_back(v);
            last_[i] = v;
#if STRIPCHART_LIVE
            if (view_) view_->setValue(i, v);
#endif
        }
        alarm(c, v, t);
    }
    // The sample's traces in one call, in the order they were made.
    SC_TraceValues(postWindows_.data(), postValues_.data(), static_cast<int16_t>(postWindows_.size()), &st);
    applyRangeChanges();
    if (!data_.text.empty()) annotate(data_.text);
}

void Recorder::rangeChanged(size_t i, bool begun) {
    Channel &c = channels_[i];
    // The first range is the strip's from the start; a later one takes effect
    // at this sample, once the line to it is drawn on the old scale, so that
    // its mark and labels stand there.
    if (begun) {
        rangeChanged_.push_back(i);
        ++summary_.rangeChanges;
    } else {
        int16_t st = SC_OK;
        SC_SetTraceRange(c.plan.trace, c.range.min(), c.range.max(), &st);
    }
}

void Recorder::applyRangeChanges() {
    if (rangeChanged_.empty()) return;
    int16_t st = SC_OK;
    SC_Update();
    for (size_t i : rangeChanged_) {
        const Channel &c = channels_[i];
        SC_SetTraceRange(c.plan.trace, c.range.min(), c.range.max(), &st);
        // Posted again at the same row, the sample is the line's start on the
        // new scale; the line to it stays on the old one.
        SC_Trace(c.plan.trace, last_[i], &st);
    }
}

void Recorder::liftPens() {
    int16_t st = SC_OK;
    for (const Channel &c : channels_)
        if (c.plan.trace) SC_TraceGap(c.plan.trace, &st);
    lifted_ = true;
}

void Recorder::alarm(Channel &c, double v, double t) {
    const ChannelSettings &cs = c.plan.settings;
    if (!cs.alarmAbove && !cs.alarmBelow) return;
    // Re-armed only once the value is back by a fiftieth of the range, so noise
    // at the limit marks one crossing, not many.
    const double span = c.plan.trace ? c.range.max() - c.range.min() : 0;
    const double band = cs.fixedRange ? (cs.max - cs.min) / 50 : span / 50;
    const auto mark = [&](const char *op, double limit) {
        const std::string text = c.plan.name + " " + op + " " + numberText(limit) + " at " + axis_.label(t, true);
        annotate(text, false);
        ++summary_.alarms;
#if STRIPCHART_LIVE
        if (view_) view_->addAlarm(text);
#endif
    };
    if (cs.alarmAbove) {
        if (!c.above && v > *cs.alarmAbove) {
            c.above = true;
            mark(">", *cs.alarmAbove);
        } else if (c.above && v <= *cs.alarmAbove - band) {
            c.above = false;
        }
    }
    if (cs.alarmBelow) {
        if (!c.below && v < *cs.alarmBelow) {
            c.below = true;
            mark("<", *cs.alarmBelow);
        } else if (c.below && v >= *cs.alarmBelow + band) {
            c.below = false;
        }
    }
}

void Recorder::annotate(std::string_view text, bool saved) {
    if (text.empty()) return;
    std::string copy(text.substr(0, kMaxAnnotation));
    for (char &ch : copy)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    if (!open_) {
        if (pending_.size() < kMaxPending) pending_.push_back(std::move(copy));
        return;
    }
    if (closed_) return;
    // Alarm marks are made again from the saved values.
    if (saved && log_.isOpen()) log_.annotation(copy);
    write(copy);
}

void Recorder::write(const std::string &text) {
    // The first lane free at this time, else the one that frees first.
    const double t = lastTime_;
    const int lane = laneFree_[0] <= t ? 0 : laneFree_[1] <= t ? 1 : laneFree_[1] < laneFree_[0] ? 1 : 0;
    laneFree_[lane] = t + (static_cast<double>(text.size()) + 1) * annotationCharLength(s_) / s_.speed;
    int16_t st = SC_OK;
    SC_Text(chart_.annotations[lane], text.c_str(), &st);
    ++summary_.annotations;
}

void Recorder::endOfInput() {
    // Lines still held back are charted now that no more can come.
    if (phase_ == Phase::kLearning && !closed_) begin();
    if (!closed_) endWarmUp();
}

void Recorder::finish() {
    if (closed_) return;
    endOfInput();
    if (phase_ == Phase::kPreamble && !held_.empty()) {
        for (const Held &h : held_)
            if (h.text.front() == '#') annotate(trimmed(std::string_view(h.text).substr(1)));
        held_.clear();
        heldBytes_ = 0;
    }
    closed_ = true;
    problems_.flush();
    // The paper ran on after the last sample (arrival times, to an interrupt or
    // the duration): the pens still down hold their values to its end, and a
    // last line of that time with those values takes a replay as far.
    if (open_ && summary_.samples && lastTime_ > summary_.lastTime) {
        int16_t st = SC_OK;
        data_.values.assign(channels_.size(), std::numeric_limits<double>::quiet_NaN());
        for (size_t i = 0; i < channels_.size(); ++i) {
            const Channel &c = channels_[i];
            if (lifted_ || !c.plan.trace || std::isnan(last_[i])) continue;
            SC_Trace(c.plan.trace, last_[i], &st);
            data_.values[i] = last_[i];
        }
        SC_Update();
        if (log_.isOpen()) log_.sample(exactDecimal(lastTime_), data_.values);
    }
    if (log_.isOpen()) log_.close(&saveError_);
    if (!open_) return;
    SC_Close();
    SC_SetOutputTap(0, nullptr, nullptr);
    summary_.chartSeconds = lastTime_ - startTime_;
    summary_.chartInches = (lastTime_ - skipped_ - axis_.origin) * s_.speed;
    summary_.bytesSent = tap_->bytes;
    if (tap_->png) {
        if (!tap_->png->finish()) pngError_ = tap_->png->error();
        pngFiles_ = tap_->png->files();
    }
    updateView(true);
#if STRIPCHART_LIVE
    if (view_) view_->endChart();
#endif
    tap_.reset();
}

}  // namespace recorder
