// The extension behind `import stripchart`: the library's calls with Python
// exceptions in place of status codes, the time label callbacks, and record(),
// which posts whole arrays inside C++ with the interpreter lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pthread.h>

#include <signal.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chart_internal.h"
#include "stripchart.h"

#if STRIPCHART_LIVE
#include "live_view.h"
#include "printer_state.h"
#endif

namespace py = pybind11;

namespace {

// --- Errors -----------------------------------------------------------------

py::object *chartErrorType = nullptr;  // stripchart._errors.ChartError; lives as long as the process
std::string lastMessage;               // the error handler's text of the failing call

int16_t onLibraryError(const char *message) {
    lastMessage = message ? message : "";
    return 0;
}

[[noreturn]] void raiseChartError(const std::string &message, py::object status) {
    py::object error = (*chartErrorType)(message, status);
    PyErr_SetObject(chartErrorType->ptr(), error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raiseStateError(const std::string &message) { raiseChartError(message, py::none()); }

// A printer that is not ready or lost chart: the library's reason in the
// message, and as the error's `printer` attribute.
[[noreturn]] void raisePrinterError(const std::string &message, const std::string &why) {
    py::object error = (*chartErrorType)(why.empty() ? message + "." : message + ": " + why, py::none());
    error.attr("printer") = py::str(why);
    PyErr_SetObject(chartErrorType->ptr(), error.ptr());
    throw py::error_already_set();
}

// A Python exception raised inside a callback the library made; the library
// cannot carry it, so the call that ran the callback re-raises it.
std::unique_ptr<py::error_already_set> pendingError;

void keepPendingError() {
    if (!pendingError) pendingError = std::make_unique<py::error_already_set>();
    else PyErr_Clear();
}

// --- Ctrl-C while a close waits for the printer -------------------------------
// Python runs its signal handlers only between its own steps, and SC_Close may
// wait for a stalled printer up to the time limit; so while it waits, a SIGINT
// gives the printer's rest up at once, and Python sees the signal afterwards.

volatile std::sig_atomic_t closingPort = 0;
volatile std::sig_atomic_t closeInterrupted = 0;

void abandonClosingPrinter(int) {
    SC_AbandonPrinter(static_cast<int16_t>(closingPort));
    closeInterrupted = 1;
}

class InterruptibleClose {
public:
    // With the interpreter lock. Only the main thread runs Python's handlers,
    // and a SIGINT that is ignored, or left to end the process, stays so.
    explicit InterruptibleClose(int16_t port) {
        py::module_ threading = py::module_::import("threading");
        if (!threading.attr("current_thread")().is(threading.attr("main_thread")())) return;
        struct sigaction current {};
        if (sigaction(SIGINT, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL)
            return;
        closingPort = port;
        closeInterrupted = 0;
        struct sigaction abandon {};
        abandon.sa_handler = abandonClosingPrinter;
        sigemptyset(&abandon.sa_mask);
        installed_ = sigaction(SIGINT, &abandon, &saved_) == 0;
    }
    ~InterruptibleClose() { restore(); }
    InterruptibleClose(const InterruptibleClose &) = delete;
    InterruptibleClose &operator=(const InterruptibleClose &) = delete;

    // Puts Python's handler back; true when a SIGINT came meanwhile.
    bool restore() {
        if (!installed_) return false;
        sigaction(SIGINT, &saved_, nullptr);
        installed_ = false;
        return closeInterrupted != 0;
    }

private:
    bool installed_ = false;
    struct sigaction saved_ {};
};

// --- One caller at a time ---------------------------------------------------
// The library runs on one thread. Calls hold the interpreter lock, but record()
// gives it up and a callback's Python code may let another thread run, so a
// call from a second thread waits (without the lock) until the first is done.

std::mutex busyMutex;
std::condition_variable busyFree;
std::thread::id busyOwner;
int busyDepth = 0;  // nested calls of busyOwner; changed only under busyMutex
// Set in a child forked while another thread was inside the library: the
// child's copy of the library is halfway through that call, with no thread
// to finish it, so no chart is used or opened in it.
bool forkedMidCall = false;

// record() posts from a thread of its own; the calls that thread makes are
// nested in the caller's, as its own would be.
void takeOverCall() {
    std::lock_guard<std::mutex> lock(busyMutex);
    busyOwner = std::this_thread::get_id();
}

// Ends a call whose caller has gone (a record() interrupted while the
// library waits for the printer).
void endAbandonedCall() {
    std::lock_guard<std::mutex> lock(busyMutex);
    if (--busyDepth == 0) busyFree.notify_all();
}

uint64_t openGeneration = 0;  // number of the open chart; 0 while none is open

void beforeFork() { busyMutex.lock(); }
void afterForkInParent() { busyMutex.unlock(); }
void afterForkInChild() {
    busyMutex.unlock();
    // Threads of the parent waited on it; none of them is here.
    new (&busyFree) std::condition_variable;
    if (busyDepth > 0 && busyOwner != std::this_thread::get_id()) {
        forkedMidCall = true;
        busyDepth = 0;
        busyOwner = std::thread::id();
        openGeneration = 0;  // every chart and window here reports closed
    }
}

class LibraryCall {
public:
    LibraryCall() {
        const std::thread::id self = std::this_thread::get_id();
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(busyMutex);
                if (busyDepth == 0 || busyOwner == self) {
                    busyOwner = self;
                    ++busyDepth;
                    break;
                }
            }
            py::gil_scoped_release release;
            std::unique_lock<std::mutex> lock(busyMutex);
            busyFree.wait(lock, [] { return busyDepth == 0; });
        }
        if (busyDepth == 1) lastMessage.clear();
    }
    ~LibraryCall() {
        if (handedOver_) return;
        std::lock_guard<std::mutex> lock(busyMutex);
        if (--busyDepth == 0) busyFree.notify_all();
    }
    // The call is ended by endAbandonedCall(), from another thread.
    void handOver() { handedOver_ = true; }
    // Back to this thread, once the thread it was handed to is done.
    void takeBack() { takeOverCall(); }
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;

    static bool nested() { return busyDepth > 1; }

private:
    bool handedOver_ = false;
};

// Raises what the finished call left: first a callback's exception, then the
// library's status with the handler's text.
void finishCall(int16_t status) {
    if (pendingError) {
        py::error_already_set error = *pendingError;
        pendingError.reset();
        throw error;
    }
    if (status != SC_OK) {
        const std::string message = lastMessage.empty() ? SC_ErrorText(status) : lastMessage;
        raiseChartError(message, py::int_(status));
    }
}

// --- Chart and window handles -------------------------------------------------

uint64_t chartsOpened = 0;

struct Window {
    SC_Window *handle = nullptr;
    uint64_t generation = 0;

    SC_Window *checked() const {
        if (generation == 0 || generation != openGeneration)
            raiseStateError("The chart of this window is closed.");
        return handle;
    }
};
struct Trace : Window {};
struct Event : Window {};
struct Text : Window {};
struct Title : Window {};
struct TimeAxis : Window {};

// The time label callables of the open chart by window, borrowed: the chart
// object holds them in an attribute, where the garbage collector sees them,
// so a formatter that refers to its chart does not keep the two alive.
auto *formatters = new std::map<SC_Window *, PyObject *>();
std::string labelText;  // the last label handed to the library, which copies it

const char *formatTimeLabel(SC_Window *window, double seconds, int32_t count) {
    py::gil_scoped_acquire gil;
    if (pendingError) return nullptr;  // one exception per call is enough
    const auto found = formatters->find(window);
    if (found == formatters->end()) return nullptr;
    try {
        py::object label = py::reinterpret_borrow<py::object>(found->second)(seconds, count);
        if (label.is_none()) return nullptr;
        if (!py::isinstance<py::str>(label)) {
            const std::string type = py::str(py::type::handle_of(label).attr("__name__"));
            PyErr_SetString(PyExc_TypeError, ("a time label formatter must return str or None, not " + type).c_str());
            keepPendingError();
            return nullptr;
        }
        labelText = label.cast<std::string>();
        if (labelText.find('\0') != std::string::npos) {
            PyErr_SetString(PyExc_ValueError, "a time label must not contain NUL characters");
            keepPendingError();
            return nullptr;
        }
        return labelText.c_str();
    } catch (py::error_already_set &error) {
        error.restore();
        keepPendingError();
    } catch (const py::builtin_exception &error) {
        error.set_error();
        keepPendingError();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        keepPendingError();
    }
    return nullptr;
}

// --- The live view -------------------------------------------------------------
// At most one, for the open chart: its channels by window, for the values posted.

struct LiveChannel {
    std::string name, units;
    bool event;
};

#if STRIPCHART_LIVE
live::LiveView *servingView = nullptr;
auto *viewChannels = new std::map<SC_Window *, size_t>();

void showValue(SC_Window *window, double value) {
    if (!servingView) return;
    const auto found = viewChannels->find(window);
    if (found != viewChannels->end()) servingView->setValue(found->second, value);
}
#else
void showValue(SC_Window *, double) {}
#endif

// The library copies texts as C strings; a NUL inside would cut them silently.
std::string cText(const std::string &text, const char *what) {
    if (text.find('\0') != std::string::npos)
        throw py::value_error(std::string(what) + " must not contain NUL characters");
    return text;
}

// A time step's values with a NaN among them: each posted on its own, a NaN
// as a gap, as Trace.post() posts it.
void postWithGaps(SC_Window *const *traces, const double *values, size_t n, int16_t *status) {
    *status = SC_OK;
    for (size_t k = 0; k < n && *status == SC_OK; ++k) {
        if (std::isnan(values[k])) SC_TraceGap(traces[k], status);
        else SC_Trace(traces[k], values[k], status);
    }
}

// --- The chart ---------------------------------------------------------------

class ChartCore {
public:
    ChartCore(int port, int pins, bool highRes, double inchesPerUnit, double width, double speed,
              std::optional<std::string> output) {
        if (forkedMidCall)
            raiseStateError("This process was forked while another thread was inside the chart library; "
                            "no chart can be opened in it.");
        if (openGeneration != 0) raiseStateError("A chart is already open; close it first (one chart per process).");
        if (port < 0 || port > 63) throw py::value_error("port must be 0 to 63");
        port_ = static_cast<int16_t>(port);
        variable_ = "SC_LPT" + std::to_string(port + 1);
        if (output) {
            const char *saved = std::getenv(variable_.c_str());
            if (saved) savedOutput_ = saved;
            setenv(variable_.c_str(), cText(*output, "output").c_str(), 1);
            outputSet_ = true;
        }
        if (!SC_PrinterReady(port_)) {
            // The reason names the destination: read before the output is put back.
            const std::string why = SC_PrinterError(port_);
            restoreOutput();
            raisePrinterError("The printer on port " + std::to_string(port) + " is not ready", why);
        }
        // A pin count the library cannot hold in a char is no printer it knows.
        const char pinsCode = pins >= -128 && pins <= 127 ? static_cast<char>(pins) : 0;
        int16_t status = SC_OK;
        {
            LibraryCall call;
            // SC_Init keeps the time base where the last chart left it, so a second
            // chart in the process would start part way into its first band.
            sc::chart.rowPosition = 0.0;
            sc::chart.currentRow = 0;
            SC_Init(port_, pinsCode, highRes ? 1 : 0, inchesPerUnit, width, speed, &status);
        }
        if (status != SC_OK) {
            restoreOutput();
            finishCall(status);
        }
        generation_ = ++chartsOpened;
        openGeneration = generation_;
        width_ = width * inchesPerUnit;
        pins_ = pins;
        highRes_ = highRes;
    }

    ~ChartCore();
    ChartCore(const ChartCore &) = delete;
    ChartCore &operator=(const ChartCore &) = delete;

    bool closed() const { return generation_ == 0 || generation_ != openGeneration; }
    int16_t port() const { return port_; }

    // Printing a band can wait on a slow printer: other threads run meanwhile.
    void update() {
        check();
        LibraryCall call;
        {
            py::gil_scoped_release release;
            SC_Update();
        }
        ++updates_;
        showProgress(false);
        finishCall(SC_OK);
    }

    void advance(double seconds) {
        check();
        LibraryCall call;
        SC_AdvanceTime(seconds);
        if (seconds > 0) seconds_ += seconds;
        finishCall(SC_OK);
    }

    // Only an update that prints a band can wait on the printer or call a
    // formatter; one inside the band draws and returns at once, and giving up
    // the interpreter lock for it would cost more than the drawing.
    void step(double seconds) {
        check();
        LibraryCall call;
        if (sc::chart.currentRow < sc::chart.bandRows) {
            SC_Update();
        } else {
            py::gil_scoped_release release;
            SC_Update();
        }
        SC_AdvanceTime(seconds);
        ++updates_;
        if (seconds > 0) seconds_ += seconds;
        showProgress(false);
        finishCall(SC_OK);
    }

    // One value for each trace, in the order the traces were made, in one
    // SC_TraceValues call: a time step's values from a list, a tuple, a
    // float64 array (read in place) or any sequence of numbers.
    void post(py::handle values) {
        check();
        const size_t n = traces_.size();
        if (n == 0) throw py::value_error("post() needs a trace: the chart has none");
        // Read into a buffer of this call's own: a number's __float__ may run
        // Python code that posts too.
        double local[64];
        std::vector<double> more(n > 64 ? n : 0);
        double *out = n > 64 ? more.data() : local;
        size_t count = 0;
        if (PyList_CheckExact(values.ptr()) || PyTuple_CheckExact(values.ptr())) {
            count = static_cast<size_t>(PySequence_Fast_GET_SIZE(values.ptr()));
            if (count == n) readNumbers(PySequence_Fast_ITEMS(values.ptr()), n, out);
        } else if (!readBuffer(values, n, &count, out)) {
            py::object items = py::reinterpret_steal<py::object>(PySequence_Fast(values.ptr(), ""));
            if (!items) {
                PyErr_Clear();
                throw py::type_error("post() takes a sequence of numbers, one for each trace");
            }
            count = static_cast<size_t>(PySequence_Fast_GET_SIZE(items.ptr()));
            if (count == n) readNumbers(PySequence_Fast_ITEMS(items.ptr()), n, out);
        }
        if (count != n)
            throw py::value_error("post() takes one value for each trace: " + std::to_string(n) + " values, not " +
                                  std::to_string(count));
        const bool missing = std::any_of(out, out + n, [](double v) { return std::isnan(v); });
        int16_t status;
        LibraryCall call;
        if (!missing) SC_TraceValues(traces_.data(), out, static_cast<int16_t>(n), &status);
        else postWithGaps(traces_.data(), out, n, &status);
        finishCall(status);
    }

    void close() {
        if (closed()) return;
        bool interrupted = false;
        {
            LibraryCall call;
            // The library ignores a close from inside its own calls; so must we.
            if (LibraryCall::nested()) raiseStateError("The chart cannot be closed from inside one of its callbacks.");
            InterruptibleClose interruptible(port_);
            {
                py::gil_scoped_release release;
                SC_Close();
            }
            interrupted = interruptible.restore();
        }
        showProgress(true);
        stopServing();
        channels_.clear();
        formatters->clear();
        openGeneration = 0;
        generation_ = 0;
        releaseFormatters();
        const bool delivered = SC_PrinterReady(port_) != 0;
        const std::string why = SC_PrinterError(port_);
        restoreOutput();
        finishCall(SC_OK);
        if (interrupted) {
            // Python's own handler decides, KeyboardInterrupt by default.
            PyErr_SetInterrupt();
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        if (!delivered)
            raisePrinterError("Not every byte of the chart reached the printer on port " + std::to_string(port_), why);
    }

    double nextOffset() const {
        check();
        return SC_NextOffset;
    }

    Trace addTrace(double offset, double height, double yMin, double yMax, int flags) {
        Trace trace = add<Trace>([&](int16_t *status) {
            return SC_AddTraceWindow(offset, height, yMin, yMax, static_cast<int16_t>(flags), status);
        });
        traces_.push_back(trace.handle);
        return trace;
    }
    Event addEvent(double offset, double height, int style, int spacing) {
        return add<Event>([&](int16_t *status) {
            return SC_AddEventWindow(offset, height, clamp16(style), clamp16(spacing), status);
        });
    }
    Text addText(double offset, double height) {
        return add<Text>([&](int16_t *status) { return SC_AddTextWindow(offset, height, status); });
    }
    Title addTitle(double offset, double height, double interval) {
        return add<Title>([&](int16_t *status) { return SC_AddTitleWindow(offset, height, interval, status); });
    }
    TimeAxis addTimeAxis(double offset, double height, int side, double interval, int divisions,
                         py::object formatter) {
        if (!formatter.is_none() && !PyCallable_Check(formatter.ptr()))
            throw py::type_error("formatter must be callable or None");
        if (!formatter.is_none() && !py::hasattr(self(), "__dict__"))
            throw py::type_error("a formatter needs a stripchart.Chart, which holds it");
        TimeAxis axis = add<TimeAxis>([&](int16_t *status) {
            return SC_AddTimeWindow(offset, height, clamp16(side), interval, clamp16(divisions),
                                    formatter.is_none() ? nullptr : formatTimeLabel, status);
        });
        if (!formatter.is_none()) {
            heldFormatters().append(formatter);
            (*formatters)[axis.handle] = formatter.ptr();
        }
        return axis;
    }

    void setTimeGrids(double interval) {
        check();
        int16_t status;
        LibraryCall call;
        SC_SetTimeGrids(interval, &status);
        finishCall(status);
    }
    void setHorizontalGrids(int divisions) {
        check();
        int16_t status;
        LibraryCall call;
        SC_SetHorizontalGrids(clamp16(divisions), &status);
        finishCall(status);
    }
    void setValueLabels(double height, std::optional<std::string> format, double interval) {
        check();
        std::string text = format ? cText(*format, "format") : std::string();
        int16_t status;
        LibraryCall call;
        SC_SetYLabels(height, format ? text.c_str() : nullptr, interval, &status);
        finishCall(status);
    }

    int64_t record(py::dict channels, double rate);

    // A name and units for the view's panel; windows not described are not shown there.
    void describe(const Window &window, const std::string &name, const std::string &units, bool event) {
        SC_Window *handle = window.checked();
        const auto same = [&](const auto &c) { return c.first == handle; };
        const auto found = std::find_if(channels_.begin(), channels_.end(), same);
        if (found != channels_.end())
            found->second = {name, units, event};
        else
            channels_.push_back({handle, {name, units, event}});
        showChannels();
    }

    std::string serve(const std::string &address, double memory, double disk) {
        check();
#if STRIPCHART_LIVE
        if (view_) raiseStateError("The chart is served already, at " + view_->url());
        live::ServeOptions options;
        std::string error;
        if (!live::parseServeAddress(address, &options.host, &options.port, &error))
            throw py::value_error("serve: " + error);
        if (!(memory >= 1 << 20) || !(disk >= 0)) throw py::value_error("serve: memory must be 1 MiB or more, disk 0 or more");
        options.tiles.memoryBytes = static_cast<size_t>(std::min(memory, 1e15));
        options.tiles.fileBytes = static_cast<uint64_t>(std::min(disk, 1e15));
        view_ = live::LiveView::start(options, &error);
        if (!view_) raiseStateError("serve: " + error);
        LibraryCall call;
        view_->beginChart(live::PaperFormat{pins_, highRes_, width_, sc::chart.bandColumns}, "");
        SC_SetOutputTap(port_, &live::LiveView::tap, view_.get());
        const char *where = std::getenv(variable_.c_str());
        watch_ = std::make_unique<live::PrinterReader>(
            port_, where && *where ? where : "lpt" + std::to_string(port_ + 1) + ".prn", false);
        servingView = view_.get();
        showChannels();
        return view_->url();
#else
        (void)address;
        (void)memory;
        (void)disk;
        raiseStateError("This stripchart package was built without the live view (it needs cpp-httplib, "
                        "nlohmann-json and libpng).");
#endif
    }

    std::optional<std::string> url() const {
#if STRIPCHART_LIVE
        if (view_) return view_->url();
#endif
        return std::nullopt;
    }

    // Held back as many whole bands as `seconds` of paper take, rounded up.
    void setLookBehind(double seconds) {
        check();
        if (!(seconds >= 0.0) || !std::isfinite(seconds)) throw py::value_error("look_behind must be 0 seconds or more");
        const double bands = std::ceil(seconds * sc::chart.rowsPerSecond / sc::chart.bandRows - 1e-9);
        int16_t status;
        LibraryCall call;
        SC_SetLookBehind(static_cast<int16_t>(bands < sc::kMaxLookBehind ? bands : sc::kMaxLookBehind), &status);
        finishCall(status);
    }
    void setWholeTextAtClose(bool whole) {
        check();
        int16_t status;
        LibraryCall call;
        SC_SetWholeTextAtClose(whole ? 1 : 0, &status);
        finishCall(status);
    }

private:
    void showChannels() {
#if STRIPCHART_LIVE
        if (!view_) return;
        std::vector<live::ChannelInfo> shown;
        viewChannels->clear();
        for (const auto &[w, c] : channels_) {
            (*viewChannels)[w] = shown.size();
            shown.push_back({c.name, c.units, c.event});
        }
        view_->setChannels(std::move(shown));
#endif
    }

    // The summary, and the printer's state a few times a second at most.
    void showProgress(bool now) {
#if STRIPCHART_LIVE
        if (!view_) return;
        live::RecordingSummary r;
        r.samples = updates_;
        r.chartSeconds = seconds_;
        r.bytesSent = view_->bytesFed();
        view_->setSummary(r);
        // Reading the printer's state asks the system; the summary is only copied.
        const auto t = std::chrono::steady_clock::now();
        if (!now && t - shown_ < std::chrono::milliseconds(250)) return;
        shown_ = t;
        view_->setPrinter(watch_->read());
#else
        (void)now;
#endif
    }

    void stopServing() {
#if STRIPCHART_LIVE
        if (!view_) return;
        SC_SetOutputTap(port_, nullptr, nullptr);
        view_->endChart();
        servingView = nullptr;
        viewChannels->clear();
        view_.reset();
#endif
    }

    void check() const {
        if (closed()) raiseStateError("The chart is closed.");
    }

    // The formatters of this chart's time axes, an attribute of the chart object.
    py::list heldFormatters() {
        py::object chart = self();
        if (!py::hasattr(chart, kHeld)) py::setattr(chart, kHeld, py::list());
        return chart.attr(kHeld);
    }
    void releaseFormatters() {
        py::object chart = self();
        if (py::hasattr(chart, kHeld)) py::delattr(chart, kHeld);
    }
    py::object self() { return py::cast(this, py::return_value_policy::reference); }
    static constexpr const char *kHeld = "_time_label_formatters";

    static int16_t clamp16(int value) {
        return static_cast<int16_t>(value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : value);
    }

    template <typename Kind, typename Create>
    Kind add(Create create) {
        check();
        int16_t status;
        LibraryCall call;
        SC_Window *handle = create(&status);
        finishCall(status);
        Kind window;
        window.handle = handle;
        window.generation = generation_;
        return window;
    }

    void restoreOutput() {
        if (!outputSet_) return;
        if (savedOutput_) setenv(variable_.c_str(), savedOutput_->c_str(), 1);
        else unsetenv(variable_.c_str());
        outputSet_ = false;
    }

    // post()'s values into `out`; an item that is not a number raises TypeError.
    static void readNumbers(PyObject *const *items, size_t n, double *out) {
        for (size_t i = 0; i < n; ++i) {
            PyObject *item = items[i];
            if (PyFloat_CheckExact(item)) {
                out[i] = PyFloat_AS_DOUBLE(item);
                continue;
            }
            const double v = PyFloat_AsDouble(item);
            if (v == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                const std::string type = py::str(py::type::handle_of(item).attr("__name__"));
                throw py::type_error("post() values must be numbers, not " + type);
            }
            out[i] = v;
        }
    }

    // A one-dimensional buffer of float64 (a numpy array, also a strided view
    // such as a column of a two-dimensional one): false for any other buffer
    // of one dimension or object that is none.
    static bool readBuffer(py::handle values, size_t n, size_t *count, double *out) {
        if (!PyObject_CheckBuffer(values.ptr())) return false;
        Py_buffer view;
        if (PyObject_GetBuffer(values.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return false;
        }
        if (view.ndim != 1) {
            PyBuffer_Release(&view);
            throw py::value_error("post() values must be one-dimensional");
        }
        // Native float64 only; other types and byte orders go the sequence way.
        const bool doubles = view.itemsize == sizeof(double) && view.format &&
                             (std::strcmp(view.format, "d") == 0 || std::strcmp(view.format, "=d") == 0);
        if (doubles) {
            *count = static_cast<size_t>(view.shape[0]);
            if (*count == n) {
                const char *p = static_cast<const char *>(view.buf);
                for (size_t i = 0; i < n; ++i, p += view.strides[0]) std::memcpy(&out[i], p, sizeof(double));
            }
        }
        PyBuffer_Release(&view);
        return doubles;
    }

    uint64_t generation_ = 0;
    int16_t port_ = 0;
    std::vector<SC_Window *> traces_;  // in the order they were made, for post()
    double width_ = 0;  // inches
    int pins_ = 24;
    bool highRes_ = false;
    std::vector<std::pair<SC_Window *, LiveChannel>> channels_;  // described for the view
    long long updates_ = 0;
    double seconds_ = 0;  // chart time advanced
#if STRIPCHART_LIVE
    std::unique_ptr<live::LiveView> view_;
    std::unique_ptr<live::PrinterReader> watch_;
    std::chrono::steady_clock::time_point shown_{};
#endif
    std::string variable_;
    bool outputSet_ = false;
    std::optional<std::string> savedOutput_;
};

// --- post() and step() without pybind11's dispatch ----------------------------
// A host that posts a time step at a time makes two calls per step, and
// pybind11's generic dispatch costs more than the library's work for them:
// the two are plain CPython methods of ChartCore.

// The instance that called last, so that the next call finds its C++ object
// without a lookup; forgotten when that object goes.
PyObject *lastSelf = nullptr;
ChartCore *lastCore = nullptr;

ChartCore::~ChartCore() {
    if (lastCore == this) lastSelf = nullptr, lastCore = nullptr;
    // Dropped without a close (its finaliser failed): no callable of it may be called.
    if (!closed()) formatters->clear();
}

ChartCore &coreOf(PyObject *self) {
    if (self != lastSelf) {
        lastCore = &py::handle(self).cast<ChartCore &>();
        lastSelf = self;
    }
    return *lastCore;
}

// The one argument of a method taking `name`, given by position or keyword; null with TypeError otherwise.
PyObject *oneArgument(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, const char *method,
                      const char *name) {
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs + keywords == 1 &&
        (nargs == 1 || PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), name) == 0))
        return args[0];
    PyErr_Format(PyExc_TypeError, "%s() takes one argument, %s", method, name);
    return nullptr;
}

// Runs `work`, turning a C++ exception into the Python one pybind11 would raise.
template <typename Work>
PyObject *pythonCall(Work work) {
    try {
        work();
        Py_RETURN_NONE;
    } catch (py::error_already_set &error) {
        error.restore();
    } catch (const py::builtin_exception &error) {
        error.set_error();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

PyObject *chartPost(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *values = oneArgument(args, nargs, kwnames, "post", "values");
    if (!values) return nullptr;
    return pythonCall([&] { coreOf(self).post(values); });
}

PyObject *chartStep(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *seconds = oneArgument(args, nargs, kwnames, "step", "seconds");
    if (!seconds) return nullptr;
    const double value = PyFloat_AsDouble(seconds);
    if (value == -1.0 && PyErr_Occurred()) return nullptr;
    return pythonCall([&] { coreOf(self).step(value); });
}

PyMethodDef chartMethods[] = {
    {"post", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(chartPost)), METH_FASTCALL | METH_KEYWORDS,
     "post(values)\n\nPosts a time step's values: one for each trace, in the order the traces were made (a "
     "list, a tuple, a float64 array or any sequence of numbers); the next update draws them. NaN is a gap."},
    {"step", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(chartStep)), METH_FASTCALL | METH_KEYWORDS,
     "step(seconds)\n\nupdate(), then advance(seconds)."},
    {nullptr, nullptr, 0, nullptr},
};

// One channel of record(): where its samples go and how they are posted.
struct Channel {
    SC_Window *window;
    const double *values;
    bool event;
    bool trace;  // a Trace window; any other that is no event is posted as a trace, and fails as one
};

using Samples = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One record(): its samples are posted by a thread of their own while the
// caller looks at the interpreter's signals, so that Ctrl-C is seen at once
// even while the library waits for a slow printer to make room.
struct RecordRun {
    std::vector<Samples> arrays;  // released with the interpreter lock held
    std::vector<Channel> plan;
    std::vector<double> rows;  // a block of the traces' samples, a time step per row
    int64_t count = 0;
    double step = 0.0;
    int16_t status = SC_OK;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the caller has gone: the poster ends the call and frees the run
};

// How often the caller looks at the signals, and how long an interrupted
// run may take to stop at its next sample before the caller goes without it.
constexpr auto kSignalCheck = std::chrono::milliseconds(20);
constexpr auto kStopGrace = std::chrono::milliseconds(100);
constexpr int64_t kViewSamples = 16;

// Samples go to the library a block at a time: each trace's next kBlock values
// are read in order and laid out a time step per row, where gathering each
// step across the arrays would touch a cache line of every array at every step.
constexpr int64_t kBlock = 64;

// Samples first to first + m of the n traces into `rows` (m rows of n values),
// two traces by two samples at a time where the machine can; whether any of
// them is NaN.
bool gatherBlock(const double *const *from, size_t n, int64_t first, int64_t m, double *rows) {
    size_t k = 0;
    bool missing = false;
#if defined(__SSE2__)
    __m128d unordered = _mm_setzero_pd();
    for (; k + 2 <= n; k += 2) {
        const double *const a = from[k] + first;
        const double *const b = from[k + 1] + first;
        double *out = rows + k;
        int64_t j = 0;
        for (; j + 2 <= m; j += 2, out += 2 * n) {
            const __m128d x = _mm_loadu_pd(a + j);
            const __m128d y = _mm_loadu_pd(b + j);
            unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(x, y));
            _mm_storeu_pd(out, _mm_unpacklo_pd(x, y));
            _mm_storeu_pd(out + n, _mm_unpackhi_pd(x, y));
        }
        if (j < m) {
            out[0] = a[j];
            out[1] = b[j];
            missing |= std::isnan(a[j]) || std::isnan(b[j]);
        }
    }
    missing |= _mm_movemask_pd(unordered) != 0;
#endif
    for (; k < n; ++k) {
        const double *const in = from[k] + first;
        double *out = rows + k;
        for (int64_t j = 0; j < m; ++j, out += n) {
            *out = in[j];
            missing |= std::isnan(in[j]);
        }
    }
    return missing;
}

