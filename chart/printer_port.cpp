// The printer service: destinations, jobs, buffering and status of the ports.
#include "printer_port.h"

#include "chart_internal.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace sc {

PortBuffer portOut = {nullptr, nullptr};

namespace {

constexpr int kPortCount = 64;
constexpr uint8_t kStatusReady = kStatusSelected | kStatusNotBusy;

enum class Destination { File, Device, Spooler };

struct Target {
    std::string name;  // as the environment names it
    Destination kind;
    std::string path;   // file or device path
    std::string queue;  // spooler queue; empty for the default queue
};

struct Port {
    bool jobOpen = false;
    bool failed = false;  // a byte of the current or last job was lost
    uint64_t jobTarget = 0;  // hash of the destination name of the current or last job
    int fd = -1;          // destination of the open job
    pid_t spooler = -1;   // the spooler process of the open job
    PortCapture *capture = nullptr;
    int forcedStatus = -1;
    SC_OutputTap tap = nullptr;  // the host's copy of the stream
    void *tapUser = nullptr;
};

std::array<Port, kPortCount> ports;
int16_t selectedPort = -1;  // port whose bytes are in the buffer
uint8_t buffer[kPortBufferBytes];

// Files written by this process: the first chart truncates, later ones
// append. Fixed storage, so a closed chart leaves nothing on the heap.
struct FileId {
    dev_t device;
    ino_t inode;
};
std::array<FileId, 64> startedFiles;
size_t startedCount = 0;

bool startedBefore(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    for (size_t i = 0; i < std::min(startedCount, startedFiles.size()); ++i)
        if (startedFiles[i].device == st.st_dev && startedFiles[i].inode == st.st_ino) return true;
    return false;
}

void rememberStarted(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) startedFiles[startedCount++ % startedFiles.size()] = {st.st_dev, st.st_ino};
}

uint64_t nameHash(const std::string &name) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

Port *portAt(int16_t port) {
    if (port < 0 || port >= kPortCount) return nullptr;
    return &ports[static_cast<size_t>(port)];
}

Target targetOf(int16_t port) {
    char variable[16];
    char fallback[16];
    std::snprintf(variable, sizeof variable, "SC_LPT%d", port + 1);
    std::snprintf(fallback, sizeof fallback, "lpt%d.prn", port + 1);
    const char *value = std::getenv(variable);
    const std::string name = value && *value ? value : fallback;
    if (name.rfind("lp:", 0) == 0) return {name, Destination::Spooler, {}, name.substr(3)};
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return {name, Destination::Device, name, {}};
    return {name, Destination::File, name, {}};
}

// A spooler that exits early must not kill the host: SIGPIPE is held back
// around every write and a signal raised by it is taken out again.
class HoldSigpipe {
public:
    HoldSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    }
    ~HoldSigpipe() {
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec now = {0, 0};
                while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    HoldSigpipe(const HoldSigpipe &) = delete;
    HoldSigpipe &operator=(const HoldSigpipe &) = delete;

private:
    sigset_t pipe_;
    sigset_t saved_;
    bool wasPending_;
};

bool writeAll(int fd, const uint8_t *data, size_t size) {
    HoldSigpipe hold;
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Runs `lp -o raw [-d QUEUE]` without a shell, the chart on its standard input.
bool startSpooler(Port &p, const std::string &queue) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    // The job id line would mix with the host's own console output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string lp = "lp", o = "-o", raw = "raw", d = "-d", q = queue;
    char *argv[] = {lp.data(), o.data(), raw.data(), queue.empty() ? nullptr : d.data(),
                    q.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "lp", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (rc != 0) {
        close(pipeFds[1]);
        return false;
    }
    p.fd = pipeFds[1];
    p.spooler = pid;
    return true;
}

void beginJob(int16_t port) {
    Port *p = portAt(port);
    if (!p) return;
    p->jobOpen = true;
    p->failed = false;
    if (p->capture) return;
    const Target target = targetOf(port);
    p->jobTarget = nameHash(target.name);
    bool opened = false;
    switch (target.kind) {
    case Destination::Spooler:
        opened = startSpooler(*p, target.queue);
        break;
    case Destination::Device:
        p->fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        opened = p->fd >= 0;
        break;
    case Destination::File: {
        const bool started = startedBefore(target.path);
        p->fd = open(target.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (started ? O_APPEND : O_TRUNC), 0666);
        opened = p->fd >= 0;
        if (opened && !started) rememberStarted(p->fd);
        break;
    }
    }
    if (!opened) p->failed = true;
}

void deliver(int16_t port, const uint8_t *data, size_t size) {
    Port *p = portAt(port);
    if (!p || size == 0) return;
    if (!p->jobOpen) beginJob(port);
    if (p->tap) {
        HostCallback inHost;
        p->tap(p->tapUser, data, size);
    }
    if (p->capture) {
        p->capture->bytes.insert(p->capture->bytes.end(), data, data + size);
        return;
    }
    if (p->fd < 0) {
        p->failed = true;
        return;
    }
    if (!writeAll(p->fd, data, size)) p->failed = true;
}

bool canWriteFile(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) == 0;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

bool spoolerFound() {
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        std::string candidate = colon == start ? std::string(".") : dirs.substr(start, colon - start);
        candidate.append("/lp");
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = colon + 1;
    }
    return false;
}

