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

#if STRIPCHART_LIVE
#include "live_view.h"
#endif

namespace {

// 1 once a signal has ended the chart, 2 once one has abandoned what the
// printer has not taken: the next signal, or the first once the input has
// ended by itself and the chart waits only for the printer.
volatile std::sig_atomic_t stopRequested = 0;
// Raised by main() once the held lines have been charted; from then on a single signal is enough
// to give up on the printer, as no input is left to stop.
volatile std::sig_atomic_t closing = 0;

// Runs as the handler of SIGINT, SIGTERM and, unless it was ignored, SIGHUP, so it may interrupt
// any statement: whatever is added here must be async-signal-safe.
void requestStop(int) {
    if (stopRequested > 0 || closing) {
        SC_AbandonPrinter(0);
        stopRequested = 2;
    } else {
        stopRequested = 1;
    }
}

// The process's exit codes. main() raises its code with std::max for side outputs that failed, so
// a larger value must stay the one that matters more.
enum Exit { kComplete = 0, kUsage = 1, kInput = 2, kPrinter = 3 };

// Needs rec.finish() to have run, which sets the chart's length, the bytes sent and the PNG names.
// Problems are listed in enum order, so two bad numbers and one short line read "(2 not a number,
// 1 missing field)".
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

// --fit: the file is read once for the time its samples span, and the speed
// set so that the span takes the length asked for; then it is read again.
bool fitSpeed(recorder::Settings *settings, std::unique_ptr<recorder::LineSource> *source, std::string *error) {
    // The measuring pass needs an end to reach and the same lines again afterwards; a live source
    // promises neither.
    if ((*source)->live()) {
        *error = "--fit: " + (*source)->name() + " is not a file that can be read to its end";
        return false;
    }
    // The second pass meets the same bad lines and reports them, so this one's messages are thrown
    // away. If /dev/null cannot be opened they go to stderr and appear twice.
    FILE *quiet = std::fopen("/dev/null", "w");
    recorder::Recorder measure(*settings, quiet ? quiet : stderr, true);
    measure.setInput(false, (*source)->name());
    long number = 0;
    // A signal ends the measuring early and leaves stopRequested set, so main()'s own loop then
    // reads no line.
    for (bool going = true; going && !stopRequested;) {
        std::string_view line;
        switch ((*source)->next(&line)) {
            case recorder::LineSource::Status::kLine:
                going = measure.line(line, ++number);
                break;
            case recorder::LineSource::Status::kTooLong:
                measure.tooLong(++number);
                break;
            case recorder::LineSource::Status::kError:
                *error = (*source)->error();
                going = false;
                break;
            // kEnd comes here, and so does kIdle: a pause is taken for the end of the input.
            default:
                going = false;
                break;
        }
    }
    // A short input may still be held for its keys, and finish() records it, so the summary is
    // read only after this. It also writes the last messages to the quiet stream, which must still
    // be open; the destructor's own finish() then returns at once.
    measure.finish();
    if (quiet) std::fclose(quiet);
    // In the loop only kError fills this string, so the caller must pass it in empty.
    if (!error->empty()) return false;
    if (measure.failed()) {
        *error = measure.error();
        return false;
    }
    const recorder::Summary &m = measure.summary();
    const double span = m.lastTime - m.firstTime;
    if (!m.ownTimes) {
        *error = "--fit: the samples need times of their own (--rate or --time-column)";
        return false;
    }
    // Written as !(span > 0) so that a NaN is refused too; past this point the division by span is
    // sound.
    if (m.samples < 2 || !(span > 0)) {
        *error = "--fit: the samples of " + (*source)->name() + " span no time";
        return false;
    }
    // Inches per second: 10 in for a span of 3600 s gives 0.00278 in/s, which the message below
    // shows as 240 in/d.
    const double speed = settings->fit / span;
    if (speed > 100) {
        *error = "--fit: " + std::to_string(settings->fit) + " in for " + std::to_string(span) +
                 " s would move the paper faster than 100 in/s";
        return false;
    }
    // The recorder copies the settings and derives its default longest gap from the speed, so
    // main() must build it after this.
    settings->speed = speed;
    char text[160];
    std::snprintf(text, sizeof text, "stripchart: --fit: %.4g s of samples on %.2f in of paper, at %.4g in/d\n",
                  span, settings->fit, speed * 86400);
    std::fputs(text, stderr);
    *source = recorder::LineSource::open(*settings, error);
    // The old source is gone by now, and its stop flag with it: the caller has to call stopOn() on
    // the new one. On failure the pointer is null and the error is set.
    return *source != nullptr;
}

}  // namespace

