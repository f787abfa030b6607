// Child processes on pipes or a pseudo-terminal, for end-to-end runs of the
// example programs.
#include "program_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>

// Forks a program onto two pipes or one pseudo-terminal and gathers what it writes in raw_ through
// a non-blocking descriptor. Reading goes through readAvailable, which waitFor and finish call in
// turn with a non-blocking waitpid, because a child stuck on a full pipe would not end. ended_
// means the child has been reaped, so no later signal or wait reaches a process id the system may
// have reused. Searches see raw_ without its carriage returns.
extern char **environ;

namespace sctest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever". Fractions are cut, so
// 0.9 ms left already counts as expired.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string> &added) {
    std::vector<std::string> merged;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Compares the name together with its '=', which an added entry must have: "TZ=UTC"
        // replaces "TZ=..." but leaves "TZDIR=..." alone.
        for (const std::string &a : added)
            if (entry.compare(0, a.find('=') + 1, a, 0, a.find('=') + 1) == 0) replaced = true;
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), added.begin(), added.end());
    return merged;
}

// In the child, between fork and exec: default signal dispositions, so the
// program meets the console a user would give it.
[[noreturn]] void execProgram(const std::string &program, std::vector<char *> &argv, std::vector<char *> &envp) {
    // An ignored signal stays ignored across exec, and so does a blocked one, so both the
    // dispositions and the mask are reset here.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. A failed exec shows
    // up as exit code 127.
    _exit(127);
}

}  // namespace

ProgramSession::ProgramSession(Console console, const std::string &program,
                               const std::vector<std::string> &environment,
                               const std::vector<std::string> &arguments)
    : console_(console) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of args, which must not change or go away before exec.
    // Both lists are built before fork, so the child need not allocate.
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (console == Console::Terminal) {
        int master = -1;
        if (openpty(&master, &terminal_, nullptr, nullptr, nullptr) != 0) return;
        tcgetattr(terminal_, &startTerminal_);
        pid_ = fork();
        if (pid_ == 0) {
            close(master);
            // The order matters: only a session leader can take a controlling terminal.
            setsid();
            ioctl(terminal_, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) dup2(terminal_, fd);
            close(terminal_);
            execProgram(program, argv, envp);
        }
        // One descriptor serves both directions, hence the comparison in the destructor. The
        // parent keeps terminal_ open, so the child's end does not show as a hang-up here; waitpid
        // has to report it.
        input_ = output_ = master;
    } else {
        int in[2], out[2];
        // Close-on-exec removes the original pipe ends from the child, while the dup2 copies stay.
        // A child still holding in[1] would not see end of input after closeInput.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execProgram(program, argv, envp);
        }
        // If the parent kept out[1], reading output_ would not reach end of file.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    // Lets the read loop in readAvailable stop when the channel is empty instead of blocking.
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
}

ProgramSession::~ProgramSession() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0 && input_ != output_) close(input_);
    if (output_ >= 0) close(output_);
    if (terminal_ >= 0) close(terminal_);
}

void ProgramSession::send(const std::string &text) {
    // A program that has ended must not take the test down with SIGPIPE.
    sigset_t pipeSignal, saved;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        const ssize_t n = write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const timespec now = {0, 0};
    // A write to a broken pipe leaves SIGPIPE pending while it is blocked. It is taken off here,
    // before the old mask returns and would deliver it.
    while (sigtimedwait(&pipeSignal, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void ProgramSession::closeInput() {
    // On a terminal the same descriptor carries the output, so closing it would cut off the
    // transcript.
    if (console_ != Console::Pipes || input_ < 0) return;
    close(input_);
    input_ = -1;
}

void ProgramSession::signal(int sig) {
    if (pid_ > 0 && !ended_) kill(pid_, sig);
}

// Waits for the first bytes, then drains all there is. False covers time-out, end of file and
// error alike; callers ask waitpid which it was.
bool ProgramSession::readAvailable(int timeoutMs) {
    pollfd p = {output_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    bool got = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        raw_.append(buffer, static_cast<size_t>(n));
        got = true;
    }
    return got;
}

bool ProgramSession::waitFor(const std::string &text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The search covers the whole session, so text printed before the call matches at once.
    while (transcript().find(text) == std::string::npos) {
        if (millisecondsLeft(deadline) == 0) return false;
        if (!readAvailable(std::min(millisecondsLeft(deadline), 50))) {
            int status;
            if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                ending_ = WIFEXITED(status) ? Ending{WEXITSTATUS(status), 0} : Ending{-1, WTERMSIG(status)};
            }
            // Output written just before the end may arrive after the last read, so the search
            // gives up only once nothing more comes.
            if (ended_ && !readAvailable(0)) return transcript().find(text) != std::string::npos;
        }
    }
    return true;
}

Ending ProgramSession::finish(int timeoutMs) {
    if (pid_ <= 0) return ending_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended_) {
        readAvailable(20);
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            ending_ = WIFEXITED(status) ? Ending{WEXITSTATUS(status), 0} : Ending{-1, WTERMSIG(status)};
        } else if (millisecondsLeft(deadline) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            ended_ = true;
            ending_ = Ending{-1, SIGKILL};
        }
    }
    // On pipes, end of file returns at once, and the full second passes only if another process
    // still holds the write end. A terminal gives no end of file here, so its last wait takes the
    // whole 50 ms.
    while (readAvailable(console_ == Console::Pipes ? 1000 : 50)) {
    }
    return ending_;
}

std::string ProgramSession::transcript() const {
    std::string text;
    for (const char c : raw_)
        if (c != '\r') text += c;
    return text;
}

int ProgramSession::terminalInputLeft() const {
    int bytes = -1;
    if (terminal_ < 0 || ioctl(terminal_, FIONREAD, &bytes) != 0) return -1;
    return bytes;
}

termios ProgramSession::terminalNow() const {
    termios now = {};
    if (terminal_ >= 0) tcgetattr(terminal_, &now);
    return now;
}

std::string withoutFigures(const std::string &transcript, std::vector<long> *figures) {
    static const std::regex figure("Free memory: (-?[0-9]+)");
    // Figures are appended to what the vector already holds; "Free memory: 512" adds 512.
    if (figures) {
        for (auto it = std::sregex_iterator(transcript.begin(), transcript.end(), figure);
             it != std::sregex_iterator(); ++it)
            figures->push_back(std::stol((*it)[1]));
    }
    return std::regex_replace(transcript, figure, "Free memory: N");
}

}  // namespace sctest
