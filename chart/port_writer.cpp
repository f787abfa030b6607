// The writer thread of a printer port's job: takes records from the queue and
// writes them to the destination without blocking, so that it can always be
// told to stop. A destination that went away is opened again at intervals,
// set up again with the chart's set-up commands, and given the record it had
// not taken whole; a record is released only once the other end has it.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "port_writer.h"
#include "printer_port.h"

namespace sc {

namespace {

constexpr size_t kWriterStackBytes = 1024 * 1024;  // room for the sanitizers' frames too
constexpr int kFirstRetryMs = 100;                  // a destination away is tried again after this,
constexpr int kLastRetryMs = 4000;                  // doubling up to this
constexpr int kStalledPollMs = 100;                 // how often a stalled printer's status is read
constexpr int kUnreadPollMs = 5;                    // how often a reader's progress is looked at
constexpr auto kIdleCheck = std::chrono::milliseconds(100);  // abandon is seen within this

class Writer {
public:
    explicit Writer(Port &p) : p_(p), hold_(p.lock) {}

    void run() {
        for (;;) {
            if (stopping()) break;
            if (p_.link != Link::Open) {
                if (p_.link == Link::Failed) break;
                if (p_.queue.empty()) {
                    if (p_.finishing) break;
                    sleepUntilWork();
                    continue;
                }
                reconnect();
                continue;
            }
            if (!sendSome()) break;
        }
        p_.writerDone = true;
        p_.changed.notify_all();
    }

private:
    bool stopping() const { return p_.stopNow || p_.abandon.load() || p_.cancel.load(); }

    void sleepUntilWork() {
        p_.writerAsleep = true;
        p_.changed.wait_for(hold_, kIdleCheck);
        p_.writerAsleep = false;
    }

    // Waits up to `ms`, cut short when the job is given up.
    void pause(int ms) {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        while (!stopping() && Clock::now() < until) p_.changed.wait_until(hold_, std::min(until, Clock::now() + kIdleCheck));
    }

    void reconnect() {
        // A destination that took nothing on its last connection (one that
        // accepts and drops at once) is not tried again as fast as it answers.
        if (!tookSinceOpen_) {
            pause(retryMs_);
            retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
            if (stopping()) return;
        }
        std::string why;
        hold_.unlock();
        const OpenResult r = p_.sink->open(&p_.cancel, &why);
        hold_.lock();
        if (stopping()) return;
        if (r == OpenResult::Failed) return fail(why);
        if (r == OpenResult::Away) {
            p_.error = why;
            pause(retryMs_);
            retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
            return;
        }
        // Back: set up as the chart began, then the record it had not taken.
        // Coming back counts as progress for SC_Close's time limit only once
        // after a connection that took a record: connecting alone prints nothing.
        p_.link = Link::Open;
        p_.error.clear();
        if (tookSinceOpen_) p_.lastProgress = Clock::now();
        tookSinceOpen_ = false;
        p_.changed.notify_all();
        rewind();
        setUpSent_ = 0;
        sendSetUp_ = p_.queue.front() > 0;  // past the job's first record, the set-up
    }

    // From the front record again, as the other end has none of it.
    void rewind() {
        cursor_ = p_.queue.front();
        offset_ = 0;
        haveRecord_ = false;
        writtenSinceFront_ = 0;
    }

    void away(const std::string &why) {
        p_.sink->close();
        p_.link = Link::Away;
        p_.error = why;
        p_.deviceStatus = -1;
        p_.changed.notify_all();
        rewind();
    }

    // The other end went: what it had taken is released, the rest goes again.
    void lost(const std::string &why) {
        if (!p_.sink->reopens()) return fail(why);
        if (p_.sink->unreadKnownAfterLoss()) releaseTaken(p_.sink->unread());
        away(why);
    }

    void fail(const std::string &why) {
        p_.link = Link::Failed;
        p_.failed = true;
        p_.error = why;
        p_.changed.notify_all();
    }

    // Releases the records the other end has taken: all written ones, but
    // for the `unread` bytes still in a pipe or unacknowledged on a
    // connection, the last ones written (set-up bytes before them count too).
    void releaseTaken(size_t unread) {
        uint64_t taken = writtenSinceFront_ - std::min<uint64_t>(unread, writtenSinceFront_);
        bool progress = false;
        while (!p_.queue.empty()) {
            OutputQueue::Record front;
            if (!p_.queue.recordAt(p_.queue.front(), &front)) return fail("the spool file: read error");
            if (front.size > taken) break;
            p_.queue.punch(front);
            p_.queue.release(front);
            taken -= front.size;
            writtenSinceFront_ -= front.size;
            if (haveRecord_ && record_.at == front.at) {
                cursor_ = front.next;
                offset_ = 0;
                haveRecord_ = false;
            }
            progress = true;
        }
        if (progress) {
            p_.lastProgress = Clock::now();
            tookSinceOpen_ = true;
            retryMs_ = kFirstRetryMs;
            p_.changed.notify_all();
        }
    }

