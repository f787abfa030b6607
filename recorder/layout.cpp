// Settings to windows, and the time axis labels.
#include "layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>

#include "calendar.h"

namespace recorder {

namespace {

// The formatter has no user pointer: the axis of the one open chart.
const TimeAxis *currentAxis = nullptr;

const char *formatTick(SC_Window *, double seconds, int32_t) {
    static std::string text;
    if (!currentAxis) return nullptr;
    text = currentAxis->label(currentAxis->sourceTime(seconds));
    return text.c_str();
}

std::string lastLibraryMessage;

// The units are in the name already, as "Temperatur [°C]" or "Flow (l/min)".
bool namesUnits(const std::string &name, const std::string &units) {
    return name.find("[" + units + "]") != std::string::npos || name.find("(" + units + ")") != std::string::npos;
}

int16_t keepMessage(const char *message) {
    lastLibraryMessage = message;
    return 0;
}

// Strip sizes in inches.
constexpr double kMargin = 0.04;
constexpr double kEvent = 0.14;
constexpr double kGap = 0.04;
constexpr double kMinTrace = 0.25;
constexpr double kLeastValueLabel = 0.08;

double columnsPerInch(const Settings &s) { return s.pins == 9 ? (s.highRes ? 120 : 60) : (s.highRes ? 360 : 180); }

}  // namespace

TextHeights textHeights(const Settings &s) {
    // Below these many dots from top to bottom of a character cell (capitals
    // take two thirds of it) letters close up and colons merge with digits;
    // 24 pins give more than that at the sizes of the inch, 9 pins do not.
    const double dot = 1.0 / columnsPerInch(s);
    TextHeights h;
    h.title = std::max(0.16, 12 * dot);
    h.timeAxis = std::max(0.3, 2 * 13 * dot);  // its labels are half as high
    h.name = std::max(0.09, 11 * dot);
    h.valueLabel = std::max(kLeastValueLabel, 11 * dot);
    h.annotation = std::max(0.13, 12 * dot);
    return h;
}

// The font's widest advance is under two thirds of its height.
double annotationCharLength(const Settings &s) { return 0.7 * textHeights(s).annotation; }

double chooseTick(double speed) { return roundTick(1.0 / speed); }

double TimeAxis::sourceTime(double seconds) const {
    double ahead = 0;
    for (const auto &[from, shift] : skips)
        if (seconds >= from - 1e-9) ahead = shift;
    return origin + seconds + ahead;
}

std::string TimeAxis::label(double t, bool precise) const {
    char text[96];
    if (!wall) {
        double e = t - elapsedFrom;
        if (!format.empty()) {
            const time_t whole = static_cast<time_t>(std::floor(e));
            tm parts{};
            gmtime_r(&whole, &parts);
            if (std::strftime(text, sizeof text, format.c_str(), &parts) == 0) text[0] = '\0';
            return text;
        }
        const char *sign = e < 0 ? "-" : "";
        e = std::fabs(e);
        const bool tenths = tick < 1 || precise;
        const long long whole = static_cast<long long>(std::floor(e + (tenths ? 0.05 : 0.5)));
        const long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
        int n = h ? std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", sign, h, m, s)
                  : std::snprintf(text, sizeof text, "%s%lld:%02lld", sign, m, s);
        if (tenths && n > 0)
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%d",
                          static_cast<int>(std::floor((e - std::floor(e)) * 10 + 0.5)) % 10);
        return text;
    }
    const double shifted = t + shift;
    const time_t whole = static_cast<time_t>(std::floor((precise ? shifted : labelTime(shifted, tick)) + 1e-6));
    tm parts{};
    if (local)
        localtime_r(&whole, &parts);
    else
        gmtime_r(&whole, &parts);
    std::string f = format;
    if (f.empty() || precise) f = wallFormat(tick, precise);
    if (std::strftime(text, sizeof text, f.c_str(), &parts) == 0) text[0] = '\0';
    std::string out = text;
    if (tick < 1 && format.empty()) {
        std::snprintf(text, sizeof text, ".%d",
                      static_cast<int>(std::floor((shifted - std::floor(shifted)) * 10 + 1e-6)) % 10);
        out += text;
    }
    return out;
}

