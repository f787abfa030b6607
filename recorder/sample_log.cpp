// The saved samples: CSV by RFC 4180, numbers in the shortest form that reads
// back to the same double, so that a replay posts the very same values.
#include "sample_log.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "input_format.h"

namespace recorder {

std::string exactDecimal(double v) {
    char text[40];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

SampleLog::~SampleLog() {
    std::string ignored;
    close(&ignored);
}

bool SampleLog::open(const std::string &path, std::string *error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

void SampleLog::field(std::string_view text, bool first) {
    if (!first) line_ += ',';
    // Quoted where a reader would split or trim it, or take it for a comment.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                                          text.back() == '\t' || (first && text.front() == '#')));
    if (!quote) {
        line_ += text;
        return;
    }
    line_ += '"';
    for (char c : text) {
        if (c == '"') line_ += '"';
        line_ += c;
    }
    line_ += '"';
}

void SampleLog::header(const std::vector<std::string> &channels, const std::vector<bool> &words) {
    if (!file_) return;
    words_ = words;
    line_.clear();
    field("time", true);
    for (const std::string &c : channels) field(c, false);
    // Channels named by their column numbers (a source without a header) make
    // a line a reader takes for data: it is marked as the header it is.
    if (lineShape(line_, Decimal::kPoint) != LineShape::kOther) line_.insert(0, "# ");
    line_ += '\n';
    failed_ |= std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size();
}

void SampleLog::sample(std::string_view stamp, const std::vector<double> &values) {
    if (!file_) return;
    line_.clear();
    field(stamp, true);
    char text[40];
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        line_ += ',';
        if (std::isnan(v)) continue;
        if (i < words_.size() && words_[i]) {
            line_ += v != 0 ? "true" : "false";
            continue;
        }
        const auto r = std::to_chars(text, text + sizeof text, v);
        line_.append(text, r.ptr);
    }
    line_ += '\n';
    failed_ |= std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size();
}

void SampleLog::annotation(std::string_view text) {
    if (!file_) return;
    line_ = "# ";
    line_ += text;
    line_ += '\n';
    failed_ |= std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size();
}

void SampleLog::flush() {
    if (file_) failed_ |= std::fflush(file_) != 0;
}

bool SampleLog::close(std::string *error) {
    if (!file_) return true;
    failed_ |= std::fflush(file_) != 0;
    const int saved = errno;
    failed_ |= std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed_) *error = "cannot write " + path_ + ": " + std::strerror(saved ? saved : errno);
    return !failed_;
}

}  // namespace recorder
