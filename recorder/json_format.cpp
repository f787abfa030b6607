// JSON lines, one object a line as sensor gateways and MQTT bridges send them:
// numbers are channels, members of nested objects named with dots (env.temp),
// booleans on/off values, null a missing value, and strings a time or text
// field. Parsed by simdjson.
#include <simdjson.h>

#include <charconv>
#include <limits>

#include "format_parsers.h"

namespace recorder {

namespace {

// Objects nested deeper than this are left out, as no sensor sends them.
constexpr int kMaxDepth = 8;

class JsonFormat final : public KeyedFormat {
public:
    explicit JsonFormat(const Settings &) { key_.reserve(256); }

    const char *name() const override { return "JSON"; }

    void learn(std::string_view line) override {
        ++learned_;
        simdjson::dom::element doc;
        if (parser_.parse(line.data(), line.size(), true).get(doc) || !doc.is_object()) return;
        key_.clear();
        walk(doc.get_object().value_unsafe(), 0, [&](simdjson::dom::element e) {
            if (find(key_) != SIZE_MAX) return;
            SourceField &f = fields_[addField(key_)];
            const auto type = e.type();
            f.numeric = type != simdjson::dom::element_type::STRING;
            f.boolean = type == simdjson::dom::element_type::BOOL;
            f.dated = type == simdjson::dom::element_type::STRING && datedField(e.get_string().value_unsafe());
        });
    }

    Line parse(std::string_view line, LineData *out) override {
        clear(out);
        out->malformed = false;
        const std::string_view body = trimmed(line);
        if (body.empty() || body.front() != '{') return Line::kSkip;
        simdjson::dom::element doc;
        if (parser_.parse(body.data(), body.size(), true).get(doc) || !doc.is_object()) {
            out->malformed = true;
            return Line::kData;
        }
        key_.clear();
        walk(doc.get_object().value_unsafe(), 0, [&](simdjson::dom::element e) {
            const size_t i = find(key_);
            const int32_t role = i == SIZE_MAX ? kIgnoredField : roles_[i];
            const auto type = e.type();
            if (type == simdjson::dom::element_type::STRING) {
                if (role == kStampField) out->stamp = e.get_string().value_unsafe();
                if (role == kTextField) out->text = e.get_string().value_unsafe();
                return;
            }
            if (role == kStampField) {
                // A number is a stamp too: epoch seconds or milliseconds, as many gateways send.
                std::to_chars_result r{stampDigits_, std::errc()};
                if (type == simdjson::dom::element_type::INT64)
                    r = std::to_chars(stampDigits_, stampDigits_ + sizeof stampDigits_,
                                      e.get_int64().value_unsafe());
                else if (type == simdjson::dom::element_type::UINT64)
                    r = std::to_chars(stampDigits_, stampDigits_ + sizeof stampDigits_,
                                      e.get_uint64().value_unsafe());
                else if (type == simdjson::dom::element_type::DOUBLE)
                    r = std::to_chars(stampDigits_, stampDigits_ + sizeof stampDigits_,
                                      e.get_double().value_unsafe());
                if (r.ec == std::errc())
                    out->stamp = std::string_view(stampDigits_, static_cast<size_t>(r.ptr - stampDigits_));
                return;
            }
            if (role < 0) {
                if (i == SIZE_MAX && out->unbound.empty()) unbound_ = key_, out->unbound = unbound_;
                return;
            }
            double &v = out->values[static_cast<size_t>(role)];
            switch (type) {
                case simdjson::dom::element_type::INT64:
                    v = static_cast<double>(e.get_int64().value_unsafe());
                    break;
                case simdjson::dom::element_type::UINT64:
                    v = static_cast<double>(e.get_uint64().value_unsafe());
                    break;
                case simdjson::dom::element_type::DOUBLE:
                    v = e.get_double().value_unsafe();
                    break;
                case simdjson::dom::element_type::BOOL:
                    v = e.get_bool().value_unsafe() ? 1 : 0;
                    break;
                default:  // null: no value
                    break;
            }
        });
        return Line::kData;
    }

private:
    // Calls `each` for every member that is not an object or array, with its
    // dotted name in key_.
    template <typename Each>
    void walk(simdjson::dom::object object, int depth, const Each &each) {
        for (simdjson::dom::key_value_pair member : object) {
            const size_t length = key_.size();
            if (length) key_ += '.';
            key_ += member.key;
            if (member.value.is_object()) {
                if (depth < kMaxDepth) walk(member.value.get_object().value_unsafe(), depth + 1, each);
            } else if (!member.value.is_array()) {
                each(member.value);
            }
            key_.resize(length);
        }
    }

    simdjson::dom::parser parser_;
    std::string key_;  // the dotted name of the member being read
    std::string unbound_;
    char stampDigits_[32];  // a numeric stamp as text
};

}  // namespace

std::unique_ptr<InputFormat> makeJsonFormat(const Settings &settings) {
    return std::make_unique<JsonFormat>(settings);
}

}  // namespace recorder
