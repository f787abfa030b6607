// The printer service: destinations, jobs, buffering and status of the ports.
//
// The host's thread queues each job's bytes; a writer thread per open job
// hands them to the destination. A thread rather than non-blocking writes
// drained at every call: regular files and printer devices block whatever
// O_NONBLOCK says, and a host that stops calling between samples must still
// see its chart printed. The thread runs no host code and ends with the job.
#include "printer_port.h"

#include "chart_internal.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

extern char **environ;

namespace sc {

PortBuffer portOut = {nullptr, nullptr};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPortCount = 64;
constexpr uint8_t kStatusReady = kStatusSelected | kStatusNotBusy;
constexpr size_t kDefaultBufferBytes = 4 * 1024 * 1024;
constexpr double kDefaultTimeoutSeconds = 60.0;
constexpr size_t kWriterStackBytes = 1024 * 1024;  // room for the sanitizers' frames too

enum class Destination { File, Device, Fifo, Spooler };

struct Target {
    std::string name;  // as the environment names it
    Destination kind;
    std::string path;   // file, device or FIFO path
    std::string queue;  // spooler queue; empty for the default queue
};

struct Port {
    // The host's thread only.
    bool jobOpen = false;
    uint64_t jobTarget = 0;  // hash of the destination name of the current or last job
    int fd = -1;             // destination of the open job; read by the writer while it runs
    int wakeFd = -1;         // an eventfd that gets a blocked writer out of poll
    bool pipeLike = false;   // pipe or FIFO: bytes count as delivered once the reader took them
    pid_t spooler = -1;      // the spooler process of the open job
    pthread_t writer{};
    void *writerStack = nullptr;
    bool writerRunning = false;
    size_t limit = kDefaultBufferBytes;   // bytes the queue of the open job holds at most
    int64_t bufferSetting = 0;            // from SC_SetPrinterBuffer; 0: environment or default
    // A FIFO that the status probe opened, kept for the next job: closing it
    // would give the reader end of file.
    int heldFd = -1;
    dev_t heldDevice = 0;
    ino_t heldInode = 0;
    // The last job went to a FIFO: until the next, the FIFO stays closed so
    // that its reader sees the chart end, and the status is that job's.
    bool fifoJobEnded = false;
    Destination jobKind = Destination::File;
    PortCapture *capture = nullptr;
    int forcedStatus = -1;
    SC_OutputTap tap = nullptr;  // the host's copy of the stream
    void *tapUser = nullptr;

    // Shared with the writer thread, under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    // The queue: a ring of `limit` bytes, mapped for the job. Its pages are
    // touched only as the queue first grows into them, and all go back to
    // the system when the job ends.
    uint8_t *ring = nullptr;
    size_t ringBytes = 0;  // as mapped: `limit` rounded up to whole pages
    size_t head = 0;     // the oldest byte not yet written
    size_t pending = 0;  // bytes in the ring from `head` on
    bool failed = false;     // a byte of the current or last job was lost
    bool finishing = false;  // the job is complete: the writer stops once the queue is empty
    bool abandon = false;    // the job is given up: the writer stops at once
    bool writerDone = false;
    // Where the writer waits: asleep until woken, or napping after a write,
    // when the host wakes it only once a good part of a write is queued.
    bool writerAsleep = false;
    bool writerNapping = false;
    Clock::time_point lastProgress;  // when the destination last took a byte
};

// Never destroyed: a host that exits with a chart open leaves a writer
// thread that may still use its port while the process ends.
template <typename T>
union Immortal {
    T value;
    Immortal() : value() {}
    ~Immortal() {}
};
Immortal<std::array<Port, kPortCount>> portTable;
auto &ports = portTable.value;

int16_t selectedPort = -1;  // port whose bytes are in the buffer
uint8_t buffer[kPortBufferBytes];
double timeoutSeconds = kDefaultTimeoutSeconds;  // a stalled destination is given up after this

// Files written by this process: the first chart truncates, later ones append.
struct FileId {
    dev_t device;
    ino_t inode;
};
// Room for many files is reserved up front, so that a chart's first file does
// not show as heap the chart left behind.
std::vector<FileId> startedFiles = [] {
    std::vector<FileId> files;
    files.reserve(256);
    return files;
}();

bool startedBefore(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    return std::any_of(startedFiles.begin(), startedFiles.end(), [&](const FileId &f) {
        return f.device == st.st_dev && f.inode == st.st_ino;
    });
}

void rememberStarted(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) startedFiles.push_back({st.st_dev, st.st_ino});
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
    if (stat(name.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) return {name, Destination::Device, name, {}};
        if (S_ISFIFO(st.st_mode)) return {name, Destination::Fifo, name, {}};
    }
    return {name, Destination::File, name, {}};
}

