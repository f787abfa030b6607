// The recording loop: lines to samples, samples to library calls.
#include "recording.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include "png_output.h"
#include "stripchart.h"

namespace recorder {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A field as it is quoted in a message: short, and nothing that could steer a terminal.
std::string quoted(std::string_view field) {
    std::string out = "'";
    for (char c : field.substr(0, 24)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (field.size() > 24) out += "...";
    return out + "'";
}

// Names from the input reach messages and the paper: no control characters.
std::string printable(std::string_view text) {
    std::string out(text.substr(0, 64));
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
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

}  // namespace

const char *problemText(Problem p) {
    switch (p) {
        case Problem::kNotNumber:
            return "not a number";
        case Problem::kNotFinite:
            return "NaN or infinity";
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

    static void tap(void *user, const uint8_t *bytes, size_t count) {
        auto *t = static_cast<TapState *>(user);
        std::lock_guard<std::mutex> hold(t->lock);
        t->bytes += count;
        if (t->png) t->png->feed(bytes, count);
    }
};

Recorder::Recorder(const Settings &settings, FILE *err)
    : s_(settings), problems_(err), clockStart_(std::chrono::steady_clock::now()) {
    wallStart_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (s_.maxGap < 0) s_.maxGap = 10.0 / s_.speed;
}

Recorder::~Recorder() { finish(); }

double Recorder::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart_).count();
}

bool Recorder::line(std::string_view text, long number) {
    ++summary_.lines;
    // A byte order mark some programs put before the first line.
    if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    text = trimmed(text);
    if (text.empty()) return true;
    if (text.front() == '#') {
        annotate(trimmed(text.substr(1)));
        return true;
    }
    if (!headerDone_) return firstLine(text, number);
    splitFields(text, separator_, &fields_);
    if (fields_.size() != expectedFields_) {
        const bool missing = fields_.size() < expectedFields_;
        problems_.report(
            number, missing ? Problem::kMissingField : Problem::kExtraField,
            std::to_string(fields_.size()) + " fields, " + std::to_string(expectedFields_) + " expected");
    }
    double t = 0;
    if (!sampleTime(fields_, number, &t)) {
        ++summary_.skipped;
        return true;
    }
    if (!open_ && !open(t)) return false;
    if (s_.duration > 0 && t - startTime_ > s_.duration * (1 + 1e-12)) return false;
    advanceTo(t);
    post(fields_, number, t);
    SC_Update();
    ++summary_.samples;
    return true;
}

void Recorder::tooLong(long number) {
    ++summary_.lines;
    ++summary_.skipped;
    if (headerDone_ && s_.timeSource == TimeSource::kRate) ++rateIndex_;
    problems_.report(number, Problem::kTooLong, "");
}

bool Recorder::idle() {
    const bool clock = s_.timeSource == TimeSource::kClock || s_.timeSource == TimeSource::kAuto;
    if (!open_ || closed_ || !clock) return true;
    const double t = now();
    if (s_.duration > 0 && t - startTime_ > s_.duration) {
        advanceTo(startTime_ + s_.duration);
        SC_Update();
        return false;
    }
    advanceTo(t);
    SC_Update();
    return true;
}

// The first line that is not a comment: the header, or the first sample.
bool Recorder::firstLine(std::string_view text, long number) {
    separator_ = s_.separator ? s_.separator : detectSeparator(text);
    splitFields(text, separator_, &fields_);
    const size_t timeField =
        s_.timeSource == TimeSource::kColumn ? static_cast<size_t>(s_.timeColumn - 1) : SIZE_MAX;
    const size_t textField = s_.textColumn ? static_cast<size_t>(s_.textColumn - 1) : SIZE_MAX;
    bool header = false;
    for (size_t i = 0; i < fields_.size(); ++i) {
        double v = 0;
        if (i != timeField && i != textField && !fields_[i].empty() &&
            parseNumber(fields_[i], &v) == NumberStatus::kNotNumber)
            header = true;
    }
    expectedFields_ = fields_.size();
    names_.clear();
    for (size_t i = 0; i < fields_.size(); ++i)
        names_.push_back(header && !fields_[i].empty() ? printable(fields_[i]) : std::to_string(i + 1));
    headerDone_ = true;

    // The channels: the ones asked for, else every column but time and text.
    std::vector<std::string> original = names_;
    const auto indexOf = [&](const std::string &name) -> size_t {
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name || original[i] == name || std::to_string(i + 1) == name) return i;
        return SIZE_MAX;
    };
    std::string all;
    for (const std::string &n : names_) all += (all.empty() ? "" : ", ") + n;
    for (const ChannelSettings &c : s_.channels) {
        if (c.column.empty()) continue;
        const size_t i = indexOf(c.column);
        if (i == SIZE_MAX) {
            error_ = "channel " + c.name + ": no column '" + c.column + "' in " +
                     (all.empty() ? "the input" : all);
            return false;
        }
        names_[i] = c.name;
    }
    std::vector<size_t> shown;
    if (!s_.columns.empty()) {
        for (const std::string &name : s_.columns) {
            const size_t i = indexOf(name);
            if (i == SIZE_MAX || i == timeField || i == textField) {
                error_ = "--columns: no channel '" + name + "' in the input; it has " + all;
                return false;
            }
            shown.push_back(i);
        }
    } else {
        for (size_t i = 0; i < names_.size(); ++i)
            if (i != timeField && i != textField) shown.push_back(i);
    }
    if (timeField != SIZE_MAX && timeField >= names_.size()) {
        error_ = "--time-column: column " + std::to_string(s_.timeColumn) + ", but the lines have " +
                 std::to_string(names_.size()) + " fields";
        return false;
    }
    if (shown.empty()) {
        error_ = "no channels to chart in " + (all.empty() ? std::string("the input") : all);
        return false;
    }
    for (const ChannelSettings &c : s_.channels) {
        const bool used = std::any_of(shown.begin(), shown.end(), [&](size_t i) {
            return names_[i] == c.name || original[i] == c.name || std::to_string(i + 1) == c.name;
        });
        if (!used) {
            error_ = "no channel '" + c.name + "' to chart; the channels are " + all;
            return false;
        }
    }
    channels_.clear();
    for (size_t i : shown) {
        Channel ch{ChannelPlan{}, AutoRange(s_.divisions)};
        ch.plan.name = names_[i];
        ch.plan.field = i;
        const ChannelSettings *c = s_.channel(names_[i]);
        if (!c) c = s_.channel(original[i]);
        if (!c) c = s_.channel(std::to_string(i + 1));
        if (c) ch.plan.settings = *c;
        channels_.push_back(std::move(ch));
    }
    if (header) return true;
    // No header: this line is the first sample.
    --summary_.lines;
    return line(text, number);
}

