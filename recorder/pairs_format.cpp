// Named values wherever they stand in a line: "temp:23.5 hum:45.1",
// "ts=1.0 temp=20.1", or ping's "icmp_seq=3 ttl=64 time=0.055 ms". Each key is
// a channel; bare words are passed over, and a line without a pair is skipped.
#include <limits>

#include "format_parsers.h"

namespace recorder {

namespace {

// learn() gathers the keys while the recorder holds the first lines; once the channels are bound,
// parse() sorts each value by its key's role: stamp, text, a channel's slot, or ignored.
class PairsFormat final : public KeyedFormat {
public:
    explicit PairsFormat(const Settings &s) : decimal_(decimalOf(s)) {}

    const char *name() const override { return "pairs"; }

    void learn(std::string_view line) override {
        ++learned_;
        forEachPair(line, [&](std::string_view key, std::string_view value) {
            double v = 0;
            const NumberStatus n = pairNumber(value, &v, decimal_);
            const size_t i = find(key);
            // The reference is taken after addField(), which may move the fields, and is not kept
            // beyond this pair.
            SourceField &f = i == SIZE_MAX ? fields_[addField(std::string(key))] : fields_[i];
            // A key's first value decides its kind: after "temp:23.5" a later "temp:off" leaves it
            // numeric.
            if (i == SIZE_MAX) {
                f.numeric = n != NumberStatus::kNotNumber;
                f.boolean = booleanWord(value);
                f.dated = !f.numeric && datedField(value);
            }
        });
    }

    Line parse(std::string_view line, LineData *out) override {
        clear(out);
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
            // Text under a key that is not charted is no data; a line with nothing else is
            // skipped.
            if (n == NumberStatus::kNotNumber && role < 0) return;
            any = true;
            if (role < 0) {
                // Only a key unknown at binding is noted, and only the first in a line, for
                // record() to report; a known key left off the chart stays silent.
                if (i == SIZE_MAX && out->unbound.empty()) out->unbound = key;
                return;
            }
            // A missing value is neither stored nor reported. A bad one is reported with its slot,
            // and the line still counts as data. If a key comes twice, the later good value
            // stands.
            if (n == NumberStatus::kOk)
                out->values[static_cast<size_t>(role)] = v;
            else if (n != NumberStatus::kMissing)
                out->bad.push_back(BadField{role, n, value});
        });
        return any ? Line::kData : Line::kSkip;
    }

private:
    Decimal decimal_;
};

}  // namespace

std::unique_ptr<InputFormat> makePairsFormat(const Settings &settings) {
    return std::make_unique<PairsFormat>(settings);
}

}  // namespace recorder