// SC_LPT<n+1>_BUFFER in bytes, or the default when unset or not a positive number.
size_t bufferFromEnvironment(int16_t port) {
    char variable[24];
    std::snprintf(variable, sizeof variable, "SC_LPT%d_BUFFER", port + 1);
    const char *value = std::getenv(variable);
    if (!value || *value < '0' || *value > '9') return kDefaultBufferBytes;
    char *end = nullptr;
    errno = 0;
    const long long bytes = std::strtoll(value, &end, 10);
    if (errno != 0 || *end != '\0' || bytes <= 0) return kDefaultBufferBytes;
    return static_cast<size_t>(bytes);
}

bool timeoutIsFinite() { return timeoutSeconds < 1e9; }

// Capped, so that a limit of INFINITY still converts: a billion seconds is
// for ever here.
Clock::duration timeout() {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(timeoutSeconds, 1e9)));
}

void sleepMs(int milliseconds) { poll(nullptr, 0, milliseconds); }

// --- The writer thread ---

// Writes a part of `data`: the count written, 0 when woken by the host, -1
// when the destination failed. The descriptor is non-blocking where the
// destination honours it, so a stalled reader can be abandoned.
ssize_t writeSome(int fd, int wakeFd, const uint8_t *data, size_t size) {
    bool pollSaidWritable = false;
    for (;;) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) return n;
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        // A device that reports an event and still refuses is retried at a
        // gentle pace instead of spinning.
        const int r = pollSaidWritable ? poll(fds + 1, 1, 10) : poll(fds, 2, -1);
        if (r < 0 && errno != EINTR) return -1;
        if (fds[1].revents & POLLIN) return 0;
        pollSaidWritable = !pollSaidWritable && fds[0].revents != 0;
    }
}

// A host printing faster than the paper moves queues a band every few
// microseconds; waking the writer for each would cost more than the band.
// After a write the writer naps this long, and is woken sooner only once
// this many bytes wait; a band queued while it sleeps wakes it at once.
constexpr auto kWriterNap = std::chrono::milliseconds(2);
constexpr size_t kWakeBytes = 64 * 1024;

// A small ring wakes the writer when half full, so the host never waits out a nap.
bool worthWaking(const Port &p) { return p.pending >= std::min(kWakeBytes, p.limit / 2); }

void *writerMain(void *arg) {
    Port &p = *static_cast<Port *>(arg);
    std::unique_lock<std::mutex> hold(p.lock);
    bool wrote = false;
    for (;;) {
        if (!(p.abandon || p.finishing || p.pending > 0)) {
            if (wrote) {
                p.writerNapping = true;
                p.changed.wait_for(hold, kWriterNap, [&] { return p.abandon || p.finishing || worthWaking(p); });
                p.writerNapping = false;
                wrote = false;
                continue;
            }
            p.writerAsleep = true;
            p.changed.wait(hold, [&] { return p.abandon || p.finishing || p.pending > 0; });
            p.writerAsleep = false;
        }
        if (p.abandon || p.pending == 0) break;
        wrote = true;
        // The host only fills the free part of the ring, so these bytes stay
        // put while unlocked.
        const uint8_t *data = p.ring + p.head;
        const size_t size = std::min(p.pending, p.limit - p.head);
        hold.unlock();
        const ssize_t n = writeSome(p.fd, p.wakeFd, data, size);
        hold.lock();
        if (p.abandon) break;
        if (n < 0) {
            // Bytes after a lost one are discarded, not queued for ever.
            p.failed = true;
            p.pending = 0;
            break;
        }
        if (n == 0) continue;
        p.pending -= static_cast<size_t>(n);
        // An empty ring starts again at its beginning: a destination that
        // keeps up then touches only the first pages of it.
        p.head = p.pending == 0 ? 0 : (p.head + static_cast<size_t>(n)) % p.limit;
        p.lastProgress = Clock::now();
        p.changed.notify_all();
    }
    p.writerDone = true;
    p.changed.notify_all();
    return nullptr;
}