bool Recorder::sampleTime(const std::vector<std::string_view> &fields, long number, double *t) {
    switch (s_.timeSource) {
        case TimeSource::kRate:
            *t = static_cast<double>(rateIndex_++) / s_.rate;
            return true;
        case TimeSource::kAuto:
        case TimeSource::kClock:
            *t = now();
            return true;
        case TimeSource::kColumn:
            break;
    }
    const size_t i = static_cast<size_t>(s_.timeColumn - 1);
    double raw = 0;
    StampKind kind = StampKind::kSeconds;
    int zone = 0;
    if (i >= fields.size() || !parseStamp(fields[i], &raw, &kind, &zone)) {
        problems_.report(number, Problem::kBadStamp, i < fields.size() ? quoted(fields[i]) : "none");
        return false;
    }
    if (haveStamp_ && kind != stampKind_) {
        problems_.report(number, Problem::kBadStamp, quoted(fields[i]) + " is not like the first stamp");
        return false;
    }
    if (kind == StampKind::kTimeOfDay && haveStamp_ && raw + dayOffset_ < lastRawStamp_ - 43200)
        dayOffset_ += 86400;
    const double stamp = raw + dayOffset_;
    if (haveStamp_ && stamp < lastTime_) {
        problems_.report(number, Problem::kBackward, quoted(fields[i]));
        return false;
    }
    if (!haveStamp_) {
        axis_.shift = zone;
        stampKind_ = kind;
        haveStamp_ = true;
    }
    lastRawStamp_ = stamp;
    *t = stamp;
    return true;
}

