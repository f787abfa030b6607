// Named values wherever they stand in a line: "temp:23.5 hum:45.1",
// "ts=1.0 temp=20.1", or ping's "icmp_seq=3 ttl=64 time=0.055 ms". Each key is
// a channel; bare words are passed over, and a line without a pair is skipped.
#include <limits>

#include "format_parsers.h"

namespace recorder {

namespace {

// The first data lines that may still bring new keys.
constexpr int kLearnLines = 10;

class PairsFormat final : public InputFormat {
public:
    explicit PairsFormat(const Settings &s) : decimal_(decimalOf(s)) {}

    const char *name() const override { return "pairs"; }

    size_t start(const std::vector<std::string_view> &, std::string_view first) override {
        learn(first);
        return SIZE_MAX;
    }

    void learn(std::string_view line) override {
        ++learned_;
        forEachPair(line, [&](std::string_view key, std::string_view value) {
            double v = 0;
            const NumberStatus n = pairNumber(value, &v, decimal_);
            const size_t i = find(key);
            SourceField &f = i == SIZE_MAX ? fields_[addField(std::string(key))] : fields_[i];
            if (i == SIZE_MAX) {
                f.numeric = n != NumberStatus::kNotNumber;
                f.boolean = booleanWord(value);
                f.dated = !f.numeric && datedField(value);
            }
        });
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

    Line parse(std::string_view line, LineData *out) override {
        out->values.assign(out->values.size(), std::numeric_limits<double>::quiet_NaN());
        out->stamp = out->text = out->unbound = {};
        out->bad.clear();
        out->fields = out->expected = 0;
        bool any = false;
        forEachPair(line, [&](std::string_view key, std::string_view value) {
            double v = 0;
            const size_t i = find(key);
            const int32_t role = i == SIZE_MAX ? kIgnoredField : roles_[i];
            if (role == kStampField || role == kTextField) {
                (role == kStampField ? out->stamp : out->text) = value;
                any = true;
                return;
            }
            const NumberStatus n = pairNumber(value, &v, decimal_);
            if (n == NumberStatus::kNotNumber && role < 0) return;
            any = true;
            if (role < 0) {
                if (i == SIZE_MAX && out->unbound.empty()) out->unbound = key;
                return;
            }
            if (n == NumberStatus::kOk)
                out->values[static_cast<size_t>(role)] = v;
            else if (n != NumberStatus::kMissing)
                out->bad.push_back(BadField{role, n, value});
        });
        return any ? Line::kData : Line::kSkip;
    }

private:
    size_t find(std::string_view key) const {
        // Channels are few: a look along them beats hashing every key.
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == key) return i;
        return SIZE_MAX;
    }

    Decimal decimal_;
    int learned_ = 0;
    std::vector<std::string> keys_;
    std::vector<SourceField> fields_;
    std::vector<int32_t> roles_;
};

}  // namespace

std::unique_ptr<InputFormat> makePairsFormat(const Settings &settings) {
    return std::make_unique<PairsFormat>(settings);
}

}  // namespace recorder
