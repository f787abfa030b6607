// Delimited lines: the separator from the first data line, the header as the
// last line before it with as many fields (a "# " before it allowed), banners
// and titles above it skipped, and the header block skipped where it repeats.
#include <algorithm>
#include <cmath>
#include <limits>

#include "format_parsers.h"
#include "stamps.h"

namespace recorder {

namespace {

bool meridiemOrZone(std::string_view f) {
    static constexpr std::string_view kWords[] = {"AM", "PM", "am", "pm", "UTC", "GMT", "Z"};
    for (std::string_view w : kWords)
        if (f == w) return true;
    return f.size() == 5 && (f[0] == '+' || f[0] == '-');
}

// With blanks for separators, "2026-12-20 10:00:00" and "9:05 PM" are one
// stamp: the parts are joined where they lie side by side in `line`.
void joinStampParts(std::vector<std::string_view> *fields, std::string_view line) {
    const auto inLine = [&](std::string_view f) {
        return f.data() >= line.data() && f.data() + f.size() <= line.data() + line.size();
    };
    std::vector<std::string_view> &f = *fields;
    size_t out = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        std::string_view joined = f[i];
        const auto join = [&](size_t j) {
            joined = std::string_view(joined.data(), static_cast<size_t>(f[j].data() + f[j].size() - joined.data()));
        };
        if (inLine(joined) && i + 1 < f.size() && inLine(f[i + 1])) {
            Stamp date;
            const bool dateOnly = joined.size() >= 8 && joined.find(':') == std::string_view::npos &&
                                  parseStamp(joined, &date) && date.kind == StampKind::kDateTime;
            if (dateOnly && datedField(f[i + 1]) && f[i + 1].find(':') != std::string_view::npos) join(++i);
            if (joined.find(':') != std::string_view::npos && i + 1 < f.size() && inLine(f[i + 1]) &&
                meridiemOrZone(f[i + 1]))
                join(++i);
        }
        f[out++] = joined;
    }
    f.resize(out);
}

class DelimitedFormat final : public InputFormat {
public:
    explicit DelimitedFormat(const Settings &s) : forced_(s.separator), decimal_(decimalOf(s)) {
        std::string why;
        if (!s.stampFormat.empty() && stampFormat_.compile(s.stampFormat, &why)) {
            // A stamp format with blanks in it spans as many blank-separated fields.
            std::string_view f = trimmed(s.stampFormat);
            for (size_t i = 1; i < f.size(); ++i) stampParts_ += (f[i] == ' ' || f[i] == '\t') && f[i - 1] != ' ' && f[i - 1] != '\t';
        }
    }

    const char *name() const override { return "delimited"; }