void postSamples(RecordRun *run) {
    py::gil_scoped_acquire gil;  // a thread state for the formatter's calls
    takeOverCall();
    bool abandoned;
    {
        py::gil_scoped_release nogil;
        // A sample's trace values go in one SC_TraceValues call, in the
        // channels' order, as post() sends a time step; with a window of
        // another kind among them, each value by SC_Trace, which reports it.
        const std::vector<Channel> &plan = run->plan;
        std::vector<SC_Window *> traces;
        std::vector<const double *> traceSamples;
        std::vector<Channel> others;  // posted one by one
        const bool batch = std::all_of(plan.begin(), plan.end(), [](const Channel &c) { return c.event || c.trace; });
        for (const Channel &c : plan) {
            if (batch && c.trace) traces.push_back(c.window), traceSamples.push_back(c.values);
            else others.push_back(c);
        }
        const size_t n = traces.size();
        double *const rows = run->rows.data();
        SC_Window *const *const windows = traces.data();
        int16_t &status = run->status;
        const int64_t count = run->count;
        const auto going = [&] { return status == SC_OK && !pendingError && !run->stop.load(std::memory_order_relaxed); };
        for (int64_t first = 0; first < count && going(); first += kBlock) {
            const int64_t m = std::min(kBlock, count - first);
            // Most blocks hold no gap: their rows go to SC_TraceValues untested.
            const bool gaps = gatherBlock(traceSamples.data(), n, first, m, rows);
            for (int64_t j = 0; j < m && going(); ++j) {
                const int64_t i = first + j;
                const double *const row = rows + static_cast<size_t>(j) * n;
                if (gaps && std::any_of(row, row + n, [](double v) { return std::isnan(v); }))
                    postWithGaps(windows, row, n, &status);
                else if (n > 0) SC_TraceValues(windows, row, static_cast<int16_t>(n), &status);
                for (const Channel &c : others) {
                    if (status != SC_OK) break;
                    if (c.event) SC_Event(c.window, c.values[i] > 0.0 ? 1 : 0, &status);
                    else if (std::isnan(c.values[i])) SC_TraceGap(c.window, &status);  // a missing sample
                    else SC_Trace(c.window, c.values[i], &status);
                }
                if (status != SC_OK) break;
                SC_Update();
                SC_AdvanceTime(run->step);
                // The panel shows the latest values a few times a second: every value would cost more than it shows.
                if (i % kViewSamples == 0 || i + 1 == count)
                    for (const Channel &c : plan)
                        showValue(c.window, c.event ? (c.values[i] > 0.0 ? 1.0 : 0.0) : c.values[i]);
            }
        }
        std::lock_guard<std::mutex> hold(run->lock);
        run->done = true;
        abandoned = run->abandoned;
        run->finished.notify_all();
    }
    if (abandoned) {
        endAbandonedCall();
        delete run;
    }
}

