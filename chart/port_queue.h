// A job's bytes on their way from the host to the writer thread: records (the
// set-up, a band, the end of the chart) in a ring in memory and, past the
// ring, in a spool file, so that the host never waits for a stalled printer.
// Records keep their order: once one is spooled, the next ones are too until
// the spool has been taken. A record stays until the printer has taken it
// whole, so that a printer that comes back can be given it again.
//
// The host pushes; the writer reads records in place and releases them. Every
// call but start, stop, read and punch is made under the port's lock; the
// writer reads a record outside the lock, as the host touches only space it
// has not given to a record yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sc {

class OutputQueue {
public:
    // A record's place: `at` in the queue's positions (each record takes a
    // 4-byte head and its bytes rounded up to 4), `size` its bytes.
    struct Record {
        uint64_t at = 0;
        uint64_t next = 0;  // where the record after it is
        uint32_t size = 0;
        bool band = false;  // a band of the chart (not the set-up or the end)
        bool inRing = true;
        int64_t offset = 0;  // in the spool file, when not in the ring
    };

    // For a job: a ring of `ringBytes` (whole pages are mapped, touched only
    // as they are first used) and a spool of at most `spoolBytes` in
    // `spoolDirectory` (0: none), made when first needed. False when the
    // ring cannot be mapped.
    bool start(size_t ringBytes, const std::string &spoolDirectory, int64_t spoolBytes);
    // Gives the ring back and closes the spool file.
    void stop();

    enum class Push { Queued, Spooled, Full };
    // A whole record; Full when neither the ring nor the spool has room for
    // it, or the spool file cannot be made or written (`why` then says so).
    Push push(const uint8_t *data, size_t size, bool band, std::string *why);

    bool empty() const { return front_ == end_; }
    uint64_t front() const { return front_; }
    uint64_t end() const { return end_; }
    // Bytes of the records held, heads not counted, and the bands among them.
    uint64_t bytes() const { return bytes_; }
    uint64_t bands() const { return bands_; }
    // Bytes held in the spool file, and in the ring.
    uint64_t spooled() const { return fileTail_ - fileHead_; }
    uint64_t inRing() const { return ringTail_ - ringHead_; }

    // The record at `at` (front() <= at < end()); false on a spool read error.
    bool recordAt(uint64_t at, Record *record) const;
    // Bytes of `record` from `offset`: a pointer into the ring, or the spool
    // file's bytes read into `chunk` (at most `chunkSize`); 0 bytes on a read error.
    const uint8_t *read(const Record &record, size_t offset, uint8_t *chunk, size_t chunkSize, size_t *count) const;
    // Gives back the spool file's disk space of a record, before it is
    // released, with what partial blocks earlier records left.
    void punch(const Record &record);
    // The front record has been taken.
    void release(const Record &front);
    // Discards every record.
    void clear();

    // A scratch buffer beside the ring for the writer's reads of the spool.
    uint8_t *chunk() const { return chunk_; }
    static constexpr size_t kChunkBytes = 64 * 1024;

private:
    bool holdsInRing(uint64_t at) const { return at >= ringHead_ && at < ringTail_; }
    bool makeSpool(std::string *why);

    uint8_t *ring_ = nullptr;
    size_t ringSize_ = 0;  // a multiple of 4
    size_t mapped_ = 0;
    uint8_t *chunk_ = nullptr;

    // Positions run on through the job: the ring holds [ringHead_, ringTail_)
    // at position mod ringSize_, the spool file [fileHead_, fileTail_) at
    // position - fileOrigin_. The two never overlap.
    uint64_t front_ = 0, end_ = 0;
    uint64_t ringHead_ = 0, ringTail_ = 0;
    uint64_t fileHead_ = 0, fileTail_ = 0;
    uint64_t fileOrigin_ = 0;
    uint64_t bytes_ = 0;
    uint64_t bands_ = 0;
    int64_t punchedTo_ = 0;  // the spool's disk space before this offset is given back

    std::string spoolDirectory_;
    int64_t spoolBytes_ = 0;
    int spoolFd_ = -1;
    bool spoolFailed_ = false;
};

}  // namespace sc
