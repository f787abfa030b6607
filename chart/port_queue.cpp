// The ring and the spool file of a job's output (see port_queue.h).
#include "port_queue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "port_sink.h"

namespace sc {

namespace {

constexpr uint32_t kSkip = 0xFFFFFFFF;  // the rest of the ring is empty: the record is at its start
constexpr uint32_t kBandBit = 0x80000000;  // in a record's head, beside its size
constexpr size_t kMaxRecord = 0x7FFFFFFE;  // with the band bit, never a skip

uint64_t roundUp4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

}  // namespace

bool OutputQueue::start(size_t ringBytes, const std::string &spoolDirectory, int64_t spoolBytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    ringSize_ = (ringBytes + page - 1) / page * page;
    mapped_ = ringSize_ + kChunkBytes;
    void *block = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
        ring_ = nullptr;
        mapped_ = 0;
        return false;
    }
    ring_ = static_cast<uint8_t *>(block);
    chunk_ = ring_ + ringSize_;
    front_ = end_ = ringHead_ = ringTail_ = fileHead_ = fileTail_ = fileOrigin_ = 0;
    bytes_ = bands_ = 0;
    punchedTo_ = 0;
    spoolDirectory_ = spoolDirectory;
    spoolBytes_ = spoolBytes;
    spoolFailed_ = false;
    return true;
}

void OutputQueue::stop() {
    if (ring_) munmap(ring_, mapped_);
    ring_ = chunk_ = nullptr;
    mapped_ = 0;
    if (spoolFd_ >= 0) close(spoolFd_);
    spoolFd_ = -1;
}

// Made and unlinked at once, readable by its owner only: nothing is left
// behind whatever ends the process, and nobody else can read the chart.
bool OutputQueue::makeSpool(std::string *why) {
    std::string path = spoolDirectory_ + "/stripchart-spool-XXXXXX";
    spoolFd_ = mkostemp(path.data(), O_CLOEXEC);
    if (spoolFd_ < 0) {
        *why = "the spool file in " + spoolDirectory_ + ": " + reasonText(errno);
        spoolFailed_ = true;
        return false;
    }
    unlink(path.c_str());
    return true;
}

OutputQueue::Push OutputQueue::push(const uint8_t *data, size_t size, bool band, std::string *why) {
    if (size > kMaxRecord) {
        *why = "a record too large for the queue";
        return Push::Full;
    }
    const uint64_t need = 4 + roundUp4(size);
    const uint32_t head = static_cast<uint32_t>(size) | (band ? kBandBit : 0);
    if (fileTail_ == fileHead_) {
        if (ringTail_ == ringHead_) ringHead_ = ringTail_ = end_;
        const size_t at = static_cast<size_t>(end_ % ringSize_);
        const size_t toEnd = ringSize_ - at;
        const uint64_t skip = need > toEnd ? toEnd : 0;
        if (ringTail_ - ringHead_ + skip + need <= ringSize_) {
            if (skip) std::memcpy(ring_ + at, &kSkip, 4);
            uint8_t *p = ring_ + static_cast<size_t>((end_ + skip) % ringSize_);
            std::memcpy(p, &head, 4);
            std::memcpy(p + 4, data, size);
            end_ = ringTail_ = end_ + skip + need;
            bytes_ += size;
            bands_ += band;
            return Push::Queued;
        }
    }
    if (spoolBytes_ <= 0 || spoolFailed_) {
        if (why->empty()) *why = "the queue is full and there is no spool file";
        return Push::Full;
    }
    if (fileTail_ - fileHead_ + need > static_cast<uint64_t>(spoolBytes_)) {
        *why = "the spool is full (" + std::to_string(spoolBytes_) + " bytes)";
        return Push::Full;
    }
    if (spoolFd_ < 0 && !makeSpool(why)) return Push::Full;
    if (fileTail_ == fileHead_) fileOrigin_ = fileHead_ = fileTail_ = end_;  // the file is used from its start again
    const uint32_t pad = 0;
    iovec parts[3] = {{const_cast<uint32_t *>(&head), 4},
                      {const_cast<uint8_t *>(data), size},
                      {const_cast<uint32_t *>(&pad), static_cast<size_t>(need - 4 - size)}};
    off_t offset = static_cast<off_t>(end_ - fileOrigin_);
    size_t left = static_cast<size_t>(need);
    int part = 0;
    while (left > 0) {
        const ssize_t n = pwritev(spoolFd_, parts + part, 3 - part, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = "the spool file in " + spoolDirectory_ + ": " + reasonText(n < 0 ? errno : ENOSPC);
            spoolFailed_ = true;
            return Push::Full;
        }
        offset += n;
        left -= static_cast<size_t>(n);
        for (size_t done = static_cast<size_t>(n); done > 0 && part < 3;) {
            const size_t used = std::min(done, parts[part].iov_len);
            parts[part].iov_base = static_cast<uint8_t *>(parts[part].iov_base) + used;
            parts[part].iov_len -= used;
            done -= used;
            if (parts[part].iov_len == 0) ++part;
        }
    }
    end_ = fileTail_ = end_ + need;
    bytes_ += size;
    bands_ += band;
    return Push::Spooled;
}