int64_t ChartCore::record(py::dict channels, double rate) {
    check();
    if (!(rate > 0.0) || !std::isfinite(rate)) throw py::value_error("rate must be a finite number of samples per second above 0");
    if (channels.empty()) throw py::value_error("record() needs at least one channel");
    auto run = std::make_unique<RecordRun>();
    int64_t count = -1;
    for (const auto &item : channels) {
        if (!py::isinstance<Window>(item.first)) throw py::type_error("record() keys must be windows of this chart");
        const Window &window = item.first.cast<const Window &>();
        SC_Window *handle = window.checked();
        Samples values = Samples::ensure(item.second);
        if (!values) {
            PyErr_Clear();
            throw py::type_error("record() values must be sequences of numbers");
        }
        if (values.ndim() != 1) throw py::value_error("record() values must be one-dimensional");
        if (count >= 0 && values.shape(0) != count) throw py::value_error("record() arrays must all have the same length");
        count = values.shape(0);
        run->plan.push_back({handle, values.data(), py::isinstance<Event>(item.first), py::isinstance<Trace>(item.first)});
        run->arrays.push_back(std::move(values));
    }

    // Converting the values may have run Python code (__array__) that closed the chart.
    check();
    const double step = 1.0 / rate;
    run->count = count;
    run->step = step;
    run->rows.resize(static_cast<size_t>(kBlock) * run->plan.size());
    std::unique_ptr<py::error_already_set> interrupt;
    LibraryCall call;
    bool abandoned = false;
    {
        py::gil_scoped_release release;
        std::thread poster(postSamples, run.get());
        std::unique_lock<std::mutex> hold(run->lock);
        while (!run->done) {
            if (run->finished.wait_for(hold, kSignalCheck, [&] { return run->done; })) break;
            hold.unlock();
            {
                py::gil_scoped_acquire gil;
                if (PyErr_CheckSignals() != 0) interrupt = std::make_unique<py::error_already_set>();
            }
            hold.lock();
            if (interrupt) {
                run->stop = true;
                if (!run->finished.wait_for(hold, kStopGrace, [&] { return run->done; })) run->abandoned = abandoned = true;
                break;
            }
        }
        hold.unlock();
        if (abandoned) poster.detach();
        else poster.join();
    }
    if (abandoned) {
        // The poster ends the call once the library returns; until then the
        // chart's other calls wait for it.
        call.handOver();
        run.release();
    } else {
        call.takeBack();
    }
    updates_ += count;
    seconds_ += static_cast<double>(count) * step;
    showProgress(true);
    if (interrupt) {
        // A formatter's exception of a run still going is the next call's to raise.
        if (!abandoned) pendingError.reset();
        throw *interrupt;
    }
    finishCall(run->status);
    return count;
}

