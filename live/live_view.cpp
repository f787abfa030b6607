// The live view: the host's bytes rendered into tiles on a thread of the
// view, events pushed to every page that follows the recording, and the HTTP
// server with its fixed routes.
#include "live_view.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "page.h"

#if defined(__SANITIZE_THREAD__)
// Debian's cpp-httplib is built without ThreadSanitizer: its own
// synchronisation (atomics inlined in the library) is invisible, so what its
// threads hand each other shows as races. The view's own code stays checked.
extern "C" const char *__tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so.0.11\n"; }
#endif

namespace live {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Bytes the host may hand over before the renderer has caught up; past it the
// view stops rather than hold the recording.
constexpr size_t kInboxLimit = size_t{64} << 20;
// Events kept for pages that are a little behind; one further behind is dropped.
constexpr size_t kLogEvents = 512;
// Counted over the texts of the events, 32 MiB in all; publish() still keeps the newest event when
// that one alone is larger.
constexpr size_t kLogBytes = size_t{32} << 20;
// Used twice in render(): the longest sleep on an empty inbox, and the least time between two
// panel events.
constexpr auto kPanelInterval = std::chrono::milliseconds(100);
// How long a follower waits for an event before a ping is written in its place, which is also how
// a quiet stream finds out that its page has gone.
constexpr auto kPingInterval = std::chrono::seconds(10);
constexpr size_t kMaxAlarms = 200;  // the newest shown; the count is kept whole
constexpr int kWaitingConnections = 32;
constexpr int kTurnedAway = 64;  // connections waiting for their 503

// Plain base64 with padding, for the PNG inside a JSON event. The reserve is exact: 4 bytes give
// (4 + 2) / 3 * 4 = 8 characters.
std::string base64(const std::vector<uint8_t> &data) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // Three bytes make one 24-bit number, read back as four 6-bit digits: 4D 61 6E gives 19,
        // 22, 5, 46, which is "TWFu".
        const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes are left over, and the missing ones count as zero bits. 4D alone gives
    // "TQ==", 4D 61 gives "TWE=".
    if (i < data.size()) {
        const uint32_t v = uint32_t{data[i]} << 16 | (i + 1 < data.size() ? uint32_t{data[i + 1]} << 8 : 0);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool isLoopback(const std::string &host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

const char *conditionName(PrinterCondition c) {
    switch (c) {
        case PrinterCondition::kPaperless:
            return "paperless";
        case PrinterCondition::kReady:
            return "ready";
        case PrinterCondition::kPrinting:
            return "printing";
        case PrinterCondition::kStalled:
            return "stalled";
        case PrinterCondition::kPaperOut:
            return "paper out";
        case PrinterCondition::kOffLine:
            return "off-line";
        case PrinterCondition::kDisconnected:
            return "disconnected";
        case PrinterCondition::kFailed:
            return "failed";
        case PrinterCondition::kNotReady:
            return "not ready";
    }
    // Reached only by a value outside the cases above. With no default in the switch, a compiler
    // can warn when a new condition lacks a name.
    return "";
}

// Connections served by a fixed set of threads. A few more wait their turn;
// past those, a thread of its own answers each with 503, since the server
// hands over a connection only as a job that must be run to close it. Past
// a bounded number of those too, the server stops accepting for a while and
// the system's listen queue turns further connections away.
thread_local bool overflowConnection = false;

// Two job lists under one lock: the ordinary threads take from jobs_, one extra thread takes from
// overflow_. The server calls enqueue() from its accepting thread, so blocking there is what stops
// it accepting. shutdown() must have joined the threads before the queue is destroyed.
class BoundedQueue final : public httplib::TaskQueue {
public:
    // `self` points at the queue while it exists, under `selfLock`.
    BoundedQueue(int threads, int waiting, int overflow, std::mutex &selfLock, BoundedQueue *&self)
        : waiting_(static_cast<size_t>(waiting)),
          overflowLimit_(static_cast<size_t>(overflow)),
          selfLock_(selfLock),
          self_(self) {
        // The threads start in the body, after every member has its initial value, including the
        // flags declared below threads_, because work() may read them at once.
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(false); });
        threads_.emplace_back([this] { work(true); });
        std::lock_guard<std::mutex> hold(selfLock_);
        self_ = this;
    }
    ~BoundedQueue() override {
        // The closing view holds this same lock while it calls stopping(), so the queue cannot go
        // away in the middle of that call.
        std::lock_guard<std::mutex> hold(selfLock_);
        self_ = nullptr;
    }

    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock<std::mutex> hold(lock_);
            // With 32 jobs waiting and 64 in the overflow the caller sleeps here, until a thread
            // takes a job or the view closes.
            room_.wait(hold, [&] { return stopping_ || jobs_.size() < waiting_ || overflow_.size() < overflowLimit_; });
            // While stopping, a job goes to jobs_ even past the limit: it has to run somewhere for
            // its connection to be closed.
            if (jobs_.size() < waiting_ || stopping_)
                jobs_.push_back(std::move(fn));
            else
                overflow_.push_back(std::move(fn));
        }
        // Both kinds of thread wait on ready_ for different lists. Waking just one could pick the
        // wrong kind, and the job would lie there.
        ready_.notify_all();
    }

    // The view is closing: nothing waits for room any more.
    void stopping() {
        {
            // Set under the lock, or enqueue() could test the old value, then go to sleep after
            // the notification had passed.
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        room_.notify_all();
    }

    // Returns once every thread has left work(), and a thread leaves only when its own list is
    // empty, so jobs already queued are still run.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            shutdown_ = true;
        }
        ready_.notify_all();
        for (std::thread &t : threads_) t.join();
    }