// The order matters: the handlers are installed before anything can wait, the printer is tested
// before the input is opened, and both output names are compared with the input before either is
// written. From endOfInput() on, failures are mostly gathered in code rather than returned at
// once, so that the summary is still printed.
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
    // With the signal ignored, writing to a closed pipe fails with EPIPE instead of killing the
    // process in the middle of a chart.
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
    // Has to come before rec.openSave(), which opens that name for writing.
    if (source->reads(settings.save)) {
        std::fprintf(stderr, "stripchart: --save: %s is the input file\n", settings.save.c_str());
        return kUsage;
    }
    // Set before fitSpeed(), whose pass over the file must be open to interruption as well.
    source->stopOn(&stopRequested);
    if (settings.fit > 0) {
        if (!fitSpeed(&settings, &source, &error)) {
            std::fprintf(stderr, "stripchart: %s\n", error.c_str());
            // Refusals that begin with "--fit" concern the option and exit as usage errors;
            // messages from the source or the recorder count as input errors.
            return error.rfind("--fit", 0) == 0 ? kUsage : kInput;
        }
        source->stopOn(&stopRequested);
    }

    int code = kComplete;
    recorder::Recorder rec(settings, stderr);
    rec.setInput(source->live(), source->name());
    // Opened here, not at the first sample, so that a name that cannot be written ends the run
    // before a line is read. Without --save this is true at once.
    if (!rec.openSave(&error)) {
        std::fprintf(stderr, "stripchart: --save: %s\n", error.c_str());
        return kInput;
    }
    recorder::PrinterWatch watch(stderr);
#if STRIPCHART_LIVE
    // The recorder keeps a bare pointer to the view. Declared after rec, the view is destroyed
    // first, which works because rec.finish() has run by then and the recorder's destructor has
    // nothing left to do.
    std::unique_ptr<live::LiveView> view;
    if (!settings.serve.empty()) {
        live::ServeOptions options;
        std::string why;
        if (!live::parseServeAddress(settings.serve, &options.host, &options.port, &why)) {
            std::fprintf(stderr, "stripchart: --serve: %s\nTry 'stripchart --help'.\n", why.c_str());
            return kUsage;
        }
        options.tiles.memoryBytes = static_cast<size_t>(settings.serveMemory);
        options.tiles.fileBytes = settings.serveDisk;
        view = live::LiveView::start(options, &why);
        if (!view) {
            std::fprintf(stderr, "stripchart: --serve: %s\n", why.c_str());
            return kUsage;
        }
        std::fprintf(stderr, "stripchart: live view at %s\n", view->url().c_str());
        rec.attachView(view.get());
    }
#else
    if (!settings.serve.empty()) {
        std::fprintf(stderr, "stripchart: --serve: this stripchart was built without the live view "
                             "(it needs cpp-httplib and nlohmann-json)\n");
        return kUsage;
    }
#endif
    long number = 0;
    bool going = true;
    // On a live source next() returns within its default quarter second, so the printer is looked
    // at and idle() moves the paper even while no line comes.
    while (going && !stopRequested) {
        watch.look();
        std::string_view line;
        switch (source->next(&line)) {
            case recorder::LineSource::Status::kLine:
                // False means that the duration is over or the recorder failed; rec.failed() tells
                // them apart after the loop. Lines too long are numbered too, so messages match
                // the input's line numbers.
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
                // Remembered, not returned: what was read before the error is still charted and
                // closed.
                code = kInput;
                going = false;
                break;
        }
    }
    // Charts what was still held, which may open the chart only now, so opened is tested after it.
    // The wait for the printer is announced before finish() closes the chart.
    rec.endOfInput();
    closing = 1;
    if (rec.summary().opened) watch.beforeClose(&stopRequested);
    rec.finish();
    if (rec.failed()) {
        std::fprintf(stderr, "stripchart: %s\n", rec.error().c_str());
        return kUsage;
    }
    printSummary(rec);
    // If code is already kInput, the read error has been printed and explains the empty chart.
    if (!rec.summary().opened && code == kComplete) {
        std::fprintf(stderr, "stripchart: nothing charted: %s\n", rec.nothingCharted().c_str());
        code = kInput;
    }
    if (!rec.saveError().empty()) {
        std::fprintf(stderr, "stripchart: --save: %s\n", rec.saveError().c_str());
        code = std::max(code, static_cast<int>(kInput));
    }
#if STRIPCHART_LIVE
    if (view && settings.linger && !stopRequested) {
        std::fprintf(stderr, "stripchart: the chart is complete; the live view stays at %s until Ctrl-C\n",
                     view->url().c_str());
        // Blocked until sigsuspend, so that a signal just before it is not missed.
        sigset_t stopSignals, before;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        // As closing is 1 here, the handler sets stopRequested to 2 at the first signal, which
        // ends this wait just as 1 would.
        sigprocmask(SIG_BLOCK, &stopSignals, &before);
        while (!stopRequested) sigsuspend(&before);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
#endif
    if (!rec.pngError().empty()) {
        std::fprintf(stderr, "stripchart: PNG pages: %s\n", rec.pngError().c_str());
        code = std::max(code, static_cast<int>(kInput));
    }
    // Asked last and assigned outright: a chart the printer did not take in full outranks the
    // other failures.
    if (rec.summary().opened && !SC_PrinterReady(0)) {
        std::fprintf(stderr, "stripchart: the printer did not take every byte of the chart: %s\n",
                     SC_PrinterError(0));
        code = kPrinter;
    }
    return code;
}