bool planStrips(const Settings &s, const std::vector<ChannelPlan> &channels, std::vector<Strip> *strips,
                std::string *error) {
    size_t traces = 0, events = 0;
    for (const ChannelPlan &c : channels) (c.settings.event ? events : traces)++;
    TextHeights h = textHeights(s);
    const double fixed = kMargin + (s.title.empty() ? 0 : h.title + kGap) + h.timeAxis + kGap +
                         static_cast<double>(events) * (h.name + kEvent + kGap) + 2 * h.annotation + kMargin;
    // Value labels stand at every division and may not run into each other:
    // where many strips share the paper they are made smaller, down to the
    // size of the 24-pin charts, rather than the chart refused.
    const double room = traces ? (s.width - fixed) / static_cast<double>(traces) - h.name - kGap : 0;
    const double fits = std::min(room / (1 + 1.25 * s.divisions), room - kMinTrace);
    h.valueLabel = std::max(std::min(h.valueLabel, fits), std::min(h.valueLabel, kLeastValueLabel));
    const double traceHeight = room - h.valueLabel;
    const double minTrace = std::max(kMinTrace, s.divisions * h.valueLabel * 1.25);
    if ((traces && traceHeight < minTrace - 1e-9) || (!traces && s.width < fixed)) {
        char width[32];
        std::snprintf(width, sizeof width, "%.2f", s.width);
        *error = std::to_string(traces) + " traces and " + std::to_string(events) +
                 " event strips do not fit across " + width +
                 " in of paper; use --columns or a wider --width";
        return false;
    }
    // The library refuses ticks and grid lines closer than a dot row.
    const double rowsPerInch = s.pins == 9 ? (s.highRes ? 144 : 72) : 180;
    const double tick = s.timeTick > 0 ? s.timeTick : chooseTick(s.speed);
    if (tick * s.speed * rowsPerInch < 1) {
        *error = "--time-tick: ticks less than a dot row apart at this paper speed";
        return false;
    }
    strips->clear();
    double at = kMargin;
    const auto add = [&](Strip::Kind kind, size_t channel, double height, double gapAfter) {
        strips->push_back(Strip{kind, channel, at, height});
        at += height + gapAfter;
    };
    if (!s.title.empty()) add(Strip::kTitle, 0, h.title, kGap);
    add(Strip::kTime, 0, h.timeAxis, kGap);
    for (size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].settings.event) {
            add(Strip::kName, i, h.name, 0);
            add(Strip::kEvent, i, kEvent, kGap);
        } else {
            // Value labels stand half above and half below the strip's edges.
            add(Strip::kName, i, h.name, h.valueLabel / 2);
            add(Strip::kTrace, i, traceHeight, h.valueLabel / 2 + kGap);
            strips->back().label = h.valueLabel;
        }
    }
    add(Strip::kAnnotations, 0, h.annotation, 0);
    add(Strip::kAnnotations, 1, h.annotation, 0);
    return true;
}

