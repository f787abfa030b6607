// The recorder as a child process, and texts found in its chart.
#include "chart_reading.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "chart_fixture.h"
#include "printer_port.h"
#include "stripchart.h"

namespace rectest {

// Gives a test its own directory, runs the recorder in it as a child process and finds texts in
// the chart it printed. A Recorder forks on construction, takes input through send and closeInput,
// and is reaped by wait, which keeps the Ending for later calls; the destructor kills a child that
// was not waited for. To find a text, textPattern draws it with the library into a captured stream
// and keeps its dots, and findPattern looks for those dots in the decoded chart.
TempDir::TempDir() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/recorder-test-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir_ = pattern;
}

TempDir::~TempDir() {
    const std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
}

void TempDir::write(const std::string &name, const std::string &text) const {
    std::ofstream out(path(name), std::ios::binary);
    out << text;
}

Recorder::Recorder(const TempDir &dir, const std::vector<std::string> &args, const std::string &input,
                   const std::vector<std::string> &environment, const std::string &workingDir) {
    // The object's address keeps the files apart when several recorders live at once in one
    // directory.
    errPath_ = dir.path("stderr-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt");
    int pipeFds[2] = {-1, -1};
    if (input.empty() && pipe(pipeFds) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
        const bool closed = input == kClosedInput;
        const int in = input.empty() ? pipeFds[0] : closed ? 0 : open(input.c_str(), O_RDONLY);
        // Opened while descriptor 0 is still in use: after closing standard input, open would
        // return 0 for this file.
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The codes 120, 121 and 122 tell a failed start from the recorder's own exit codes. _exit
        // leaves the parent's exit handlers and buffered output alone.
        if (in < 0 || err < 0) _exit(120);
        dup2(in, 0);
        dup2(err, 2);
        if (closed) close(0);
        // While the child held a write end itself, it would never see the end of its input.
        if (input.empty()) close(pipeFds[1]);
        // As a terminal's child gets it, whether or not this test runs under nohup.
        ::signal(SIGHUP, SIG_DFL);
        // putenv keeps the pointer, not a copy; the strings stay in place until execv.
        for (const std::string &e : environment) putenv(const_cast<char *>(e.c_str()));
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(122);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(RECORDER_PATH));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(RECORDER_PATH, argv.data());
        _exit(121);
    }
    if (input.empty()) {
        close(pipeFds[0]);
        input_ = pipeFds[1];
    }
}

// Reads the whole file again every 5 ms. Only the sleeps count towards the time-out, so the real
// wait can be longer. Matches may overlap: "aa" is seen twice in "aaa".
bool Recorder::waitForErr(const std::string &text, int timeoutMs, size_t times) const {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        const std::vector<uint8_t> bytes = readFile(errPath_);
        const std::string err(bytes.begin(), bytes.end());
        size_t seen = 0;
        for (size_t at = err.find(text); at != std::string::npos && seen < times; at = err.find(text, at + 1)) ++seen;
        if (seen >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

Recorder::~Recorder() {
    if (!ended_) {
        signal(SIGKILL);
        wait(10000);
    }
    closeInput();
}

void Recorder::send(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so the rest is sent in further rounds; an error
        // ends the sending silently.
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void Recorder::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void Recorder::signal(int sig) {
    // Once reaped, the process number may belong to another process, and kill with -1 would reach
    // every process it may signal.
    if (pid_ > 0 && !ended_) kill(pid_, sig);
}

Ending Recorder::wait(int timeoutMs) {
    if (ended_) return ending_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    rusage usage{};
    for (;;) {
        // wait4 also returns the resource usage, and with WNOHANG it returns 0 while the child
        // runs, which leaves room for the deadline.
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // Waits without a limit to reap the killed child; the Ending then has exit code -1 and
            // signal SIGKILL.
            wait4(pid_, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended_ = true;
    ending_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ending_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ending_.maxRssKb = usage.ru_maxrss;
    // Read only after the child has ended, so that its last messages are included.
    std::ifstream err(errPath_);
    ending_.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return ending_;
}

Ending run(const TempDir &dir, const std::vector<std::string> &args, const std::string &input) {
    // An empty input would open a pipe that nothing closes before wait, so a recorder that reads
    // to the end would run into the time-out.
    Recorder r(dir, args, input);
    return r.wait();
}

std::vector<uint8_t> readFile(const std::string &path) {
    // A file that does not exist reads as empty, which waitForErr relies on until the child has
    // created its error file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Pattern textPattern(const sctest::Mode &mode, double width, double offset, double height,
                    const std::string &text) {
    sc::PortCapture capture;
    sc::portCapture(0, &capture);
    int16_t status = SC_OK;
    SC_Init(0, mode.pins, mode.highRes, 1.0, width, 1.0, &status);
    SC_Window *w = SC_AddTextWindow(offset, height, &status);
    SC_Text(w, text.c_str(), &status);
    const double rowsPerInch = mode.pins == 9 ? (mode.highRes ? 144 : 72) : 180;
    // Allows twice the height for each byte of text, and 100 rows more: four characters of 0.1
    // inch at 180 rows an inch give 144 + 100 = 244.
    const long rows = static_cast<long>(static_cast<double>(text.size()) * height * 2 * rowsPerInch) + 100;
    for (long r = 0; r < rows; ++r) {
        SC_Update();
        SC_AdvanceTime(1.0 / rowsPerInch);
    }
    SC_Close();
    sc::portCapture(0, nullptr);
    sctest::resetLibrary();
    const sctest::DecodedChart chart = sctest::decodeChart(capture.bytes, mode);
    const long total = static_cast<long>(chart.bands.size()) * chart.bandRows;
    // Relative to the first dot.
    long firstRow = -1;
    int firstCol = 0;
    for (long r = 0; r < total && firstRow < 0; ++r)
        for (int c = 0; c < chart.columns; ++c)
            if (chart.dot(r, c)) {
                firstRow = r;
                firstCol = c;
                break;
            }
    Pattern relative;
    relative.column = firstCol;
    for (long r = firstRow; r >= 0 && r < total; ++r)
        for (int c = 0; c < chart.columns; ++c)
            if (chart.dot(r, c)) relative.dots.emplace_back(static_cast<int>(r - firstRow), c - firstCol);
    return relative;
}

std::vector<long> findPattern(const sctest::DecodedChart &chart, const Pattern &pattern, long rowFrom,
                              long rowTo, int columnSlack) {
    std::vector<long> rows;
    // An empty pattern would otherwise match at every row.
    if (pattern.empty()) return rows;
    for (long r = std::max(0L, rowFrom); r <= rowTo; ++r)
        for (int c = pattern.column - columnSlack; c <= pattern.column + columnSlack; ++c) {
            bool all = true;
            // Only the pattern's own dots are tested, so a grid line running through the text does
            // not prevent a match.
            for (const auto &[dr, dc] : pattern.dots)
                if (!chart.dot(r + dr, c + dc)) {
                    all = false;
                    break;
                }
            if (all) {
                rows.push_back(r);
                // One matching column is enough, so a row is listed once at most.
                break;
            }
        }
    return rows;
}

long dotsIn(const sctest::DecodedChart &chart, long r0, long r1, int c0, int c1) {
    long n = 0;
    for (long r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) n += chart.dot(r, c);
    return n;
}

}  // namespace rectest
