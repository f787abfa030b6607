// Shared by the input formats' parsers: their makers, the keyed formats'
// base, pair scanning and names.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "input_format.h"
#include "settings.h"

namespace recorder {

std::unique_ptr<InputFormat> makeDelimitedFormat(const Settings &settings);
std::unique_ptr<InputFormat> makePairsFormat(const Settings &settings);
std::unique_ptr<InputFormat> makeJsonFormat(const Settings &settings);

// The marks numbers may use under these settings.
inline Decimal decimalOf(const Settings &s) {
    return s.decimal == DecimalMark::kPoint   ? Decimal::kPoint
           : s.decimal == DecimalMark::kComma ? Decimal::kComma
                                              : Decimal::kEither;
}

// A date or a time of day, not a plain number.
bool datedField(std::string_view field);

// Names from the input reach messages and the paper: no control characters.
std::string printableName(std::string_view text);

// A format whose fields are named in every line (pairs, JSON members): the
// names learned from the first lines, and each line's fields found by name.
class KeyedFormat : public InputFormat {
public:
    // The first data lines that may still bring new keys.
    static constexpr int kLearnLines = 10;

    size_t start(const std::vector<std::string_view> &, std::string_view first) override {
        learn(first);
        return SIZE_MAX;
    }
    bool settled() const override { return learned_ >= kLearnLines; }
    const std::vector<SourceField> &fields() const override { return fields_; }

    size_t addField(const std::string &name) override {
        SourceField f;
        f.name = printableName(name);
        keys_.push_back(name);
        fields_.push_back(std::move(f));
        return fields_.size() - 1;
    }

    void bind(const std::vector<size_t> &slots, size_t stamp, size_t text) override {
        roles_.assign(fields_.size(), kIgnoredField);
        for (size_t i = 0; i < slots.size(); ++i) roles_[slots[i]] = static_cast<int32_t>(i);
        if (stamp < roles_.size()) roles_[stamp] = kStampField;
        if (text < roles_.size()) roles_[text] = kTextField;
    }

protected:
    size_t find(std::string_view key) const {
        // Channels are few: a look along them beats hashing every key.
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == key) return i;
        return SIZE_MAX;
    }

    // A line's data before its fields are read: every value missing.
    static void clear(LineData *out) {
        out->values.assign(out->values.size(), std::numeric_limits<double>::quiet_NaN());
        out->stamp = out->text = out->unbound = {};
        out->bad.clear();
        out->fields = out->expected = 0;
    }

    int learned_ = 0;
    std::vector<std::string> keys_;
    std::vector<SourceField> fields_;
    std::vector<int32_t> roles_;
};

// Bytes from 0x80 on are letters too: keys such as température or Außen, in
// UTF-8 or Latin-1, name channels as header names do.
inline bool pairKeyStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
inline bool pairKeyChar(char c) {
    return pairKeyStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '/' || c == '%';
}
// What may stand before a key and end a value.
inline bool pairBreak(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '|' || c == '(' || c == ')' || c == '[' ||
           c == ']' || c == '{' || c == '}';
}

// Calls `each(key, value)` for every name:value or key=value pair in `line`: a
// key of letters, digits and _ . - / % that begins a word, then ':' or '=',
// then the value up to the next blank, comma or semicolon (or in double quotes).
template <typename Each>
void forEachPair(std::string_view line, Each &&each) {
    const char *p = line.data();
    const char *const end = p + line.size();
    while (p < end) {
        if (!pairKeyStart(*p)) {
            // To the next word.
            while (p < end && !pairBreak(*p)) ++p;
            while (p < end && pairBreak(*p)) ++p;
            continue;
        }
        const char *key = p;
        while (p < end && pairKeyChar(*p)) ++p;
        if (p + 1 < end && (*p == ':' || *p == '=') && !pairBreak(p[1])) {
            const std::string_view name(key, static_cast<size_t>(p - key));
            const char *value = ++p;
            if (*p == '"') {
                value = ++p;
                while (p < end && *p != '"') ++p;
                each(name, std::string_view(value, static_cast<size_t>(p - value)));
                if (p < end) ++p;
            } else {
                while (p < end && !pairBreak(*p)) ++p;
                each(name, std::string_view(value, static_cast<size_t>(p - value)));
            }
        }
        while (p < end && !pairBreak(*p)) ++p;
        while (p < end && pairBreak(*p)) ++p;
    }
}

// A pair's value as a number: a number, with a unit written after it
// ("0.055ms", "45%") or not, or a missing value.
inline NumberStatus pairNumber(std::string_view value, double *v, Decimal decimal) {
    const NumberStatus whole = parseNumber(value, v, decimal);
    if (whole != NumberStatus::kNotNumber) return whole;
    size_t unit = value.size();
    while (unit > 0 && ((value[unit - 1] >= 'A' && value[unit - 1] <= 'Z') ||
                        (value[unit - 1] >= 'a' && value[unit - 1] <= 'z') || value[unit - 1] == '%' ||
                        static_cast<unsigned char>(value[unit - 1]) >= 0x80))
        --unit;
    if (unit == 0 || unit == value.size()) return NumberStatus::kNotNumber;
    const NumberStatus n = parseNumber(value.substr(0, unit), v, decimal);
    return n == NumberStatus::kMissing ? NumberStatus::kNotNumber : n;
}

}  // namespace recorder
