// Line sources: a descriptor read in large blocks and cut at line ends, waiting
// through poll(2) so that a signal or an idle spell ends the wait.
#include "line_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "settings.h"

namespace recorder {

namespace {

// Reads of a block at the buffer's front, which stays in the processor's
// cache between the copy from the system and the parse.
constexpr size_t kBlock = 64 * 1024;

// Bytes the buffer keeps spare past any data: a scan reads whole blocks.
constexpr size_t kScanPad = 16;

// The first LF or CR in [p, end), or null; reads whole blocks, up to
// kScanPad bytes past end. One pass for both, as a line has one or the other.
const char *lineEnd(const char *p, const char *end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; p < end; p += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, cr))));
        if (m) {
            const char *hit = p + __builtin_ctz(m);
            return hit < end ? hit : nullptr;
        }
    }
    return nullptr;
#else
    for (; p < end; ++p)
        if (*p == '\n' || *p == '\r') return p;
    return nullptr;
#endif
}

speed_t baudConstant(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return B9600;
    }
}

// Raw 8N1 at `baud`: no echo, no line editing, no translation, no flow control.
bool makeRawSerial(int fd, int baud, std::string *error) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, baudConstant(baud));
    cfsetospeed(&t, baudConstant(baud));
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<LineSource> LineSource::open(const Settings &s, std::string *error) {
    if (!s.serial.empty()) {
        const int fd = ::open(s.serial.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        std::string why;
        if (fd < 0 || !makeRawSerial(fd, s.baud, &why)) {
            *error = "cannot open " + s.serial + ": " + (fd < 0 ? std::strerror(errno) : why);
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        return std::make_unique<LineSource>(fd, s.serial, true, false);
    }
    if (s.input.empty() || s.input == "-") {
        // Started with `<&-`: nothing to read, and a later open would take descriptor 0.
        const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            *error = errno == EBADF ? std::string("standard input is closed")
                                    : std::string("cannot read standard input: ") + std::strerror(errno);
            return nullptr;
        }
        struct stat st {};
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        return std::make_unique<LineSource>(fd, "standard input", !regular, false);
    }
    const int fd = ::open(s.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + s.input + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "cannot read " + s.input + ": it is a directory";
        ::close(fd);
        return nullptr;
    }
    const bool live = s.follow || !S_ISREG(st.st_mode);
    auto source = std::make_unique<LineSource>(fd, s.input, live, s.follow);
    source->reopenWhenReplaced(s.followName);
    return source;
}

LineSource::LineSource(int fd, std::string name, bool live, bool follow)
    : fd_(fd), name_(std::move(name)), live_(live), follow_(follow), buffer_(kMaxLine + kBlock + kScanPad) {}

LineSource::~LineSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineSource::reads(const std::string &path) const {
    struct stat in {}, out {};
    if (path.empty() || fstat(fd_, &in) != 0 || stat(path.c_str(), &out) != 0) return false;
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino && !S_ISCHR(in.st_mode);
}

LineSource::Status LineSource::next(std::string_view *line, double idleSeconds) {
    for (;;) {
        const char *base = buffer_.data();
        // The LF of a CR LF whose CR ended the last block read.
        if (skipLf_ && start_ < end_) {
            if (base[start_] == '\n') ++start_;
            skipLf_ = false;
        }
        // Lines end with LF, CR LF or a CR alone, as some instruments send them.
        const char *hit = lineEnd(base + start_ + scanned_, base + end_);
        if (hit) {
            const size_t at = static_cast<size_t>(hit - base);
            const size_t from = start_;
            start_ = at + 1;
            if (*hit == '\r') {
                if (start_ < end_ && base[start_] == '\n')
                    ++start_;
                else if (start_ == end_)
                    skipLf_ = true;
            }
            scanned_ = 0;
            if (dropping_) {
                dropping_ = false;
                continue;
            }
            if (at - from > kMaxLine) return Status::kTooLong;
            *line = std::string_view(base + from, at - from);
            return Status::kLine;
        }
        scanned_ = end_ - start_;
        if (dropping_) {
            start_ = end_ = scanned_ = 0;
        } else if (end_ - start_ > kMaxLine) {
            // Reported once, at its start; the rest of it is read and thrown away.
            dropping_ = true;
            start_ = end_ = scanned_ = 0;
            return Status::kTooLong;
        }
        if (eof_) {
            if (end_ == start_ || dropping_) return Status::kEnd;
            *line = std::string_view(base + start_, end_ - start_);
            start_ = end_ = scanned_ = 0;
            return Status::kLine;
        }
        Status status;
        if (!fill(idleSeconds, &status)) return status;
    }
}

// Reads more; false with the status to return when nothing was read.
bool LineSource::fill(double idleSeconds, Status *status) {
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    for (;;) {
        if (stop_ && *stop_) {
            *status = Status::kEnd;
            return false;
        }
        if (live_ && !follow_) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(idleSeconds * 1000));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                *status = Status::kIdle;
                return false;
            }
        }
        const ssize_t n = ::read(fd_, buffer_.data() + end_, std::min(kBlock, buffer_.size() - kScanPad - end_));
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n == 0 && follow_) {
            if (truncatedOrReplaced()) continue;
            // A file that grows: look again shortly, as tail -f does.
            const long wait = static_cast<long>(idleSeconds * 1000);
            for (long waited = 0; waited < wait; waited += 50) {
                if (stop_ && *stop_) break;
                usleep(50 * 1000);
            }
            *status = Status::kIdle;
            return false;
        }
        if (n == 0) {
            eof_ = true;
            return true;
        }
        error_ = "cannot read " + name_ + ": " + std::strerror(errno);
        *status = Status::kError;
        return false;
    }
}

// At the end of a followed file: one cut short (as logrotate's copytruncate
// leaves it) is read again from its start, and with reopen_ one replaced
// under its name is opened anew. The part of a line before either is dropped.
bool LineSource::truncatedOrReplaced() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    const auto restart = [&](const char *what) {
        std::fprintf(stderr, "stripchart: %s: %s\n", name_.c_str(), what);
        start_ = end_ = scanned_ = 0;
        dropping_ = false;
        return true;
    };
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (S_ISREG(st.st_mode) && at > st.st_size) {
        lseek(fd_, 0, SEEK_SET);
        return restart("file truncated; reading it from the start");
    }
    if (!reopen_) return false;
    struct stat named {};
    if (stat(name_.c_str(), &named) != 0) {
        if (!gone_) std::fprintf(stderr, "stripchart: %s: gone; waiting for it to come back\n", name_.c_str());
        gone_ = true;
        return false;
    }
    if (named.st_dev == st.st_dev && named.st_ino == st.st_ino) return false;
    const int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd_);
    fd_ = fd;
    gone_ = false;
    return restart("replaced; following the new file");
}

}  // namespace recorder
