// Runs the recorder as a child process and reads its chart back: the printer
// stream decoded into dots, and texts found in it by the dots the library
// draws for the same text in a window of the same place and size.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stream_decoder.h"

namespace rectest {

// A directory of its own for each test, removed with what it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &text) const;

private:
    std::string dir_;
};

struct Ending {
    int exitCode = -1;  // -1: ended by a signal, or killed at the time-out
    int signal = 0;
    std::string err;  // standard error
    long maxRssKb = 0;
};

// As `input` of a Recorder: standard input closed, as the shell's `<&-` leaves it.
inline const std::string kClosedInput = "<&-";

class Recorder {
public:
    // Starts the recorder with `args`; standard input from `input` (a path,
    // or kClosedInput), or a pipe when `input` is empty. Standard error goes to a file in `dir`.
    Recorder(const TempDir &dir, const std::vector<std::string> &args, const std::string &input = "",
             const std::vector<std::string> &environment = {}, const std::string &workingDir = "");
    ~Recorder();
    void send(const std::string &text);
    void closeInput();
    void signal(int sig);
    Ending wait(int timeoutMs = 60000);
    // Waits until its standard error holds `text` (`times` times); false on time-out.
    bool waitForErr(const std::string &text, int timeoutMs = 20000, size_t times = 1) const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string errPath_;
    bool ended_ = false;
    Ending ending_;
};

// Runs to the end with standard input from `input` (or /dev/null).
Ending run(const TempDir &dir, const std::vector<std::string> &args, const std::string &input = "/dev/null");

std::vector<uint8_t> readFile(const std::string &path);

// The dots of `text` in a text window at `offset`, `height` (inches) on a chart
// of `width` inches in `mode`, relative to its first dot (rows, then columns).
struct Pattern {
    std::vector<std::pair<int, int>> dots;
    int column = 0;  // where the first dot lies across the paper
    bool empty() const { return dots.empty(); }
};
Pattern textPattern(const sctest::Mode &mode, double width, double offset, double height,
                    const std::string &text);

// The chart rows in [rowFrom, rowTo] where the pattern begins, at its own column
// give or take `columnSlack`.
std::vector<long> findPattern(const sctest::DecodedChart &chart, const Pattern &pattern, long rowFrom,
                              long rowTo, int columnSlack = 2);

// Dots in rows [r0, r1] and columns [c0, c1].
long dotsIn(const sctest::DecodedChart &chart, long r0, long r1, int c0, int c1);

}  // namespace rectest