bool openChart(const Settings &s, std::vector<ChannelPlan> *channels, const TimeAxis &axis, Chart *chart,
               std::string *error) {
    std::vector<Strip> strips;
    if (!planStrips(s, *channels, &strips, error)) return false;
    // Paperless: the stream still flows, to the tap and PNG pages, and goes nowhere else.
    if (!s.output.empty()) setenv("SC_LPT1", printerDestination(s).c_str(), 1);
    lastLibraryMessage.clear();
    SC_SetErrorHandler(keepMessage);
    int16_t st = SC_OK;
    const auto failed = [&](const char *what) {
        if (st == SC_OK) return false;
        *error =
            std::string(what) + ": " + (lastLibraryMessage.empty() ? SC_ErrorText(st) : lastLibraryMessage);
        SC_Close();
        currentAxis = nullptr;
        return true;
    };
    SC_Init(0, static_cast<char>(s.pins), s.highRes ? 1 : 0, 1.0, s.width, s.speed, &st);
    if (st != SC_OK) {
        *error = "the chart cannot be set up: " + lastLibraryMessage;
        return false;
    }
    currentAxis = &axis;
    // A slow channel's line is drawn whole across the bands between two of
    // its samples: printing lags the data by an inch of paper or 10 s,
    // whichever is less; a channel slower than that holds its value.
    const double rowsPerInch = s.pins == 9 ? (s.highRes ? 144 : 72) : 180;
    const double bandRows = s.pins == 9 ? (s.highRes ? 16 : 8) : 24;
    const double behind = std::ceil(std::min(1.0, 10 * s.speed) * rowsPerInch / bandRows);
    SC_SetLookBehind(static_cast<int16_t>(std::clamp(behind, 1.0, 1024.0)), &st);
    if (failed("the look-behind")) return false;
    // Every text begun, the last time label and annotation among them, is printed whole.
    SC_SetWholeTextAtClose(1, &st);
    if (failed("the chart's end")) return false;
    // Value labels and channel names repeat every few inches of paper.
    const double labelEvery = 3.0 / s.speed;
    const double nameEvery = 6.0 / s.speed;
    SC_SetTimeGrids(axis.tick, &st);
    if (failed("--time-tick")) return false;
    SC_SetTimePhase(axis.phase, &st);
    if (failed("--time-tick")) return false;
    SC_SetHorizontalGrids(static_cast<int16_t>(s.divisions), &st);
    if (failed("--divisions")) return false;
    // Minor ticks at least three dot rows apart, where the paper allows.
    const double rowsPerTick = axis.tick * s.speed * rowsPerInch;
    int16_t minor = 1;
    for (int16_t d : {10, 5, 2})
        if (rowsPerTick / d >= 3) {
            minor = d;
            break;
        }

    for (const Strip &strip : strips) {
        ChannelPlan *c =
            strip.kind == Strip::kName || strip.kind == Strip::kTrace || strip.kind == Strip::kEvent
                ? &(*channels)[strip.channel]
                : nullptr;
        switch (strip.kind) {
            case Strip::kTitle:
                chart->title = SC_AddTitleWindow(strip.offset, strip.height, 8.0 / s.speed, &st);
                if (failed("--title")) return false;
                SC_Title(chart->title, s.title.c_str(), &st);
                break;
            case Strip::kTime:
                chart->time =
                    SC_AddTimeWindow(strip.offset, strip.height, 1, axis.tick, minor, formatTick, &st);
                if (failed("--time-tick")) return false;
                break;
            case Strip::kName: {
                std::string name = c->name;
                if (!c->settings.units.empty() && !namesUnits(name, c->settings.units))
                    name += " [" + c->settings.units + "]";
                SC_Window *caption = SC_AddTitleWindow(strip.offset, strip.height, nameEvery, &st);
                if (failed("channel names")) return false;
                SC_Title(caption, name.c_str(), &st);
                break;
            }
            case Strip::kEvent:
                c->event = SC_AddEventWindow(strip.offset, strip.height, SC_EVENT_BLOCK_BASELINE, 4, &st);
                if (failed("--event")) return false;
                break;
            case Strip::kTrace: {
                const std::string &format = !c->settings.format.empty() ? c->settings.format
                                            : !s.labelFormat.empty()    ? s.labelFormat
                                                                        : std::string("%g");
                SC_SetYLabels(strip.label, format.c_str(), labelEvery, &st);
                if (failed("--label-format")) return false;
                // The new scale is written at every range change, so no value reads on the old one.
                int16_t flags = SC_TRACE_BORDER | SC_TRACE_GRID | SC_TRACE_LABELS | SC_TRACE_RANGE_LABELS;
                if (c->settings.clip.value_or(s.clip)) flags |= SC_TRACE_CLIP;
                c->trace = SC_AddTraceWindow(strip.offset, strip.height, c->min, c->max, flags, &st);
                if (failed("channel range")) return false;
                // An alarm's limit along the strip: the reference of its crossing marks.
                for (const std::optional<double> &limit : {c->settings.alarmAbove, c->settings.alarmBelow})
                    if (limit) {
                        SC_AddTraceLevel(c->trace, *limit, &st);
                        if (failed("--alarm")) return false;
                    }
                break;
            }
            case Strip::kAnnotations:
                chart->annotations[strip.channel] = SC_AddTextWindow(strip.offset, strip.height, &st);
                if (failed("annotations")) return false;
                break;
        }
    }
    return true;
}

}  // namespace recorder