// Maps the status register of a Linux printer device onto the status byte:
// the device reports error and acknowledge active low.
uint8_t deviceStatus(int fd) {
    int raw = 0;
    if (ioctl(fd, LPGETSTATUS, &raw) != 0) return kStatusReady;  // a device without status
    return static_cast<uint8_t>((raw & 0xF8) ^ (kStatusIoError | kStatusAcknowledge));
}

}  // namespace

void portSelect(int16_t port) {
    if (port != selectedPort) portDrain();
    selectedPort = port;
}

void portDrain() {
    const size_t used = portOut.next ? static_cast<size_t>(portOut.next - buffer) : 0;
    deliver(selectedPort, buffer, used);
    portOut.next = buffer;
    portOut.end = buffer + kPortBufferBytes;
}

void portFlush() {
    portDrain();
    Port *p = portAt(selectedPort);
    if (p && p->capture) ++p->capture->flushes;
}

void portEndJob() {
    portDrain();
    Port *p = portAt(selectedPort);
    if (!p || !p->jobOpen) return;
    p->jobOpen = false;
    if (p->capture) {
        ++p->capture->jobs;
        return;
    }
    if (p->fd >= 0 && close(p->fd) != 0 && errno != EINTR) p->failed = true;
    p->fd = -1;
    if (p->spooler > 0) {
        int wstatus = 0;
        pid_t r;
        while ((r = waitpid(p->spooler, &wstatus, 0)) < 0 && errno == EINTR) {
        }
        // ECHILD: the host reaps its children itself; the outcome is unknown.
        if (r == p->spooler && !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)) p->failed = true;
        p->spooler = -1;
    }
}

uint8_t portStatus(int16_t port) {
    Port *p = portAt(port);
    if (!p) return kStatusTimeOut;  // no such printer
    if (p->forcedStatus >= 0) return static_cast<uint8_t>(p->forcedStatus);
    if (p->capture) return kStatusReady | (p->failed ? kStatusIoError : 0);
    if (p->jobOpen) {
        const uint8_t lost = p->failed ? kStatusIoError : 0;
        struct stat st;
        if (p->fd >= 0 && p->spooler < 0 && fstat(p->fd, &st) == 0 && S_ISCHR(st.st_mode))
            return deviceStatus(p->fd) | lost;
        return kStatusReady | lost;
    }
    const Target target = targetOf(port);
    // A loss belongs to the destination it happened on.
    const uint8_t lost = p->failed && nameHash(target.name) == p->jobTarget ? kStatusIoError : 0;
    switch (target.kind) {
    case Destination::Spooler:
        return spoolerFound() ? kStatusReady | lost : kStatusIoError;
    case Destination::File:
        return canWriteFile(target.path) ? kStatusReady | lost : kStatusIoError;
    case Destination::Device: {
        const int fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return kStatusIoError;
        struct stat st;
        const uint8_t status =
            fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? deviceStatus(fd) : kStatusReady;
        close(fd);
        return status | lost;
    }
    }
    return kStatusIoError;
}

void portCapture(int16_t port, PortCapture *capture) {
    Port *p = portAt(port);
    if (!p) return;
    if (port == selectedPort) portDrain();
    p->capture = capture;
    p->jobOpen = false;
    p->failed = false;
}

void portForceStatus(int16_t port, int status) {
    if (Port *p = portAt(port)) p->forcedStatus = status;
}

}  // namespace sc

extern "C" void SC_SetOutputTap(int16_t port, SC_OutputTap tap, void *user) {
    sc::Port *p = sc::portAt(port);
    if (!p) return;
    // Bytes already buffered belong to the old tap.
    if (port == sc::selectedPort) sc::portDrain();
    p->tap = tap;
    p->tapUser = user;
}
