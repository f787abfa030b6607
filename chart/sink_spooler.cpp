// The system spooler as the printer: `lp -o raw [-d QUEUE]`, run without a
// shell, reads the whole chart on its standard input as one job. Before the
// chart, `lp` must be on PATH and the queue known to `lpstat`; a spooler that
// stops reading is waited for, one that exits early or fails loses the job.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port_sink.h"
#include "printer_port.h"

extern char **environ;

namespace sc {

namespace {

constexpr int kLpstatMilliseconds = 5000;  // a print server that does not answer

bool onPath(const char *command) {
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        std::string candidate = colon == start ? std::string(".") : dirs.substr(start, colon - start);
        candidate.append("/").append(command);
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = colon + 1;
    }
    return false;
}

// Waits for `pid` until `deadline` (for ever when `forever`), killing it then:
// its wait status, or -1 when it had to be killed.
int reap(pid_t pid, Clock::time_point deadline, bool forever) {
    int wstatus = 0;
    int nap = 1;
    for (;;) {
        const pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) return wstatus;
        if (r < 0 && errno != EINTR) return -1;
        if (!forever && Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        poll(nullptr, 0, nap);
        nap = std::min(nap * 2, 20);
    }
}

// Runs `argv` with the C locale, standard output into `out`, standard error
// discarded; its exit status, or -1 when it could not run or took too long.
int runQuiet(std::vector<std::string> args, std::string *out) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");  // its words are read below
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLpstatMilliseconds);
    char chunk[512];
    for (;;) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || !waitReadable(pipeFds[0], left)) break;
        const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        if (out->size() < 4096) out->append(chunk, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    const int wstatus = reap(pid, deadline, false);
    return wstatus >= 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

class SpoolerSink final : public Sink {
public:
    explicit SpoolerSink(const std::string &queue) : Sink("lp:" + queue), queue_(queue) {}
    ~SpoolerSink() override { close(); }

    OpenResult open(const std::atomic<bool> *, std::string *why) override {
        if (!usable(why)) return OpenResult::Failed;
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            *why = "lp: " + reasonText(errno);
            return OpenResult::Failed;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        // The job id line would mix with the host's own console output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string lp = "lp", o = "-o", raw = "raw", d = "-d", q = queue_;
        char *argv[] = {lp.data(), o.data(), raw.data(), queue_.empty() ? nullptr : d.data(), q.data(), nullptr};
        const int rc = posix_spawnp(&pid_, "lp", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[0]);
        if (rc != 0) {
            ::close(pipeFds[1]);
            pid_ = -1;
            *why = std::string("lp: ") + reasonText(rc);
            return OpenResult::Failed;
        }
        fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
        fd_ = pipeFds[1];
        return OpenResult::Open;
    }

    uint8_t probe(std::string *why) override { return usable(why) ? kStatusReady : kStatusIoError; }

    ssize_t write(const uint8_t *data, size_t size) override { return writeSome(fd_, data, size, EPIPE); }

    int fd() const override { return fd_; }

    size_t unread() const override { return bytesUnread(fd_); }

    bool peerGone(short revents) const override { return (revents & POLLERR) != 0; }

    bool finish(Clock::time_point deadline, const std::atomic<bool> *, std::string *why) override {
        closePipe();
        if (pid_ <= 0) return true;
        const int wstatus = reap(pid_, deadline, deadline == Clock::time_point::max());
        pid_ = -1;
        if (wstatus < 0) {
            *why = "lp: did not finish the job in time";
            return false;
        }
        if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return true;
        *why = WIFEXITED(wstatus) ? "lp: exited with status " + std::to_string(WEXITSTATUS(wstatus))
                                  : "lp: ended by signal " + std::to_string(WTERMSIG(wstatus));
        return false;
    }

    void disown() override {
        closePipe();
        pid_ = -1;
    }

    void close() override {
        closePipe();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            reap(pid_, Clock::now(), false);
        }
        pid_ = -1;
    }

private:
    // `lp` is there and knows the queue; `lpstat` is asked where it is installed.
    bool usable(std::string *why) const {
        if (!onPath("lp")) {
            *why = "lp: command not found";
            return false;
        }
        if (!onPath("lpstat")) return true;
        std::string out;
        if (queue_.empty()) {
            const int rc = runQuiet({"lpstat", "-d"}, &out);
            if (rc == 0 && out.find("no system default destination") != std::string::npos) {
                *why = "lp: there is no default queue (name one: lp:QUEUE)";
                return false;
            }
            return true;
        }
        const int rc = runQuiet({"lpstat", "-p", queue_}, &out);
        if (rc == 0) return true;
        *why = name() + ": " + (rc < 0 ? "lpstat did not answer" : "the spooler has no queue " + queue_);
        return false;
    }

    void closePipe() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string queue_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

}  // namespace

std::unique_ptr<Sink> makeSpoolerSink(const std::string &queue) { return std::make_unique<SpoolerSink>(queue); }

}  // namespace sc