template <typename Kind>
void postText(const Kind &window, std::optional<std::string> text,
              void (*send)(SC_Window *, const char *, int16_t *)) {
    SC_Window *handle = window.checked();
    const std::string copy = text ? cText(*text, "text") : std::string();
    int16_t status;
    LibraryCall call;
    send(handle, text ? copy.c_str() : nullptr, &status);
    finishCall(status);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The chart library's calls; use the stripchart package, not this module.";
    chartErrorType = new py::object(py::module_::import("stripchart._errors").attr("ChartError"));
    SC_SetErrorHandler(onLibraryError);

    m.attr("VERSION") = std::to_string(STRIPCHART_VERSION_MAJOR) + "." + std::to_string(STRIPCHART_VERSION_MINOR) +
                        "." + std::to_string(STRIPCHART_VERSION_PATCH);
    m.attr("TRACE_BORDER") = static_cast<int>(SC_TRACE_BORDER);
    m.attr("TRACE_GRID") = static_cast<int>(SC_TRACE_GRID);
    m.attr("TRACE_LABELS") = static_cast<int>(SC_TRACE_LABELS);
    m.attr("TRACE_CLIP") = static_cast<int>(SC_TRACE_CLIP);
    m.attr("TRACE_RANGE_LABELS") = static_cast<int>(SC_TRACE_RANGE_LABELS);

    m.def("error_text", [](int code) { return std::string(SC_ErrorText(static_cast<int16_t>(code))); },
          py::arg("code"), "The library's text of a status code.");
    m.def(
        "printer_ready", [](int port) { return port >= 0 && port <= 63 && SC_PrinterReady(static_cast<int16_t>(port)) != 0; },
        py::arg("port") = 0, "True when the printer of `port` reports no time-out, I/O error or paper out.");
    m.def("_live_blocks", [] { return sc::liveBlocks(); }, "Heap blocks the library holds now (for tests).");
    m.def("_fail_allocation_after", [](long n) { sc::failAllocationAfter(n); }, py::arg("n"),
          "Makes the library's nth allocation from now fail; 0 disarms (for tests).");

    py::class_<Window>(m, "Window", "A strip of the chart; valid until the chart is closed.")
        .def_property_readonly("closed", [](const Window &w) { return w.generation == 0 || w.generation != openGeneration; },
                               "True once the chart of this window is closed.");

    py::class_<Trace, Window>(m, "Trace", "A waveform strip.")
        .def(
            "post",
            [](const Trace &w, double value) {
                SC_Window *handle = w.checked();
                int16_t status;
                LibraryCall call;
                if (std::isnan(value)) {
                    SC_TraceGap(handle, &status);  // a missing value lifts the pen
                } else {
                    SC_Trace(handle, value, &status);
                    showValue(handle, value);
                }
                finishCall(status);
            },
            py::arg("value"), "Posts the value of the current time step; the next update draws it. NaN is gap().")
        .def(
            "gap",
            [](const Trace &w) {
                SC_Window *handle = w.checked();
                int16_t status;
                LibraryCall call;
                SC_TraceGap(handle, &status);
                finishCall(status);
            },
            "Lifts the pen: no line from the last value to the next, a mark at both ends of the break.")
        .def(
            "add_level",
            [](const Trace &w, double value) {
                SC_Window *handle = w.checked();
                int16_t status;
                LibraryCall call;
                SC_AddTraceLevel(handle, value, &status);
                finishCall(status);
            },
            py::arg("value"), "Adds a dashed reference line along the strip at `value`, such as an alarm limit.")
        .def(
            "set_range",
            [](const Trace &w, double lo, double hi) {
                SC_Window *handle = w.checked();
                int16_t status;
                LibraryCall call;
                SC_SetTraceRange(handle, lo, hi, &status);
                finishCall(status);
            },
            py::arg("lo"), py::arg("hi"), "Changes the value range (either order) and marks the row where it changed.");

    py::class_<Event, Window>(m, "Event", "An on/off strip.")
        .def(
            "post",
            [](const Event &w, double state) {
                SC_Window *handle = w.checked();
                int16_t status;
                LibraryCall call;
                SC_Event(handle, state > 0.0 ? 1 : 0, &status);
                showValue(handle, state > 0.0 ? 1.0 : 0.0);
                finishCall(status);
            },
            py::arg("state"), "Posts the state of the current time step: above 0 (or True) is on.");

    py::class_<Text, Window>(m, "Text", "A strip for text written along the time axis.")
        .def(
            "post", [](const Text &w, std::optional<std::string> text) { postText(w, std::move(text), SC_Text); },
            py::arg("text"), "Queues `text` at the current time step; empty text or None queues nothing.");

    py::class_<Title, Window>(m, "Title", "A caption repeated along the paper.")
        .def(
            "set", [](const Title &w, std::optional<std::string> text) { postText(w, std::move(text), SC_Title); },
            py::arg("text"), "Sets or replaces the caption; None changes nothing.");

    py::class_<TimeAxis, Window>(m, "TimeAxis", "A time axis with ticks and labels.");

    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);

    py::class_<ChartCore>(m, "ChartCore", "The open chart; see stripchart.Chart.")
        .def(py::init<int, int, bool, double, double, double, std::optional<std::string>>(), py::arg("port"),
             py::arg("pins"), py::arg("high_res"), py::arg("inches_per_unit"), py::arg("width"), py::arg("speed"),
             py::arg("output"))
        .def_property_readonly("closed", &ChartCore::closed, "True once the chart is closed.")
        .def_property_readonly("port", &ChartCore::port, "The printer port the chart goes to (0 is LPT1).")
        .def_property_readonly("next_offset", &ChartCore::nextOffset,
                               "The offset just past the most recently added window, in chart units.")
        .def("update", &ChartCore::update, "Draws the current time step and prints every completed band.")
        .def("advance", &ChartCore::advance, py::arg("seconds"), "Moves the paper on by `seconds` (ignored unless above 0).")
        .def("close", &ChartCore::close, "Prints the last band, resets the printer and ejects the page.")
        .def("record", &ChartCore::record, py::arg("channels"), py::arg("rate"),
             "Posts arrays sample by sample: for each sample every channel, then update() and advance(1 / rate).")
        .def("_add_trace", &ChartCore::addTrace)
        .def("_add_event", &ChartCore::addEvent)
        .def("_add_text", &ChartCore::addText)
        .def("_add_title", &ChartCore::addTitle)
        .def("_add_time_axis", &ChartCore::addTimeAxis)
        .def("_set_time_grids", &ChartCore::setTimeGrids)
        .def("_set_horizontal_grids", &ChartCore::setHorizontalGrids)
        .def("_set_value_labels", &ChartCore::setValueLabels)
        .def("_set_look_behind", &ChartCore::setLookBehind)
        .def("_set_whole_text_at_close", &ChartCore::setWholeTextAtClose)
        .def("_describe", &ChartCore::describe)
        .def("_serve", &ChartCore::serve)
        .def_property_readonly("url", &ChartCore::url, "The live view's address while the chart is served, else None.");
    PyObject *coreType = m.attr("ChartCore").ptr();
    for (PyMethodDef *method = chartMethods; method->ml_name; ++method) {
        py::object descriptor =
            py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(coreType), method));
        if (!descriptor || PyObject_SetAttrString(coreType, method->ml_name, descriptor.ptr()) != 0)
            throw py::error_already_set();
    }
}