private:
    void work(bool overflow) {
        // Set once for the life of the thread. The pre-routing handler runs on this same thread
        // and reads it to refuse the request.
        overflowConnection = overflow;
        std::list<std::function<void()>> &jobs = overflow ? overflow_ : jobs_;
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> hold(lock_);
                ready_.wait(hold, [&] { return shutdown_ || !jobs.empty(); });
                // An empty list after the wait means shutdown; with jobs left, the loop goes on
                // until they are done.
                if (jobs.empty()) return;
                fn = std::move(jobs.front());
                jobs.pop_front();
            }
            // Told before the job runs, since an event stream may keep this thread for as long as
            // its page stays.
            room_.notify_all();
            fn();
        }
    }

    const size_t waiting_;
    const size_t overflowLimit_;
    std::mutex lock_;
    std::condition_variable ready_, room_;
    std::list<std::function<void()>> jobs_, overflow_;
    std::vector<std::thread> threads_;
    bool shutdown_ = false;
    bool stopping_ = false;
    // Lock and pointer belong to the view's Impl and are only referred to here, so both must
    // outlive the queue.
    std::mutex &selfLock_;
    BoundedQueue *&self_;
};

// Events for the pages, numbered; a page asks for those after the last it had.
class EventLog {
public:
    using Text = std::shared_ptr<const std::string>;

    // Gives the event the next number and drops the oldest ones over either limit. Followers share
    // the one stored text, so an event dropped here stays alive for a follower still writing it.
    void publish(std::string text) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The size has to be read before the text is moved into the log.
            bytes_ += text.size();
            events_.emplace_back(next_++, std::make_shared<const std::string>(std::move(text)));
            // The 513th event pushes out the first. The byte limit stops at one remaining event,
            // so a single huge one is still delivered.
            while (events_.size() > kLogEvents || (bytes_ > kLogBytes && events_.size() > 1)) {
                bytes_ -= events_.front().second->size();
                events_.pop_front();
            }
        }
        changed_.notify_all();
    }

    // Zero before the first event, which fits a follower whose count also starts at zero.
    uint64_t last() {
        std::lock_guard<std::mutex> hold(lock_);
        return next_ - 1;
    }

    // kNothing is a wait that timed out. kStopping comes only to a follower that already has every
    // event; one with events outstanding gets those first.
    enum class Wait { kEvents, kNothing, kTooFarBehind, kStopping };

    // Waits up to `timeout` for events after `*seq`, and moves *seq past them.
    Wait after(uint64_t *seq, std::vector<Text> *out, Clock::duration timeout) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, timeout, [&] { return stopping_ || next_ - 1 > *seq; });
        // What was published before the end still goes out.
        if (next_ - 1 <= *seq) return stopping_ ? Wait::kStopping : Wait::kNothing;
        // Event *seq + 1 must still be in the log. After event 5, a front of 6 is fine; a front of
        // 7 means 6 was dropped, and *seq is left alone.
        if (events_.empty() || events_.front().first > *seq + 1) return Wait::kTooFarBehind;
        for (const auto &[n, text] : events_)
            if (n > *seq) out->push_back(text);
        *seq = next_ - 1;
        return Wait::kEvents;
    }

    // Closes nothing itself: it wakes the followers, and events already in the log can still be
    // read.
    void stop() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<uint64_t, Text>> events_;
    uint64_t next_ = 1;
    // The sum of the text sizes in events_; publish() adds and subtracts in step with the deque.
    size_t bytes_ = 0;
    bool stopping_ = false;
};