// --- Host side of a job ---

// Waits until `ready`, as long as the destination keeps taking bytes: false
// when it took none for the time limit.
template <typename Ready>
bool awaitWriter(Port &p, std::unique_lock<std::mutex> &hold, Ready ready) {
    while (!ready()) {
        if (!timeoutIsFinite()) {
            p.changed.wait(hold);
            continue;
        }
        const Clock::time_point deadline = p.lastProgress + timeout();
        if (Clock::now() >= deadline) return false;
        p.changed.wait_until(hold, deadline);
    }
    return true;
}

void stopWriter(Port &p) {
    if (!p.writerRunning) return;
    pthread_join(p.writer, nullptr);
    munmap(p.writerStack, kWriterStackBytes);
    p.writerStack = nullptr;
    p.writerRunning = false;
}

// Waits for the spooler to end, for the time limit at most; false when it had
// to be killed or did not exit 0.
bool reapSpooler(Port &p) {
    if (p.spooler <= 0) return true;
    const Clock::time_point deadline = Clock::now() + timeout();
    int wstatus = 0;
    pid_t r;
    int wait = 1;
    for (;;) {
        r = waitpid(p.spooler, &wstatus, WNOHANG);
        if (r != 0 && !(r < 0 && errno == EINTR)) break;
        if (timeoutIsFinite() && Clock::now() >= deadline) {
            kill(p.spooler, SIGKILL);
            while (waitpid(p.spooler, &wstatus, 0) < 0 && errno == EINTR) {
            }
            p.spooler = -1;
            return false;
        }
        sleepMs(wait);
        wait = std::min(wait * 2, 20);
    }
    const pid_t pid = p.spooler;
    p.spooler = -1;
    // ECHILD: the host reaps its children itself; the outcome is unknown.
    return r != pid || (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

void closeDescriptors(Port &p) {
    if (p.fd >= 0 && close(p.fd) != 0 && errno != EINTR) {
        std::lock_guard<std::mutex> hold(p.lock);
        p.failed = true;
    }
    p.fd = -1;
    if (p.wakeFd >= 0) close(p.wakeFd);
    p.wakeFd = -1;
}

// A ring of `limit` bytes for the job, or of the staging buffer's size
// when that much cannot be had: less room holds the host back sooner but
// loses nothing.
bool mapQueue(Port &p) {
    for (const size_t bytes : {p.limit, kPortBufferBytes}) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t mapped = (bytes + page - 1) / page * page;
        void *ring = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ring == MAP_FAILED) continue;
        p.ring = static_cast<uint8_t *>(ring);
        p.ringBytes = mapped;
        p.limit = bytes;
        return true;
    }
    return false;
}

void unmapQueue(Port &p) {
    if (p.ring) munmap(p.ring, p.ringBytes);
    p.ring = nullptr;
    p.ringBytes = 0;
    p.head = 0;
    p.pending = 0;
}

void releaseQueue(Port &p) {
    std::lock_guard<std::mutex> hold(p.lock);
    unmapQueue(p);
}

// Gives the job up: the writer stops, the spooler is killed and reaped, and
// the rest of the chart is discarded.
void abandonJob(Port &p) {
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.abandon = true;
        p.failed = true;
        p.changed.notify_all();
    }
    if (p.wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(p.wakeFd, &one, sizeof one);
    }
    stopWriter(p);
    releaseQueue(p);
    if (p.spooler > 0) {
        kill(p.spooler, SIGKILL);
        reapSpooler(p);
    }
    closeDescriptors(p);
}

