// Settings to windows: opens the chart and stacks its strips across the paper
// (title, time axis, one trace or event strip per channel with its name, and
// the annotation strip), and labels the time axis.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings.h"
#include "stripchart.h"

namespace recorder {

// The time labels: the chart's time 0 is `origin` on the source's time scale.
struct TimeAxis {
    double origin = 0;
    double tick = 1;     // seconds between labelled ticks
    double phase = 0;    // seconds from the chart's start to the first of them
    bool wall = false;   // clock times, else time since `elapsedFrom`
    bool local = false;  // wall times in this machine's zone, else as the stamps were written
    double shift = 0;    // seconds added to a wall time written in another zone
    double elapsedFrom = 0;
    std::string format;  // strftime; empty: the built-in form
    // Gaps left out of the paper: from chart second `first` on, source time runs `second` seconds ahead.
    std::vector<std::pair<double, double>> skips;

    // The source time of chart second `seconds`.
    double sourceTime(double seconds) const;

    // The label of source time `t`; `precise` adds seconds to a coarse format.
    std::string label(double t, bool precise = false) const;
};

// The seconds between labelled ticks for about an inch of paper at `speed`
// inches per second: 1, 2, 5, 10, 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3,
// 6, 12 h, 1, 2, 7 days, 1, 2, 3, 6 months, 1, 2, 5, 10 years and on.
double chooseTick(double speed);

// One channel of the input on the chart.
struct ChannelPlan {
    std::string name;
    size_t field = 0;  // index among a line's fields
    ChannelSettings settings;
    SC_Window *trace = nullptr;
    SC_Window *event = nullptr;
    double min = -1, max = 1;  // the range at the start
};

// Where a strip lies across the paper, in inches from the high-column edge.
struct Strip {
    enum Kind { kTitle, kTime, kName, kTrace, kEvent, kAnnotations } kind;
    size_t channel = 0;  // for names, traces and events; the lane of annotations
    double offset = 0, height = 0;
    double label = 0;  // of traces: the height of their value labels
};

// The strips for these channels on this paper, from the edge inward; false
// with a message when they do not fit.
bool planStrips(const Settings &settings, const std::vector<ChannelPlan> &channels,
                std::vector<Strip> *strips, std::string *error);

// Heights of the texts, in inches: as on the inch, or more where the printer
// mode has too few dots across the paper for them to read.
struct TextHeights {
    double title, timeAxis, name, valueLabel, annotation;
};
TextHeights textHeights(const Settings &settings);

// Inches of paper a character of the annotation strip takes, at most.
double annotationCharLength(const Settings &settings);

struct Chart {
    SC_Window *title = nullptr;
    SC_Window *time = nullptr;
    SC_Window *annotations[2] = {};  // two lanes, so that texts close in time do not overprint
};

// Opens the chart on port 0 with the channels' windows; false with a message
// when the paper cannot hold them or the library refuses.
bool openChart(const Settings &settings, std::vector<ChannelPlan> *channels, const TimeAxis &axis,
               Chart *chart, std::string *error);

}  // namespace recorder