// Without indentation the JSON is one line, with line breaks inside strings escaped, so one data
// field holds it. Invalid UTF-8 in a title or an alarm is replaced, where the default would throw.
std::string sse(const char *type, const json &data) {
    return std::string("event: ") + type + "\ndata: " + data.dump(-1, ' ', false, json::error_handler_t::replace) +
           "\n\n";
}

}  // namespace

// Takes PORT, HOST:PORT or [IPV6]:PORT. The host and port outputs are written only on success, the
// error only on failure.
bool parseServeAddress(const std::string &text, std::string *host, int *port, std::string *error) {
    std::string h = "127.0.0.1";
    std::string p = text;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            *error = "'" + text + "' is not [IPV6]:PORT";
            return false;
        }
        // For "[::1]:80" the bracket closes at 4, so the host is the three characters from 1,
        // "::1", and the port starts at 6.
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        // The split is at the last colon, so a colon left in the host means a bare IPv6 address,
        // where the port cannot be told from the last group.
        if (h.find(':') != std::string::npos) {
            *error = "'" + text + "': write an IPv6 address as [ADDRESS]:PORT";
            return false;
        }
    }
    if (h.empty()) {
        *error = "'" + text + "' has no host before the colon";
        return false;
    }
    // Stays -1 for anything but one to five digits, which also shuts out signs and spaces. Five
    // digits cannot overflow stol, and 65536 to 99999 fail the range test. Port 0 passes: start()
    // then lets the system choose.
    long n = -1;
    if (!p.empty() && p.size() <= 5 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
        n = std::stol(p);
    if (n < 0 || n > 65535) {
        *error = "'" + text + "': the port must be a number from 0 to 65535";
        return false;
    }
    *host = h;
    *port = static_cast<int>(n);
    return true;
}

// Shared by the host's calls, the renderer, the listener and the server's threads. Of the three
// data locks, panelLock is taken last: feed() takes it inside inboxLock and render() inside
// paperLock, and no code takes another of them while holding it. Keep that order, or two threads
// can block each other.
struct LiveView::Impl {
    ServeOptions options;
    httplib::Server server;
    // The port really bound, written before the threads start, so request handlers read it without
    // a lock.
    int port = 0;
    std::thread listener;
    // Set when listening has ended for whatever reason, so the destructor does not wait forever
    // for a server that failed to run.
    std::atomic<bool> listenerDone{false};
    std::mutex queueLock;
    BoundedQueue *queue = nullptr;  // the server's, while it listens
    std::thread renderer;
    EventLog log;
    std::atomic<int> streams{0};
    // Rows of the current chart already announced. Only the renderer writes it; it is atomic for
    // rowsPublished().
    std::atomic<int64_t> published{0};
    std::atomic<uint64_t> fed{0};

    // What the host hands over, for the renderer.
    struct Item {
        // The format matters only to kBegin, the bytes only to kBytes.
        enum Kind { kBegin, kBytes, kEnd } kind;
        PaperFormat format;
        std::vector<uint8_t> bytes;
    };
    // Guards the inbox, its byte count and the two flags below.
    std::mutex inboxLock;
    std::condition_variable inboxReady;
    std::deque<Item> inbox;
    // Bytes waiting in the inbox since the renderer last emptied it; feed() holds this against
    // kInboxLimit.
    size_t inboxBytes = 0;
    bool behind = false;  // the host's side: bytes are no longer handed over
    bool stopping = false;

    // The renderer's paper; request threads take a reference to it.
    std::mutex paperLock;
    // Shared, so that a tile request under way keeps the old paper alive when a new chart replaces
    // it.
    std::shared_ptr<Paper> paper;
    int64_t chart = 0;  // charts begun; a page that sees this change starts afresh
    bool ended = false;

    // The panel, as the host last told it.
    std::mutex panelLock;
    std::string title;
    std::vector<ChannelInfo> channels;
    std::vector<double> values;
    // Tells a channel that has had no value yet from one whose value is 0.0.
    std::vector<bool> valueSeen;
    std::deque<std::string> alarms;
    long long alarmCount = 0;
    RecordingSummary summary;
    PrinterState printer;
    std::string behindNote;
    bool panelChanged = true;