// Bytes written into a pipe are delivered only when the reader takes them: a
// reader that exits with bytes unread has lost them.
bool pipeEmptied(int fd) {
    int last = -1;
    Clock::time_point deadline = Clock::now() + timeout();
    for (;;) {
        int unread = 0;
        if (ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) return true;
        pollfd pf = {fd, 0, 0};
        if (poll(&pf, 1, 2) > 0 && (pf.revents & POLLERR)) return false;  // no reader left
        const Clock::time_point now = Clock::now();
        if (unread != last) {
            last = unread;
            deadline = now + timeout();
        } else if (timeoutIsFinite() && now >= deadline) {
            return false;
        }
    }
}

// Ends a job normally: everything queued is written, taken by the reader, and
// the spooler's exit status checked; a stall past the time limit gives it up.
void finishJob(Port &p) {
    if (p.writerRunning) {
        std::unique_lock<std::mutex> hold(p.lock);
        p.finishing = true;
        p.changed.notify_all();
        const bool written = awaitWriter(p, hold, [&] { return p.writerDone; });
        hold.unlock();
        if (!written) return abandonJob(p);
        stopWriter(p);
    }
    bool lost;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        lost = p.failed;
    }
    if (!lost && p.fd >= 0 && p.pipeLike && !pipeEmptied(p.fd)) {
        std::lock_guard<std::mutex> hold(p.lock);
        p.failed = true;
        lost = true;
    }
    if (lost && p.spooler > 0) kill(p.spooler, SIGKILL);
    closeDescriptors(p);
    if (!reapSpooler(p)) {
        std::lock_guard<std::mutex> hold(p.lock);
        p.failed = true;
    }
    releaseQueue(p);
}

// Queues bytes for the writer; waits while the queue is full.
void queueBytes(Port &p, const uint8_t *data, size_t size) {
    std::unique_lock<std::mutex> hold(p.lock);
    if (!p.writerRunning) {
        p.failed = true;
        return;
    }
    while (size > 0) {
        if (p.failed) return;  // bytes after a lost one are discarded
        if (p.pending >= p.limit) {
            if (!awaitWriter(p, hold, [&] { return p.failed || p.pending < p.limit; })) {
                hold.unlock();
                abandonJob(p);
                return;
            }
            continue;
        }
        const size_t tail = (p.head + p.pending) % p.limit;
        const size_t n = std::min({size, p.limit - p.pending, p.limit - tail});
        std::memcpy(p.ring + tail, data, n);
        if (p.pending == 0) p.lastProgress = Clock::now();  // the stall clock starts with work
        p.pending += n;
        data += n;
        size -= n;
        if (p.writerAsleep || (p.writerNapping && worthWaking(p))) p.changed.notify_all();
    }
}

// --- Fork ---

void beforeFork() {
    for (Port &p : ports) p.lock.lock();
}

void afterForkParent() {
    for (Port &p : ports) p.lock.unlock();
}