bool Recorder::open(double firstTime) {
    const TimeSource source = s_.timeSource;
    const bool stamped = source == TimeSource::kColumn && stampKind_ != StampKind::kSeconds;
    axis_.wall = s_.timeLabels == TimeLabels::kWall ||
                 (s_.timeLabels == TimeLabels::kAuto &&
                  (source == TimeSource::kClock || source == TimeSource::kAuto || stamped));
    axis_.tick = s_.timeTick > 0 ? s_.timeTick : chooseTick(s_.speed);
    axis_.format = s_.timeFormat;
    axis_.elapsedFrom = firstTime;
    if (source != TimeSource::kColumn) {
        // Rate and arrival times count from now on this machine's clock.
        axis_.local = true;
        axis_.shift = wallStart_;
    } else {
        axis_.local = stampKind_ == StampKind::kSeconds;
        if (axis_.local) axis_.shift = 0;
    }
    axis_.origin = firstTime;
    if (axis_.wall) {
        // Ticks on round clock times: the chart begins at the tick before the first sample.
        double zone = 0;
        if (axis_.local) {
            const time_t whole = static_cast<time_t>(std::floor(firstTime + axis_.shift));
            tm parts{};
            localtime_r(&whole, &parts);
            zone = static_cast<double>(parts.tm_gmtoff);
        }
        const double written = firstTime + axis_.shift + zone;
        axis_.origin = std::floor(written / axis_.tick) * axis_.tick - axis_.shift - zone;
    }

    std::vector<ChannelPlan> plans;
    for (Channel &c : channels_) {
        if (c.plan.settings.fixedRange) {
            c.plan.min = c.plan.settings.min;
            c.plan.max = c.plan.settings.max;
        } else if (!c.plan.settings.event) {
            double v = 0;
            const bool good =
                c.plan.field < fields_.size() && parseNumber(fields_[c.plan.field], &v) == NumberStatus::kOk;
            c.range.start(good ? v : 0.0);
            c.started = good;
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
    SC_SetOutputTap(0, &TapState::tap, tap_.get());
    if (!openChart(s_, &plans, axis_, &chart_, &error_)) {
        SC_SetOutputTap(0, nullptr, nullptr);
        tap_.reset();
        return false;
    }
    for (size_t i = 0; i < channels_.size(); ++i) channels_[i].plan = plans[i];
    open_ = true;
    summary_.opened = true;
    startTime_ = firstTime;
    lastTime_ = axis_.origin;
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

void Recorder::post(const std::vector<std::string_view> &fields, long number, double t) {
    int16_t st = SC_OK;
    for (Channel &c : channels_) {
        if (c.plan.field >= fields.size()) {
            ++summary_.fieldsLeftOut;
            continue;
        }
        double v = 0;
        const NumberStatus n = parseNumber(fields[c.plan.field], &v);
        if (n != NumberStatus::kOk) {
            ++summary_.fieldsLeftOut;
            if (n != NumberStatus::kEmpty)
                problems_.report(number,
                                 n == NumberStatus::kNotFinite ? Problem::kNotFinite : Problem::kNotNumber,
                                 c.plan.name + " " + quoted(fields[c.plan.field]));
            continue;
        }
        if (c.plan.event) {
            const bool on =
                c.plan.settings.eventBelow ? v < c.plan.settings.threshold : v > c.plan.settings.threshold;
            SC_Event(c.plan.event, on ? 1 : 0, &st);
        } else {
            if (!c.plan.settings.fixedRange) {
                if (!c.started) {
                    c.range.start(v);
                    c.started = true;
                    SC_SetTraceRange(c.plan.trace, c.range.min(), c.range.max(), &st);
                } else if (c.range.add(v)) {
                    SC_SetTraceRange(c.plan.trace, c.range.min(), c.range.max(), &st);
                    ++summary_.rangeChanges;
                }
            }
            SC_Trace(c.plan.trace, v, &st);
        }
        alarm(c, v, t);
    }
    if (s_.textColumn && static_cast<size_t>(s_.textColumn - 1) < fields.size()) {
        const std::string_view text = fields[static_cast<size_t>(s_.textColumn - 1)];
        if (!text.empty()) annotate(text);
    }
}

void Recorder::alarm(Channel &c, double v, double t) {
    const ChannelSettings &cs = c.plan.settings;
    if (!cs.alarmAbove && !cs.alarmBelow) return;
    // Re-armed only once the value is back by a fiftieth of the range, so noise
    // at the limit marks one crossing, not many.
    const double span = c.plan.trace ? c.range.max() - c.range.min() : 0;
    const double band = cs.fixedRange ? (cs.max - cs.min) / 50 : span / 50;
    const auto mark = [&](const char *op, double limit) {
        annotate(c.plan.name + " " + op + " " + numberText(limit) + " at " + axis_.label(t, true));
        ++summary_.alarms;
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

void Recorder::annotate(std::string_view text) {
    if (text.empty()) return;
    std::string copy(text.substr(0, kMaxAnnotation));
    for (char &ch : copy)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    if (!open_) {
        if (pending_.size() < kMaxPending) pending_.push_back(std::move(copy));
        return;
    }
    if (closed_) return;
    write(copy);
}

void Recorder::write(const std::string &text) {
    // The first lane free at this time, else the one that frees first.
    const double t = lastTime_;
    const int lane = laneFree_[0] <= t ? 0 : laneFree_[1] <= t ? 1 : laneFree_[1] < laneFree_[0] ? 1 : 0;
    laneFree_[lane] = t + (static_cast<double>(text.size()) + 1) * annotationCharLength() / s_.speed;
    int16_t st = SC_OK;
    SC_Text(chart_.annotations[lane], text.c_str(), &st);
    ++summary_.annotations;
}

void Recorder::finish() {
    if (closed_) return;
    closed_ = true;
    problems_.flush();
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
    tap_.reset();
}

}  // namespace recorder