    void route();
    void render();
    void publishPaper();
    void publishRows(Paper &p);
    json paperJson();
    json panelJson();
    void events(const httplib::Request &req, httplib::Response &res);
    void tile(const httplib::Request &req, httplib::Response &res);
};

// --- Rendering ----------------------------------------------------------------

void LiveView::Impl::render() {
    // The renderer's own reference: it can feed the paper without holding paperLock and blocking
    // requests.
    std::shared_ptr<Paper> current;
    Clock::time_point lastPanel{};
    for (;;) {
        std::deque<Item> items;
        bool last;
        {
            std::unique_lock<std::mutex> hold(inboxLock);
            // The setters change the panel without waking this wait, so the timeout is what brings
            // the loop round to look at panelChanged.
            inboxReady.wait_for(hold, kPanelInterval, [&] { return stopping || !inbox.empty(); });
            // What was handed over before the view closes is still shown.
            last = stopping && inbox.empty();
            // Taking the whole queue by a swap keeps the lock short, and the host can fill a fresh
            // inbox while these items are drawn.
            items.swap(inbox);
            inboxBytes = 0;
        }
        // Whatever was taken in earlier passes is already drawn and published. The closing panel
        // ignores the interval, so it carries the final figures.
        if (last) {
            log.publish(sse("panel", panelJson()));
            return;
        }
        for (Item &item : items) {
            switch (item.kind) {
                case Item::kBegin: {
                    // Built before paperLock is taken, so requests are not held up by it.
                    auto fresh = std::make_shared<Paper>(item.format, options.tiles);
                    {
                        std::lock_guard<std::mutex> hold(paperLock);
                        paper = fresh;
                        // Changed under the same lock as the paper, so a request sees a number and
                        // a paper that belong together.
                        ++chart;
                        ended = false;
                    }
                    current = fresh;
                    // The new paper counts its rows from the start; with the old figure kept,
                    // publishRows() would hold back its first rows.
                    published = 0;
                    publishPaper();
                    break;
                }
                case Item::kBytes:
                    // Bytes that arrive before any chart has begun have no paper to go to and are
                    // dropped.
                    if (current) current->feed(item.bytes.data(), item.bytes.size());
                    break;
                case Item::kEnd: {
                    std::lock_guard<std::mutex> hold(paperLock);
                    ended = true;
                    std::lock_guard<std::mutex> panel(panelLock);
                    // The panel shows "ended" as its state, so it has to go out again.
                    panelChanged = true;
                    break;
                }
            }
        }
        if (current) {
            // Once per pass, after all the items: many small blocks from the host become a single
            // rows event.
            publishRows(*current);
            current->tiles().encodePending();
        }
        const Clock::time_point now = Clock::now();
        bool changed;
        {
            std::lock_guard<std::mutex> hold(panelLock);
            changed = panelChanged;
        }
        if (changed && now - lastPanel >= kPanelInterval) {
            lastPanel = now;
            log.publish(sse("panel", panelJson()));
        }
    }
}

// Call it without paperLock held, since paperJson() takes that lock itself and a std::mutex cannot
// be locked twice by one thread.
void LiveView::Impl::publishPaper() { log.publish(sse("paper", paperJson())); }

// New rows go out with their pixels while they are few; after a burst the page
// fetches the tiles instead.
void LiveView::Impl::publishRows(Paper &p) {
    // Runs on the renderer's thread, the only one that changes chart and published, so both are
    // read here without paperLock.
    const TileStore::Counts c = p.tiles().counts();
    const int64_t first = published;
    if (c.rows <= first) return;
    // "rows" is the new total and not the number added: with 100 published and 130 drawn, first is
    // 100 and rows is 130.
    json event = {{"chart", chart}, {"first", first}, {"rows", c.rows}, {"firstTile", c.firstTile}};
    std::vector<uint8_t> png;
    // At most one tile's height of rows is sent inline. If the picture cannot be had, the event
    // still goes out, without "png".
    if (c.rows - first <= p.tiles().tileRows() && p.tiles().recentRowsPng(first, c.rows - first, &png))
        event["png"] = base64(png);
    published = c.rows;
    log.publish(sse("rows", event));
}

