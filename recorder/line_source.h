// Where the lines come from: standard input, a file, a file that grows, or a
// serial device. Every line is bounded in length; a wait can be cut short.
#pragma once

#include <csignal>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace recorder {

struct Settings;

// Lines longer than this are dropped whole.
constexpr size_t kMaxLine = size_t{1} << 20;

class LineSource {
public:
    enum class Status {
        kLine,     // a line, without its end
        kTooLong,  // a line longer than kMaxLine was dropped
        kIdle,     // nothing came for a while (live sources)
        kEnd,      // the end of the input
        kError,    // the input cannot be read; see error()
    };

    // Opens the source the settings name; null with a message if it cannot.
    static std::unique_ptr<LineSource> open(const Settings &settings, std::string *error);
    // A source on a descriptor it takes over; `live` when data arrives over time.
    LineSource(int fd, std::string name, bool live, bool follow);
    ~LineSource();
    LineSource(const LineSource &) = delete;
    LineSource &operator=(const LineSource &) = delete;

    // The next line (valid until the next call) or what happened instead.
    // Live sources return kIdle after `idleSeconds` without a line.
    Status next(std::string_view *line, double idleSeconds = 0.25);

    // Waits end early when this becomes non-zero (set from a signal handler).
    void stopOn(const volatile std::sig_atomic_t *flag) { stop_ = flag; }

    // A followed file that is renamed or removed and created again under
    // its name is opened again, as tail -F does.
    void reopenWhenReplaced(bool reopen) { reopen_ = reopen; }

    // Whether `path` names the file being read (standard input included),
    // by device and inode; a character device may be both.
    bool reads(const std::string &path) const;

    bool live() const { return live_; }
    const std::string &name() const { return name_; }
    const std::string &error() const { return error_; }

private:
    bool fill(double idleSeconds, Status *status);
    bool truncatedOrReplaced();

    int fd_;
    std::string name_;
    bool live_;
    bool follow_;
    bool reopen_ = false;
    bool gone_ = false;  // the followed name has been removed; said once
    const volatile std::sig_atomic_t *stop_ = nullptr;
    std::vector<char> buffer_;
    size_t start_ = 0;       // first byte of the next line
    size_t scanned_ = 0;     // bytes from start_ known to hold no line end
    size_t end_ = 0;         // bytes in the buffer
    bool dropping_ = false;  // inside a line that is too long
    bool skipLf_ = false;    // the last line ended with a CR at the end of the data read
    bool eof_ = false;
    std::string error_;
};

}  // namespace recorder