    size_t start(const std::vector<std::string_view> &before, std::string_view first) override {
        separator_ = forced_ ? forced_ : detectSeparator(first, decimal_ == Decimal::kComma ? decimal_ : Decimal::kPoint);
        if (separator_ == ',' && decimal_ == Decimal::kEither) decimal_ = Decimal::kPoint;
        std::vector<std::string_view> data;
        splitter_.split(first, separator_, &data);
        const size_t plain = data.size();
        std::vector<std::string> values(data.begin(), data.end());
        // The header: the last line before the data with as many fields, one
        // without "#" before one with it.
        std::vector<std::string> header;
        size_t headerAt = SIZE_MAX;
        size_t joinedCount = plain;
        stampAt_ = SIZE_MAX;
        if (separator_ == ' ' && stampParts_ > 1) {
            // Where the format reads that many fields as one stamp.
            for (size_t i = 0; i + stampParts_ <= data.size() && stampAt_ == SIZE_MAX; ++i) {
                const std::string_view span = spanOf(data, i, first);
                Stamp stamp;
                if (!span.empty() && stampFormat_.parse(span, &stamp)) stampAt_ = i;
            }
            if (stampAt_ != SIZE_MAX) joinedCount = plain - (stampParts_ - 1);
        } else if (separator_ == ' ') {
            std::vector<std::string_view> joined = data;
            joinStampParts(&joined, first);
            joinedCount = joined.size();
        }
        for (int pass = 0; pass < 2 && header.empty(); ++pass)
            for (size_t i = before.size(); i-- > 0 && header.empty();) {
                std::string_view line = trimmed(before[i]);
                const bool comment = !line.empty() && line.front() == '#';
                if (comment != (pass == 1)) continue;
                if (comment) line = trimmed(line.substr(1));
                std::vector<std::string_view> names;
                splitter_.split(line, separator_, &names);
                if (names.size() == plain || names.size() == joinedCount) {
                    header.assign(names.begin(), names.end());
                    headerAt = i;
                }
            }
        // Without a match, a header right above the data with fields missing or extra.
        if (header.empty() && !before.empty()) {
            const std::string_view line = trimmed(before.back());
            std::vector<std::string_view> names;
            if (!line.empty() && line.front() != '#') {
                splitter_.split(line, separator_, &names);
                if (names.size() > 1) {
                    header.assign(names.begin(), names.end());
                    headerAt = before.size() - 1;
                }
            }
        }
        joinStamps_ = separator_ == ' ' && joinedCount < plain && header.size() != plain;
        if (joinStamps_) {
            std::vector<std::string_view> joined;
            splitter_.split(first, separator_, &joined);
            join(&joined, first);
            values.assign(joined.begin(), joined.end());
        }
        // With a stamp format, the first field it reads is the stamp column to be.
        bool formatted = false;
        expected_ = header.empty() ? values.size() : header.size();
        fields_.clear();
        for (size_t i = 0; i < std::max(values.size(), header.size()); ++i) {
            SourceField f;
            f.column = i + 1;
            f.name = i < header.size() && !header[i].empty() ? printableName(header[i]) : std::to_string(i + 1);
            if (i < values.size()) {
                double v = 0;
                const std::string_view text = values[i];
                // A number in a form it may not have (21,3 with points forced) is still a number column.
                const bool letters = std::any_of(text.begin(), text.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                });
                const bool number = parseNumber(text, &v, decimal_) == NumberStatus::kOk || missingValue(text);
                Stamp stamp;
                if (!stampFormat_.empty()) {
                    f.dated = !formatted && stampFormat_.parse(text, &stamp);
                    formatted |= f.dated;
                } else {
                    f.dated = !number && datedField(text);
                }
                f.numeric = !f.dated && (number || !letters);
                f.boolean = booleanWord(text);
            }
            fields_.push_back(std::move(f));
        }
        // A date and its time of day in columns of their own (Datum;Uhrzeit) are one stamp.
        for (size_t i = 0; stampFormat_.empty() && i + 1 < values.size() && i + 1 < fields_.size(); ++i) {
            Stamp date, time;
            fields_[i + 1].timeOfDate = fields_[i].dated && values[i].find(':') == std::string::npos &&
                                        parseStamp(values[i], &date) && date.kind == StampKind::kDateTime &&
                                        parseStamp(values[i + 1], &time) &&
                                        time.kind == StampKind::kTimeOfDay;
        }
        // A separator at the end of every line (as many devices print them) is no channel.
        if (separator_ != ' ' && values.size() > 1 && values.back().empty() &&
            (header.size() < values.size() || header.back().empty()))
            fields_.back().numeric = false, fields_.back().trailing = true;
        // Banners and the header, not comments: a comment may well come again.
        for (size_t i = 0; i < before.size(); ++i) {
            const std::string_view line = trimmed(before[i]);
            if (line.empty() || (line.front() == '#' && i != headerAt)) continue;
            if (line.size() < 4096 && header_.size() < 16) header_.emplace_back(line);
        }
        return headerAt;
    }

    const std::vector<SourceField> &fields() const override { return fields_; }
    size_t addField(const std::string &) override { return SIZE_MAX; }

    void bind(const std::vector<size_t> &slots, size_t stamp, size_t text) override {
        roles_.assign(fields_.size(), kIgnoredField);
        for (size_t i = 0; i < slots.size(); ++i) roles_[slots[i]] = static_cast<int32_t>(i);
        if (stamp < roles_.size()) roles_[stamp] = kStampField;
        if (text < roles_.size()) roles_[text] = kTextField;
        // Whether each slot has a field of its own, which the single pass always fills.
        size_t bound = 0;
        for (const int32_t role : roles_) bound += role >= 0;
        slots_ = slots.size();
        everySlotBound_ = bound == slots_;
        timeAfterStamp_ = stamp + 1 < fields_.size() && fields_[stamp + 1].timeOfDate && stamp + 1 != text;
    }

    bool repeatsHeader(std::string_view line) const override {
        // A line that begins, unpadded, otherwise than every header line is
        // none of them; nearly every data line is told so by its first byte.
        if (!line.empty() && line.front() != ' ' && line.front() != '\t' &&
            std::none_of(header_.begin(), header_.end(),
                         [&](const std::string &h) { return !h.empty() && h.front() == line.front(); }))
            return false;
        line = trimmed(line);
        for (const std::string &h : header_)
            if (h.size() == line.size() && h == line) return true;
        return false;
    }