json LiveView::Impl::paperJson() {
    // Held to the end, so the chart number, the dimensions and the row counts all describe the
    // same paper.
    std::lock_guard<std::mutex> hold(paperLock);
    json j = {{"chart", chart}, {"ended", ended}};
    if (!paper) {
        j["rows"] = 0;
        return j;
    }
    const TileStore &t = paper->tiles();
    const TileStore::Counts c = t.counts();
    j["width"] = t.width();
    j["dpi"] = t.dpi();
    j["tileRows"] = t.tileRows();
    j["rows"] = c.rows;
    j["firstTile"] = c.firstTile;
    return j;
}

json LiveView::Impl::panelJson() {
    json j;
    TileStore::Counts c;
    bool haveChart;
    bool hasEnded;
    {
        // The paper's facts are copied first and this lock is released before panelLock is taken.
        std::lock_guard<std::mutex> hold(paperLock);
        haveChart = paper != nullptr;
        hasEnded = ended;
        if (paper) c = paper->tiles().counts();
    }
    std::lock_guard<std::mutex> hold(panelLock);
    panelChanged = false;
    j["title"] = title;
    j["state"] = !haveChart ? "waiting" : hasEnded ? "ended" : "recording";
    json list = json::array();
    for (size_t i = 0; i < channels.size(); ++i) {
        json ch = {{"name", channels[i].name}, {"units", channels[i].units}, {"event", channels[i].event}};
        // The key is left out when no value has come or it is NaN or infinite, which JSON cannot
        // express.
        if (i < values.size() && valueSeen[i] && std::isfinite(values[i])) ch["value"] = values[i];
        list.push_back(ch);
    }
    j["channels"] = list;
    // After 250 alarms the count says 250, while the list holds the newest 200, newest first.
    j["alarms"] = {{"count", alarmCount}, {"recent", json(alarms)}};
    j["printer"] = {{"condition", conditionName(printer.condition)},
                    {"queued", printer.queuedBytes},
                    {"stalledSeconds", printer.stalledSeconds},
                    {"destination", printer.destination},
                    {"error", printer.error}};
    j["summary"] = {{"samples", summary.samples},   {"skipped", summary.skipped},
                    {"fieldsLeftOut", summary.fieldsLeftOut}, {"alarms", summary.alarms},
                    {"chartSeconds", summary.chartSeconds}, {"bytesSent", summary.bytesSent}};
    json notes = json::array();
    if (!c.note.empty()) notes.push_back(c.note);
    if (!behindNote.empty()) notes.push_back(behindNote);
    j["notes"] = notes;
    j["tiles"] = {{"memoryBytes", c.memoryBytes}, {"fileBytes", c.fileBytes}, {"inFile", c.tilesInFile}};
    return j;
}

// --- Requests -----------------------------------------------------------------

void LiveView::Impl::tile(const httplib::Request &req, httplib::Response &res) {
    std::shared_ptr<Paper> p;
    int64_t number;
    {
        // Only the reference and the number are taken under the lock; fetching the tile afterwards
        // does not hold up the renderer's next chart.
        std::lock_guard<std::mutex> hold(paperLock);
        p = paper;
        number = chart;
    }
    // Cannot throw: the route lets through only 1 to 12 digits here, and 1 to 9 for the chart.
    const int64_t index = std::stoll(req.matches[2].str());
    // A tile of an earlier chart is gone; the page asks again after it hears of the new one.
    std::vector<uint8_t> png;
    bool complete = false;
    if (!p || std::stoll(req.matches[1].str()) != number || !p->tiles().tilePng(index, &png, &complete)) {
        res.status = 404;
        res.set_content("No such tile.\n", "text/plain; charset=utf-8");
        return;
    }
    res.set_header("Cache-Control", complete ? "max-age=31536000, immutable" : "no-store");
    res.set_content(std::string(png.begin(), png.end()), "image/png");
}

