// The live view of a recording: the paper as printed and a panel of the
// recording's state, served to web browsers from a thread of its own.
//
// The host hands over the printer stream through the library's output tap and
// tells the panel what it knows; neither call waits on the network, a client
// or the rendering. Only fixed routes are served (see the table in
// live_view.cpp), nothing a client sends changes anything, and a client that
// does not keep up is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "paper.h"
#include "tile_store.h"

namespace live {

struct ServeOptions {
    std::string host = "127.0.0.1";  // loopback unless told otherwise
    int port = 0;                    // 0: any free port
    TileLimits tiles;
    int maxStreams = 16;  // pages following the recording at once
    int workers = 8;      // other requests served at once; more wait their turn, a few, then get 503
};

// "[HOST:]PORT", with "[::1]:PORT" for IPv6; PORT 0 to 65535. False with a message.
bool parseServeAddress(const std::string &text, std::string *host, int *port, std::string *error);

struct ChannelInfo {
    std::string name;
    std::string units;
    bool event = false;
};

// As the printer port tells them apart; kNotReady where a port cannot.
enum class PrinterCondition {
    kPaperless,
    kReady,
    kPrinting,
    kStalled,
    kPaperOut,
    kOffLine,
    kDisconnected,
    kFailed,
    kNotReady
};

struct PrinterState {
    PrinterCondition condition = PrinterCondition::kReady;
    int64_t queuedBytes = 0;
    double stalledSeconds = 0;  // how long bytes have waited without the printer taking any
    std::string destination;    // as the operator named it
    std::string error;          // why it is not ready, when the port says
};

struct RecordingSummary {
    long long samples = 0;
    long long skipped = 0;  // input lines left out
    long long fieldsLeftOut = 0;
    long long alarms = 0;
    double chartSeconds = 0;
    uint64_t bytesSent = 0;
};

class LiveView {
public:
    // Binds the address and starts serving; null with a message when it cannot.
    static std::unique_ptr<LiveView> start(const ServeOptions &options, std::string *error);
    ~LiveView();
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    int port() const;
    // http://HOST:PORT/
    std::string url() const;

    // The host's thread. A chart begins, its printer bytes arrive, it ends;
    // the page keeps showing an ended chart until the next begins.
    void beginChart(const PaperFormat &format, const std::string &title);
    void feed(const uint8_t *bytes, size_t count);
    void endChart();
    // An output tap for SC_SetOutputTap, with the view as `user`.
    static void tap(void *user, const uint8_t *bytes, size_t count);

    void setChannels(std::vector<ChannelInfo> channels);
    void setValue(size_t channel, double value);
    void addAlarm(const std::string &text);
    void setSummary(const RecordingSummary &summary);
    void setPrinter(const PrinterState &state);

    // Rows of paper the pages have been told of; for tests and the benchmark.
    int64_t rowsPublished() const;
    // Pages following the recording now.
    int streams() const;
    // Bytes of the chart handed over so far.
    uint64_t bytesFed() const;

    struct Impl;

private:
    explicit LiveView(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace live