    // One write, or one wait for the destination. False when the job is over.
    bool sendSome() {
        const uint8_t *data = nullptr;
        size_t size = 0;
        bool setUp = false;
        if (sendSetUp_ && setUpSent_ < p_.setUpSize) {
            data = p_.setUp + setUpSent_;
            size = p_.setUpSize - setUpSent_;
            setUp = true;
        } else if (cursor_ == p_.queue.end()) {
            if (!p_.queue.empty()) {
                waitForReader();
                return true;
            }
            if (p_.finishing) return false;
            if (wrote_) {
                // More bands usually follow at once: nap, and write them in one go.
                p_.writerNapping = true;
                p_.changed.wait_for(hold_, kWriterNap, [&] { return stopping() || p_.finishing || worthWaking(p_); });
                p_.writerNapping = false;
                wrote_ = false;
                return true;
            }
            sleepUntilWork();
            return true;
        } else {
            if (!haveRecord_) {
                if (!p_.queue.recordAt(cursor_, &record_)) {
                    fail("the spool file: read error");
                    return false;
                }
                haveRecord_ = true;
            }
            if (offset_ == record_.size) {
                cursor_ = record_.next;
                offset_ = 0;
                haveRecord_ = false;
                return true;
            }
        }
        hold_.unlock();
        if (!setUp) {
            // Bytes before the queue's end stay put while unlocked: the host
            // fills only space given to no record.
            data = p_.queue.read(record_, offset_, p_.queue.chunk(), OutputQueue::kChunkBytes, &size);
            if (size == 0) {
                hold_.lock();
                fail(p_.sink->name() + ": the spool file could not be read");
                return false;
            }
        }
        const ssize_t n = p_.sink->write(data, size);
        size_t unread = 0;
        int status = -1;
        bool gone = false;
        if (n == 0) gone = waitForRoom(&status);
        if (n >= 0 && !gone) unread = p_.sink->unread();
        hold_.lock();
        if (stopping()) return false;
        if (n < 0) {
            const int error = static_cast<int>(-n);
            if (errorMeansAway(error)) lost(p_.sink->message(error));
            else fail(p_.sink->message(error));
            return p_.link != Link::Failed;
        }
        if (gone) {
            lost(p_.sink->name() + ": the other end went away");
            return true;
        }
        if (n == 0) {
            p_.deviceStatus = status;
            releaseTaken(unread);
            return p_.link != Link::Failed;
        }
        wrote_ = true;
        p_.deviceStatus = -1;
        if (tookSinceOpen_) p_.lastProgress = Clock::now();
        if (setUp) {
            setUpSent_ += static_cast<size_t>(n);
            return true;
        }
        offset_ += static_cast<size_t>(n);
        writtenSinceFront_ += static_cast<uint64_t>(n);
        releaseTaken(unread);
        p_.changed.notify_all();
        return p_.link != Link::Failed;
    }

    // Unlocked: waits a while for the destination to take bytes. True when
    // the other end has gone. While it waits, the device's status is read
    // for the host to show.
    bool waitForRoom(int *status) {
        pollfd pf = {p_.sink->fd(), POLLOUT, 0};
        // A device that says it has room and still refuses is retried at a
        // gentle pace instead of spinning.
        const int r = refused_ ? poll(nullptr, 0, 10) : poll(&pf, 1, kStalledPollMs);
        refused_ = !refused_ && r > 0 && pf.revents != 0;
        if (r > 0 && pf.revents && p_.sink->peerGone(pf.revents)) return true;
        *status = p_.sink->status();
        return false;
    }

    // Everything is written, and the other end has not taken all of it yet.
    void waitForReader() {
        hold_.unlock();
        pollfd pf = {p_.sink->fd(), 0, 0};
        const bool gone = poll(&pf, 1, kUnreadPollMs) > 0 && p_.sink->peerGone(pf.revents);
        const size_t unread = gone ? 0 : p_.sink->unread();
        hold_.lock();
        if (stopping()) return;
        if (gone) return lost(p_.sink->name() + ": the other end went away");
        releaseTaken(unread);
    }

    Port &p_;
    std::unique_lock<std::mutex> hold_;
    uint64_t cursor_ = 0;  // the record being written
    size_t offset_ = 0;    // bytes of it written
    OutputQueue::Record record_;
    bool haveRecord_ = false;
    uint64_t writtenSinceFront_ = 0;  // bytes written from the front record on
    bool sendSetUp_ = false;
    size_t setUpSent_ = 0;
    bool wrote_ = false;
    bool refused_ = false;
    int retryMs_ = kFirstRetryMs;
    bool tookSinceOpen_ = true;  // a record was taken on this connection (the job's first counts)
};

void *writerMain(void *arg) {
    Port &p = *static_cast<Port *>(arg);
    Writer(p).run();
    return nullptr;
}

}  // namespace

// The writer thread takes no signals: SIGPIPE from a reader that left turns
// into EPIPE, and the host's signals go to the host's threads. Its stack is
// mapped here and unmapped after the join: a stack that the C library caches
// would keep heap blocks of the thread after the chart.
bool startWriter(Port &p, int index) {
    void *stack = mmap(nullptr, kWriterStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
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
    std::snprintf(name, sizeof name, "sc-lpt%u", static_cast<unsigned>(index + 1) % 100u);
    pthread_setname_np(p.writer, name);
    p.writerStack = stack;
    p.writerRunning = true;
    return true;
}

void joinWriter(Port &p) {
    if (!p.writerRunning) return;
    pthread_join(p.writer, nullptr);
    munmap(p.writerStack, kWriterStackBytes);
    p.writerStack = nullptr;
    p.writerRunning = false;
}

}  // namespace sc