void LiveView::Impl::events(const httplib::Request &, httplib::Response &res) {
    // One thread a page: past the limit a page is turned away at once.
    if (streams.fetch_add(1) >= options.maxStreams) {
        // Counting first and testing the old value keeps two pages from both taking the last
        // place. With a limit of 8 the ninth reads 8 and gives its count back.
        streams.fetch_sub(1);
        res.status = 503;
        res.set_header("Retry-After", "10");
        res.set_content("Too many pages are following this recording.\n", "text/plain; charset=utf-8");
        return;
    }
    // Holds one place in streams and gives it back in its destructor, so the place is freed
    // however the stream ends.
    struct Follower {
        explicit Follower(std::atomic<int> &c) : count(c) {}
        ~Follower() { count.fetch_sub(1); }
        std::atomic<int> &count;
        uint64_t seq = 0;
        bool started = false;
    };
    // The provider is stored as a copyable function. Its copies share this one follower, so the
    // place is given back once, with the last copy.
    auto f = std::make_shared<Follower>(streams);
    res.set_header("Cache-Control", "no-store");
    // The server calls this again after each true; false ends the stream. Each call sends the
    // snapshot, a ping or a batch of events.
    res.set_chunked_content_provider("text/event-stream", [this, f](size_t, httplib::DataSink &sink) {
        if (!f->started) {
            f->started = true;
            // Numbered before the snapshot: events after it may repeat some of its rows, never miss any.
            f->seq = log.last();
            // The retry line makes the browser wait two seconds before it reconnects. The paper
            // goes before the panel.
            const std::string first = "retry: 2000\n\n" + sse("paper", paperJson()) + sse("panel", panelJson());
            return sink.write(first.data(), first.size());
        }
        std::vector<EventLog::Text> texts;
        switch (log.after(&f->seq, &texts, kPingInterval)) {
            case EventLog::Wait::kStopping:
            case EventLog::Wait::kTooFarBehind:
                return false;  // the page reconnects and starts from the tiles
            case EventLog::Wait::kNothing: {
                static constexpr char kPing[] = ": ping\n\n";
                // A line that starts with a colon is a comment to the browser. The size leaves out
                // the terminating zero.
                return sink.write(kPing, sizeof kPing - 1);
            }
            case EventLog::Wait::kEvents:
                break;
        }
        // Written after the log's lock is released, so a slow page delays neither the renderer nor
        // other pages.
        for (const EventLog::Text &t : texts)
            if (!sink.write(t->data(), t->size())) return false;
        return true;
    });
}

// Every route the view serves; anything else is 404, and nothing but GET and HEAD is taken.
void LiveView::Impl::route() {
    // Keeps the pointers it is given, so the bodies must be zero-terminated and outlive the
    // server.
    const auto fixed = [](const char *body, const char *type) {
        return [body, type](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(body, type);
        };
    };
    server.Get("/", fixed(kPageHtml, "text/html; charset=utf-8"));
    server.Get("/live.js", fixed(kPageScript, "text/javascript; charset=utf-8"));
    server.Get("/live.css", fixed(kPageStyle, "text/css; charset=utf-8"));
    server.Get("/state", [this](const httplib::Request &, httplib::Response &res) {
        // The two parts are taken under separate locks, one after the other, so rows may be added
        // between them.
        json j = {{"paper", paperJson()}, {"panel", panelJson()}};
        res.set_header("Cache-Control", "no-store");
        res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
    });
    // The digit limits keep both numbers within the range of stoll in tile(); a longer number
    // matches no route and is a 404.
    server.Get(R"(/tiles/([0-9]{1,9})/([0-9]{1,12})\.png)",
               [this](const httplib::Request &req, httplib::Response &res) { tile(req, res); });
    server.Get("/events", [this](const httplib::Request &req, httplib::Response &res) { events(req, res); });
}

// --- The view -----------------------------------------------------------------