    Line parse(std::string_view line, LineData *out) override {
        // The header block again, as vmstat prints it every screenful.
        if (!header_.empty() && repeatsHeader(line)) return Line::kSkip;
        // The single pass fills the slot of every field the line has: where
        // each slot has a field, only those of fields it lacks are made NaN.
        const bool filled = everySlotBound_ && out->values.size() == slots_;
        if (!filled) out->values.assign(out->values.size(), std::numeric_limits<double>::quiet_NaN());
        out->expected = expected_;
        out->unbound = {};
        if (!joinStamps_ && !timeAfterStamp_ &&
            parseDelimited(line, separator_, decimal_, roles_, out->values.data(), &line_)) {
            if (filled)
                for (size_t f = line_.fields; f < roles_.size(); ++f)
                    if (roles_[f] >= 0) out->values[static_cast<size_t>(roles_[f])] = std::numeric_limits<double>::quiet_NaN();
            out->stamp = line_.stamp;
            out->text = line_.text;
            out->fields = line_.fields;
            out->bad.swap(line_.bad);
            return Line::kData;
        }
        // Quoted fields, or stamps in parts: split first, then convert.
        out->values.assign(out->values.size(), std::numeric_limits<double>::quiet_NaN());
        out->stamp = out->text = {};
        out->bad.clear();
        splitter_.split(line, separator_, &split_);
        if (joinStamps_) join(&split_, line);
        out->fields = split_.size();
        const size_t n = std::min(split_.size(), roles_.size());
        for (size_t i = 0; i < n; ++i) {
            const int32_t role = roles_[i];
            if (role >= 0) {
                const NumberStatus status = parseNumber(split_[i], &out->values[static_cast<size_t>(role)], decimal_);
                if (status != NumberStatus::kOk) {
                    out->values[static_cast<size_t>(role)] = std::numeric_limits<double>::quiet_NaN();
                    if (status != NumberStatus::kMissing) out->bad.push_back(BadField{role, status, split_[i]});
                }
            } else if (role == kStampField) {
                out->stamp = split_[i];
                if (timeAfterStamp_ && i + 1 < split_.size() && !split_[i + 1].empty()) {
                    stampText_.assign(split_[i]).append(1, ' ').append(split_[i + 1]);
                    out->stamp = stampText_;
                }
            } else if (role == kTextField) {
                out->text = split_[i];
            }
        }
        return Line::kData;
    }

private:
    // The fields from `i` on that a stamp of the format spans, as one view of `line`.
    std::string_view spanOf(const std::vector<std::string_view> &f, size_t i, std::string_view line) const {
        const std::string_view last = f[i + stampParts_ - 1];
        const char *end = last.data() + last.size();
        if (f[i].data() < line.data() || end > line.data() + line.size()) return {};
        return std::string_view(f[i].data(), static_cast<size_t>(end - f[i].data()));
    }

    // Stamps in parts made whole again: by the stamp format's blanks, else by
    // the forms of dates and times.
    void join(std::vector<std::string_view> *fields, std::string_view line) const {
        if (stampAt_ == SIZE_MAX) {
            joinStampParts(fields, line);
            return;
        }
        if (stampAt_ + stampParts_ > fields->size()) return;
        const std::string_view span = spanOf(*fields, stampAt_, line);
        if (span.empty()) return;
        (*fields)[stampAt_] = span;
        fields->erase(fields->begin() + static_cast<std::ptrdiff_t>(stampAt_ + 1),
                      fields->begin() + static_cast<std::ptrdiff_t>(stampAt_ + stampParts_));
    }

    char forced_;
    Decimal decimal_;
    char separator_ = ',';
    bool joinStamps_ = false;
    bool timeAfterStamp_ = false;  // the stamp's time of day is the next column's
    std::string stampText_;        // the two made one
    StampFormat stampFormat_;
    size_t stampParts_ = 1;      // blank-separated fields a stamp of the format takes
    size_t stampAt_ = SIZE_MAX;  // the first of them
    size_t expected_ = 0;
    std::vector<SourceField> fields_;
    std::vector<std::string> header_;  // the lines above the data, skipped where they come again
    std::vector<int32_t> roles_;
    size_t slots_ = 0;
    bool everySlotBound_ = false;  // every slot has a field of its own
    FieldSplitter splitter_;
    std::vector<std::string_view> split_;
    DelimitedLine line_;
};

}  // namespace

std::unique_ptr<InputFormat> makeDelimitedFormat(const Settings &settings) {
    return std::make_unique<DelimitedFormat>(settings);
}

std::string printableName(std::string_view text) {
    std::string out(text.substr(0, 64));
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

}  // namespace recorder
