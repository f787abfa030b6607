// --save: every sample as it was charted, as CSV (its time stamp, then the
// channels by name), with annotations as "# " lines in their place, so that
// "stripchart --time-column 1 FILE" with the same settings charts it again.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace recorder {

class SampleLog {
public:
    SampleLog() = default;
    ~SampleLog();
    SampleLog(const SampleLog &) = delete;
    SampleLog &operator=(const SampleLog &) = delete;

    // Creates or replaces `path`; false with the reason.
    bool open(const std::string &path, std::string *error);
    bool isOpen() const { return file_ != nullptr; }
    // The channels' names; `words` marks those whose values came as true or
    // false, so that they are written so again.
    void header(const std::vector<std::string> &channels, const std::vector<bool> &words);
    // The stamp as the input wrote it (or the time charted), and each value;
    // NaN is written as an empty field.
    void sample(std::string_view stamp, const std::vector<double> &values);
    void annotation(std::string_view text);
    // Hands what is written so far to the system, as a live recording pauses.
    void flush();
    // Flushes and closes; false with the reason when a write failed.
    bool close(std::string *error);

private:
    void field(std::string_view text, bool first);

    FILE *file_ = nullptr;
    std::vector<bool> words_;
    std::string path_;
    std::string line_;
    bool failed_ = false;
};

// The shortest decimal that reads back as exactly `v`.
std::string exactDecimal(double v);

}  // namespace recorder