std::unique_ptr<LiveView> LiveView::start(const ServeOptions &options, std::string *error) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    Impl &v = *impl;
    httplib::Server &s = v.server;
    // Each event stream occupies a thread for its whole life. With 8 streams and 4 workers there
    // are 12 threads, so 4 still answer tiles when all the streams are taken.
    const int threads = options.maxStreams + options.workers;
    // Called by the server when it starts to listen; the server owns the queue. Referring to v
    // works because the Impl stays at its place on the heap when its pointer is moved.
    s.new_task_queue = [threads, &v] {
        return new BoundedQueue(threads, kWaitingConnections, kTurnedAway, v.queueLock, v.queue);
    };
    s.set_keep_alive_max_count(100);
    // A browser sends its request as soon as it connects: a connection that
    // sends nothing holds a thread only briefly.
    s.set_keep_alive_timeout(2);
    s.set_read_timeout(2);
    // A page that stops reading is dropped once its socket has been full this long.
    s.set_write_timeout(2);
    s.set_payload_max_length(1024);
    s.set_tcp_nodelay(true);
    // The policy starts from 'none', so anything the page is to load from a new kind of source
    // needs its own entry here.
    s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Content-Security-Policy",
                            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
                            "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}});
    // A page elsewhere may not reach a view on this machine's loopback by a
    // name of its own that resolves here: such a view answers only to its own names.
    const bool loopback = isLoopback(options.host);
    // Runs ahead of the routes on the connection's own thread. A true loopback adds the check of
    // the Host header.
    s.set_pre_routing_handler([&v, loopback](const httplib::Request &req, httplib::Response &res) {
        const auto refuse = [&](int status, const char *text) {
            res.status = status;
            res.set_header("Connection", "close");
            res.set_content(text, "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        };
        // Tested first: the overflow has a single thread, and an event stream let through here
        // would occupy it.
        if (overflowConnection) return refuse(503, "Too many connections; try again shortly.\n");
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            return refuse(405, "This view is read-only: GET and HEAD only.\n");
        }
        if (loopback) {
            const std::string host = req.get_header_value("Host");
            // A browser leaves out port 80.
            const std::string port = v.port == 80 ? "" : ":" + std::to_string(v.port);
            const std::string named = v.options.host.find(':') != std::string::npos ? "[" + v.options.host + "]"
                                                                                    : v.options.host;
            // An exact comparison, port included. A request without the header gives an empty
            // string, which matches none of them.
            if (host != "127.0.0.1" + port && host != "localhost" + port && host != "[::1]" + port &&
                host != named + port)
                return refuse(421, "This view answers only to its loopback address.\n");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // Answers from refuse(), tile() and events() bring their own text; only errors without
        // one, such as an unknown path, are filled in.
        if (!res.body.empty()) return;
        const char *what = res.status == 404 ? "Not found: this view serves only its own page, its tiles and its events."
                           : res.status == 413 ? "Request too large."
                           : res.status == 414 ? "Request line too long."
                                               : "Bad request.";
        res.set_content(std::to_string(res.status) + " " + what + "\n", "text/plain; charset=utf-8");
    });
    v.route();
    // Binding happens here and not on the listener's thread, so that a failure can be reported to
    // the caller and port() is right on return.
    if (options.port == 0)
        v.port = s.bind_to_any_port(options.host);
    else
        v.port = s.bind_to_port(options.host, options.port) ? options.port : -1;
    if (v.port <= 0) {
        *error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " +
                 (errno ? std::strerror(errno) : "no such address");
        // No thread has been started yet, so the Impl can simply be destroyed.
        return nullptr;
    }
    v.renderer = std::thread([&v] { v.render(); });
    // Listening blocks until the destructor calls stop(), hence a thread of its own.
    v.listener = std::thread([&v] {
        v.server.listen_after_bind();
        v.listenerDone = true;
    });
    return std::unique_ptr<LiveView>(new LiveView(std::move(impl)));
}

LiveView::LiveView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: render() empties the inbox and publishes the last panel, the log then lets
// each stream end after its remaining events, and only then does the server stop.
LiveView::~LiveView() {
    Impl &v = *impl_;
    // The renderer first: what it still has goes into the log, and the pages
    // get it before their streams end.
    {
        std::lock_guard<std::mutex> hold(v.inboxLock);
        v.stopping = true;
    }
    v.inboxReady.notify_all();
    // From here on nothing more is published, so the log may be told to stop.
    v.renderer.join();
    v.log.stop();
    // stop() before the listener runs would be lost.
    while (!v.server.is_running() && !v.listenerDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard<std::mutex> hold(v.queueLock);
        // Frees the accepting thread if it is waiting for room in enqueue(), so it can get back to
        // see the stop. A null pointer means there is no queue at the moment.
        if (v.queue) v.queue->stopping();
    }
    v.server.stop();
    v.listener.join();
}

int LiveView::port() const { return impl_->port; }

std::string LiveView::url() const {
    const std::string &h = impl_->options.host;
    return "http://" + (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(impl_->port) +
           "/";
}

// The panel is reset at once, but the paper changes only when the renderer reaches this item,
// after the bytes queued before it. Channels and their last values stay until setChannels().
void LiveView::beginChart(const PaperFormat &format, const std::string &title) {
    {
        std::lock_guard<std::mutex> hold(impl_->panelLock);
        impl_->title = title;
        impl_->alarms.clear();
        impl_->alarmCount = 0;
        impl_->summary = RecordingSummary();
        impl_->panelChanged = true;
    }
    impl_->fed = 0;
    std::lock_guard<std::mutex> hold(impl_->inboxLock);
    impl_->behind = false;
    impl_->inbox.push_back(Impl::Item{Impl::Item::kBegin, format, {}});
    impl_->inboxReady.notify_one();
}

// Copies the bytes and does not wait for drawing, so the recording is not slowed by the view.
void LiveView::feed(const uint8_t *bytes, size_t count) {
    Impl &v = *impl_;
    // Counts all bytes offered, even those refused below. Relaxed is enough, because no other data
    // depends on this counter.
    v.fed.fetch_add(count, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(v.inboxLock);
    if (v.behind || count == 0) return;
    // A block that does not fit is refused whole: with 60 MiB waiting, 5 MiB more is too much.
    // Later blocks are refused as well until the next chart, since bytes after a gap would be read
    // out of context.
    if (v.inboxBytes + count > kInboxLimit) {
        v.behind = true;
        std::lock_guard<std::mutex> panel(v.panelLock);
        v.behindNote = "The view fell behind the recording and stopped; the printer and the recording go on.";
        v.panelChanged = true;
        return;
    }
    // Successive blocks join into one item. A new item is needed after a begin or an end, so that
    // bytes stay on their side of it.
    if (v.inbox.empty() || v.inbox.back().kind != Impl::Item::kBytes)
        v.inbox.push_back(Impl::Item{Impl::Item::kBytes, {}, {}});
    std::vector<uint8_t> &b = v.inbox.back().bytes;
    b.insert(b.end(), bytes, bytes + count);
    v.inboxBytes += count;
    v.inboxReady.notify_one();
}

// Callback form of feed() for a plain function pointer; user must be a LiveView that is still
// alive.
void LiveView::tap(void *user, const uint8_t *bytes, size_t count) {
    static_cast<LiveView *>(user)->feed(bytes, count);
}

// Queued behind the bytes, so the chart counts as ended only after they have been drawn.
void LiveView::endChart() {
    std::lock_guard<std::mutex> hold(impl_->inboxLock);
    impl_->inbox.push_back(Impl::Item{Impl::Item::kEnd, {}, {}});
    impl_->inboxReady.notify_one();
}

void LiveView::setChannels(std::vector<ChannelInfo> channels) {
    std::lock_guard<std::mutex> hold(impl_->panelLock);
    // Sized before the channels are moved away. The three vectors must keep one length, as
    // panelJson() uses the same index in all of them.
    impl_->values.assign(channels.size(), 0.0);
    impl_->valueSeen.assign(channels.size(), false);
    impl_->channels = std::move(channels);
    impl_->panelChanged = true;
}

void LiveView::setValue(size_t channel, double value) {
    std::lock_guard<std::mutex> hold(impl_->panelLock);
    // A channel outside the current list is ignored, which includes any value that comes before
    // setChannels().
    if (channel >= impl_->values.size()) return;
    impl_->values[channel] = value;
    impl_->valueSeen[channel] = true;
    impl_->panelChanged = true;
}

void LiveView::addAlarm(const std::string &text) {
    std::lock_guard<std::mutex> hold(impl_->panelLock);
    impl_->alarms.push_front(text);
    // Drops the oldest from the list only; the count below still goes up.
    if (impl_->alarms.size() > kMaxAlarms) impl_->alarms.pop_back();
    ++impl_->alarmCount;
    impl_->panelChanged = true;
}

void LiveView::setSummary(const RecordingSummary &summary) {
    std::lock_guard<std::mutex> hold(impl_->panelLock);
    impl_->summary = summary;
    impl_->panelChanged = true;
}

void LiveView::setPrinter(const PrinterState &state) {
    std::lock_guard<std::mutex> hold(impl_->panelLock);
    const PrinterState &p = impl_->printer;
    // Stalled time is compared in whole seconds: 3.2 to 3.9 changes nothing, 3.9 to 4.1 does. This
    // keeps a stall from sending a panel at every call.
    if (p.condition == state.condition && p.queuedBytes == state.queuedBytes &&
        std::floor(p.stalledSeconds) == std::floor(state.stalledSeconds) && p.destination == state.destination &&
        p.error == state.error)
        return;
    impl_->printer = state;
    impl_->panelChanged = true;
}

// Goes back to zero when the renderer takes up a new chart, so it does not only grow.
int64_t LiveView::rowsPublished() const { return impl_->published.load(); }

// May for a moment include a page that is just being turned away.
int LiveView::streams() const { return impl_->streams.load(); }

uint64_t LiveView::bytesFed() const { return impl_->fed.load(std::memory_order_relaxed); }

}  // namespace live
