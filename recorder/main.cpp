// stripchart: the command. Settings, the line source and the recording loop
// wired together, signals that end the chart cleanly, the summary and the exit code.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "line_source.h"
#include "printer_watch.h"
#include "recording.h"
#include "settings.h"
#include "stripchart.h"

namespace {

// Signals so far: the first ends the chart and waits for the printer, the
// next abandons what the printer has not taken.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    if (stopRequested > 0) SC_AbandonPrinter(0);
    stopRequested = stopRequested + 1;
}

enum Exit { kComplete = 0, kUsage = 1, kInput = 2, kPrinter = 3 };

void printSummary(const recorder::Recorder &rec) {
    const recorder::Summary &s = rec.summary();
    std::string why;
    for (int p = 0; p < static_cast<int>(recorder::Problem::kCount); ++p) {
        const long long n = rec.problems().count(static_cast<recorder::Problem>(p));
        if (n)
            why += (why.empty() ? "" : ", ") + std::to_string(n) + " " +
                   recorder::problemText(static_cast<recorder::Problem>(p));
    }
    std::fprintf(stderr, "stripchart: %lld samples, %lld lines skipped, %lld fields left out%s%s%s; ",
                 s.samples, s.skipped, s.fieldsLeftOut, why.empty() ? "" : " (", why.c_str(),
                 why.empty() ? "" : ")");
    if (s.opened)
        std::fprintf(stderr, "chart %.1f s, %.2f in (%.0f mm), %llu bytes sent", s.chartSeconds,
                     s.chartInches, s.chartInches * 25.4, static_cast<unsigned long long>(s.bytesSent));
    else
        std::fprintf(stderr, "no chart printed");
    if (s.alarms) std::fprintf(stderr, ", %lld alarms", s.alarms);
    std::fprintf(stderr, "\n");
    for (const std::string &f : rec.pngFiles()) std::fprintf(stderr, "stripchart: wrote %s\n", f.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    recorder::Settings settings;
    std::string help;
    const recorder::ParseResult parsed = recorder::parseSettings(argc, argv, &settings, &help);
    if (parsed.done) {
        std::fputs(help.c_str(), stdout);
        return kComplete;
    }
    if (parsed.exitCode) {
        std::fprintf(stderr, "stripchart: %s\nTry 'stripchart --help'.\n", parsed.message.c_str());
        return parsed.exitCode;
    }

    // No SA_RESTART: a signal ends a wait for input at once.
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    // A closed terminal or session, or a service manager's reload, ends the
    // chart as SIGTERM does; under nohup the hangup stays ignored.
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    // Before any input: a chart that cannot be printed is not worth hours of reading.
    if (!recorder::checkPrinter(settings, &error)) {
        std::fprintf(stderr, "stripchart: %s\n", error.c_str());
        return kPrinter;
    }
    std::unique_ptr<recorder::LineSource> source = recorder::LineSource::open(settings, &error);
    if (!source) {
        std::fprintf(stderr, "stripchart: %s\n", error.c_str());
        return kInput;
    }
    // The printer file is opened for writing from its start: were it the
    // input, the chart would destroy its data and then read itself back.
    if (source->reads(recorder::printerFile(settings))) {
        std::fprintf(stderr, "stripchart: %s\n", recorder::printerFileIsInput(settings).c_str());
        return kUsage;
    }
    source->stopOn(&stopRequested);
    if (settings.timeSource == recorder::TimeSource::kAuto && !source->live())
        std::fprintf(stderr,
                     "stripchart: %s is read at once and timed by arrival; give --rate or --time-column "
                     "for its own times\n",
                     source->name().c_str());

    int code = kComplete;
    recorder::Recorder rec(settings, stderr);
    recorder::PrinterWatch watch(stderr);
    long number = 0;
    bool going = true;
    while (going && !stopRequested) {
        watch.look();
        std::string_view line;
        switch (source->next(&line)) {
            case recorder::LineSource::Status::kLine:
                going = rec.line(line, ++number);
                break;
            case recorder::LineSource::Status::kTooLong:
                rec.tooLong(++number);
                break;
            case recorder::LineSource::Status::kIdle:
                going = rec.idle();
                break;
            case recorder::LineSource::Status::kEnd:
                going = false;
                break;
            case recorder::LineSource::Status::kError:
                std::fprintf(stderr, "stripchart: %s\n", source->error().c_str());
                code = kInput;
                going = false;
                break;
        }
    }
    if (rec.summary().opened) watch.beforeClose(&stopRequested);
    rec.finish();
    if (rec.failed()) {
        std::fprintf(stderr, "stripchart: %s\n", rec.error().c_str());
        return kUsage;
    }
    printSummary(rec);
    if (!rec.pngError().empty()) {
        std::fprintf(stderr, "stripchart: PNG pages: %s\n", rec.pngError().c_str());
        code = std::max(code, static_cast<int>(kInput));
    }
    if (rec.summary().opened && !SC_PrinterReady(0)) {
        std::fprintf(stderr, "stripchart: the printer did not take every byte of the chart: %s\n",
                     SC_PrinterError(0));
        code = kPrinter;
    }
    return code;
}
