// A regular file as the printer: written on the host's thread, since a file
// never keeps a writer waiting. The first chart of a process truncates it,
// later charts append, so one file can collect a session's charts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "port_sink.h"
#include "printer_port.h"

namespace sc {

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
};

// Room for many files is reserved up front, so that a chart's first file does
// not show as heap the chart left behind.
std::vector<FileId> &startedFiles() {
    static std::vector<FileId> *files = [] {
        auto *v = new std::vector<FileId>;
        v->reserve(256);
        return v;
    }();
    return *files;
}

bool startedBefore(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    const auto &files = startedFiles();
    return std::any_of(files.begin(), files.end(),
                       [&](const FileId &f) { return f.device == st.st_dev && f.inode == st.st_ino; });
}

class FileSink final : public Sink {
public:
    explicit FileSink(const std::string &path) : Sink(path) {}
    ~FileSink() override { close(); }

    OpenResult open(const std::atomic<bool> *, std::string *why) override {
        const bool started = startedBefore(name());
        fd_ = ::open(name().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (started ? O_APPEND : O_TRUNC), 0666);
        if (fd_ < 0) {
            *why = message(errno);
            return OpenResult::Failed;
        }
        struct stat st;
        if (!started && fstat(fd_, &st) == 0) startedFiles().push_back({st.st_dev, st.st_ino});
        return OpenResult::Open;
    }

    uint8_t probe(std::string *why) override {
        struct stat st;
        if (stat(name().c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return notReady(EISDIR, why);
            return access(name().c_str(), W_OK) == 0 ? kStatusReady : notReady(errno, why);
        }
        if (errno != ENOENT) return notReady(errno, why);
        const size_t slash = name().rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name().substr(0, slash);
        return access(dir.c_str(), W_OK | X_OK) == 0 ? kStatusReady : notReady(errno, why);
    }

    bool direct() const override { return true; }

    ssize_t write(const uint8_t *data, size_t size) override {
        for (;;) {
            const ssize_t n = ::write(fd_, data, size);
            if (n > 0) return n;
            if (n == 0) return -EIO;
            if (errno != EINTR) return -errno;
        }
    }

    int fd() const override { return fd_; }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    uint8_t notReady(int error, std::string *why) const {
        *why = message(error);
        return kStatusIoError;
    }

    int fd_ = -1;
};

}  // namespace

std::unique_ptr<Sink> makeFileSink(const std::string &path) { return std::make_unique<FileSink>(path); }

}  // namespace sc