bool OutputQueue::recordAt(uint64_t at, Record *record) const {
    uint32_t head = 0;
    if (holdsInRing(at)) {
        std::memcpy(&head, ring_ + at % ringSize_, 4);
        if (head == kSkip) {
            at += ringSize_ - at % ringSize_;
            std::memcpy(&head, ring_ + at % ringSize_, 4);
        }
        const uint32_t size = head & ~kBandBit;
        *record = {at, at + 4 + roundUp4(size), size, (head & kBandBit) != 0, true, 0};
        return true;
    }
    const int64_t offset = static_cast<int64_t>(at - fileOrigin_);
    if (pread(spoolFd_, &head, 4, offset) != 4) return false;
    const uint32_t size = head & ~kBandBit;
    *record = {at, at + 4 + roundUp4(size), size, (head & kBandBit) != 0, false, offset};
    return true;
}

const uint8_t *OutputQueue::read(const Record &record, size_t offset, uint8_t *chunk, size_t chunkSize,
                                 size_t *count) const {
    const size_t left = record.size - offset;
    if (record.inRing) {
        *count = left;
        return ring_ + (record.at + 4 + offset) % ringSize_;
    }
    const ssize_t n = pread(spoolFd_, chunk, std::min(left, chunkSize), record.offset + 4 + static_cast<int64_t>(offset));
    *count = n > 0 ? static_cast<size_t>(n) : 0;
    return chunk;
}

// A hole frees only the whole blocks in it: each punch starts at the block
// where the last one ended, so that blocks that two records shared go too.
// Everything before the record is taken; when the file is used from its
// start again the punches start there too.
void OutputQueue::punch(const Record &record) {
    if (record.inRing || spoolFd_ < 0) return;
    constexpr int64_t kBlock = 4096;  // or a multiple of it: a larger block is freed by a later punch
    const int64_t last = punchedTo_ <= record.offset ? punchedTo_ : record.offset;
    const int64_t from = last / kBlock * kBlock;
    punchedTo_ = record.offset + static_cast<int64_t>(record.next - record.at);
    fallocate(spoolFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, punchedTo_ - from);
}

void OutputQueue::release(const Record &front) {
    front_ = front.next;
    bytes_ -= front.size;
    bands_ -= front.band;
    if (front.inRing) ringHead_ = front.next;
    else fileHead_ = front.next;
}

void OutputQueue::clear() {
    front_ = ringHead_ = ringTail_ = fileHead_ = fileTail_ = end_;
    bytes_ = bands_ = 0;
}

}  // namespace sc
