// What the first lines look like, and the format they choose.
#include "input_format.h"

#include "format_parsers.h"
#include "stamps.h"

namespace recorder {

bool datedField(std::string_view field) {
    Stamp stamp;
    return parseStamp(field, &stamp) && (stamp.kind == StampKind::kDateTime || stamp.kind == StampKind::kTimeOfDay);
}

LineShape lineShape(std::string_view line, Decimal decimal, std::string_view above) {
    line = trimmed(line);
    if (!line.empty() && line.front() == '{') return LineShape::kJson;
    const char separator = detectSeparator(line, decimal);
    FieldSplitter splitter;
    std::vector<std::string_view> fields;
    splitter.split(line, separator, &fields);
    const Decimal marks = separator == ',' && decimal == Decimal::kEither ? Decimal::kPoint : decimal;
    size_t values = 0, filled = 0;
    for (std::string_view f : fields) {
        double v = 0;
        filled += !f.empty();
        if (!f.empty() && (parseNumber(f, &v, marks) == NumberStatus::kOk || missingValue(f) || datedField(f)))
            ++values;
    }
    size_t pairs = 0;
    forEachPair(line, [&](std::string_view, std::string_view value) {
        double v = 0;
        if (pairNumber(value, &v, decimal) != NumberStatus::kNotNumber) ++pairs;
    });
    if (pairs > 0 && pairs >= values) return LineShape::kPairs;
    // Most of the fields are values: a line of data, not a title with a number in it.
    if (values > 0 && 2 * values >= filled) return LineShape::kDelimited;
    // Fewer, below a header of names with as many fields: data with text columns.
    if (values > 0 && fields.size() > 1 && !above.empty()) {
        std::vector<std::string_view> names;
        splitter.split(trimmed(above), separator, &names);
        bool text = names.size() == fields.size();
        for (std::string_view n : names) {
            double v = 0;
            text = text && !n.empty() && parseNumber(n, &v, marks) == NumberStatus::kNotNumber;
        }
        if (text) return LineShape::kDelimited;
    }
    return LineShape::kOther;
}

std::unique_ptr<InputFormat> makeFormat(InputFormatKind kind, const Settings &settings) {
    switch (kind) {
        case InputFormatKind::kPairs:
            return makePairsFormat(settings);
        case InputFormatKind::kJson:
            return makeJsonFormat(settings);
        case InputFormatKind::kAuto:
        case InputFormatKind::kDelimited:
            break;
    }
    return makeDelimitedFormat(settings);
}

}  // namespace recorder