// The child has none of the writer threads: the pending output is the
// parent's to deliver, and the child's copies of the descriptors would keep
// the destination from seeing the end of the job.
void afterForkChild() {
    for (Port &p : ports) {
        new (&p.lock) std::mutex;
        new (&p.changed) std::condition_variable;
        if (p.writerRunning || p.fd >= 0) p.failed = true;
        p.writerRunning = false;
        p.writerAsleep = p.writerNapping = false;
        if (p.writerStack) munmap(p.writerStack, kWriterStackBytes);
        p.writerStack = nullptr;
        unmapQueue(p);
        for (int *fd : {&p.fd, &p.wakeFd, &p.heldFd}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        p.spooler = -1;  // the parent's child, not ours
    }
    if (portOut.next) portOut.next = buffer;
}

void registerForkHandlers() {
    static const bool registered = pthread_atfork(beforeFork, afterForkParent, afterForkChild) == 0;
    (void)registered;
}

// --- Opening a job ---

// The writer thread takes no signals: SIGPIPE from a reader that left turns
// into EPIPE, and the host's signals go to the host's threads.
// Its stack is mapped here and unmapped after the join: a stack that the C
// library caches would keep heap blocks of the thread after the chart.
bool startWriter(Port &p) {
    p.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (p.wakeFd < 0) return false;
    registerForkHandlers();
    void *stack = mmap(nullptr, kWriterStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kWriterStackBytes);
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const bool started = pthread_create(&p.writer, &attr, writerMain, &p) == 0;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    pthread_attr_destroy(&attr);
    if (!started) {
        munmap(stack, kWriterStackBytes);
        return false;
    }
    char name[16];  // how the thread shows in ps and debuggers
    std::snprintf(name, sizeof name, "sc-lpt%u", static_cast<unsigned>(&p - ports.data()) % kPortCount + 1);
    pthread_setname_np(p.writer, name);
    p.writerStack = stack;
    p.writerRunning = true;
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
    fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
    p.fd = pipeFds[1];
    p.spooler = pid;
    return true;
}

void dropHeldFifo(Port &p) {
    if (p.heldFd >= 0) close(p.heldFd);
    p.heldFd = -1;
}

// A write end of the FIFO at `path`, kept open from one use to the next;
// -1 when nobody reads it. Opening never blocks.
int heldFifo(Port &p, const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        dropHeldFifo(p);
        return -1;
    }
    if (p.heldFd >= 0) {
        pollfd pf = {p.heldFd, 0, 0};
        const bool readerLeft = poll(&pf, 1, 0) > 0 && (pf.revents & POLLERR);
        if (readerLeft || st.st_dev != p.heldDevice || st.st_ino != p.heldInode) dropHeldFifo(p);
    }
    if (p.heldFd < 0) {
        p.heldFd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO: no reader
        if (p.heldFd < 0) return -1;
        p.heldDevice = st.st_dev;
        p.heldInode = st.st_ino;
    }
    return p.heldFd;
}

void beginJob(int16_t port) {
    Port *p = portAt(port);
    if (!p) return;
    p->jobOpen = true;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->failed = false;
        p->finishing = false;
        p->abandon = false;
        p->writerDone = false;
        p->writerAsleep = p->writerNapping = false;
        p->lastProgress = Clock::now();
    }
    if (p->capture) return;
    const Target target = targetOf(port);
    p->jobTarget = nameHash(target.name);
    p->jobKind = target.kind;
    p->fifoJobEnded = false;
    p->limit = p->bufferSetting > 0 ? static_cast<size_t>(p->bufferSetting) : bufferFromEnvironment(port);
    const bool mapped = mapQueue(*p);
    p->pipeLike = false;
    bool opened = false;
    switch (target.kind) {
    case Destination::Spooler:
        opened = startSpooler(*p, target.queue);
        p->pipeLike = true;
        break;
    case Destination::Device:
        // Non-blocking, so neither the open nor a stalled device holds the host.
        p->fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        opened = p->fd >= 0;
        break;
    case Destination::Fifo:
        p->fd = heldFifo(*p, target.path);
        p->heldFd = -1;  // the job owns it now
        opened = p->fd >= 0;
        p->pipeLike = true;
        break;
    case Destination::File: {
        const bool started = startedBefore(target.path);
        p->fd = open(target.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (started ? O_APPEND : O_TRUNC), 0666);
        opened = p->fd >= 0;
        if (opened && !started) rememberStarted(p->fd);
        break;
    }
    }
    if (opened && (!mapped || !startWriter(*p))) {
        if (p->spooler > 0) kill(p->spooler, SIGKILL);
        closeDescriptors(*p);
        reapSpooler(*p);
        opened = false;
    }
    if (!opened) {
        releaseQueue(*p);
        std::lock_guard<std::mutex> hold(p->lock);
        p->failed = true;
    }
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
    queueBytes(*p, data, size);
}

bool failedNow(Port &p) {
    std::lock_guard<std::mutex> hold(p.lock);
    return p.failed;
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
    portOut.next = buffer;
    portOut.end = buffer + kPortBufferBytes;
    deliver(selectedPort, buffer, used);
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
    finishJob(*p);
    p->fifoJobEnded = p->jobKind == Destination::Fifo;
}

uint8_t portStatus(int16_t port) {
    Port *p = portAt(port);
    if (!p) return kStatusTimeOut;  // no such printer
    if (p->forcedStatus >= 0) return static_cast<uint8_t>(p->forcedStatus);
    const bool failed = failedNow(*p);
    if (p->capture) return kStatusReady | (failed ? kStatusIoError : 0);
    if (p->jobOpen) {
        const uint8_t lost = failed ? kStatusIoError : 0;
        struct stat st;
        if (p->fd >= 0 && p->spooler < 0 && fstat(p->fd, &st) == 0 && S_ISCHR(st.st_mode))
            return deviceStatus(p->fd) | lost;
        return kStatusReady | lost;
    }
    const Target target = targetOf(port);
    // A loss belongs to the destination it happened on.
    const uint8_t lost = failed && nameHash(target.name) == p->jobTarget ? kStatusIoError : 0;
    switch (target.kind) {
    case Destination::Spooler:
        return spoolerFound() ? kStatusReady | lost : kStatusIoError;
    case Destination::File:
        return canWriteFile(target.path) ? kStatusReady | lost : kStatusIoError;
    case Destination::Fifo:
        if (p->fifoJobEnded && nameHash(target.name) == p->jobTarget) return kStatusReady | lost;
        // Nobody reading: the printer does not answer.
        return (heldFifo(*p, target.path) >= 0 ? kStatusReady : kStatusTimeOut) | lost;
    case Destination::Device: {
        const int fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return kStatusIoError;
        const uint8_t status = deviceStatus(fd);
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
    if (p->jobOpen && !p->capture) finishJob(*p);
    p->capture = capture;
    p->jobOpen = false;
    std::lock_guard<std::mutex> hold(p->lock);
    p->failed = false;
}

void portForceStatus(int16_t port, int status) {
    if (Port *p = portAt(port)) p->forcedStatus = status;
}

}  // namespace sc

extern "C" {

void SC_SetOutputTap(int16_t port, SC_OutputTap tap, void *user) {
    sc::Port *p = sc::portAt(port);
    if (!p) return;
    // Bytes already buffered belong to the old tap.
    if (port == sc::selectedPort) sc::portDrain();
    p->tap = tap;
    p->tapUser = user;
}

int64_t SC_PrinterPending(int16_t port) {
    sc::Port *p = sc::portAt(port);
    if (!p) return 0;
    int64_t bytes = 0;
    if (port == sc::selectedPort && sc::portOut.next) bytes = sc::portOut.next - sc::buffer;
    std::lock_guard<std::mutex> hold(p->lock);
    return bytes + static_cast<int64_t>(p->pending);
}

void SC_SetPrinterBuffer(int16_t port, int64_t bytes) {
    sc::Port *p = sc::portAt(port);
    if (!p) return;
    p->bufferSetting = bytes > 0 ? bytes : 0;
}

void SC_SetPrinterTimeout(double seconds) {
    sc::timeoutSeconds = seconds >= 0.0 ? seconds : sc::kDefaultTimeoutSeconds;  // NaN too
}

}  // extern "C"

extern "C" {

int16_t SC_PrinterStatus(int16_t port, double *seconds) {
    if (seconds) *seconds = 0.0;
    const uint8_t status = sc::portStatus(port);
    if (status & sc::kStatusIoError) return SC_PRINTER_FAILED;
    if (status & sc::kStatusTimeOut) return SC_PRINTER_DISCONNECTED;
    if (status & sc::kStatusOutOfPaper) return SC_PRINTER_PAPER_OUT;
    return SC_PRINTER_READY;
}

const char *SC_PrinterError(int16_t port) {
    return SC_PrinterReady(port) ? "" : "the printer is not ready";
}

void SC_AbandonPrinter(int16_t) {}

void SC_SetPrinterSpool(int16_t, const char *, int64_t) {}

}  // extern "C"
