// The input formats behind one interface to the recording loop: delimited
// fields (comma, semicolon, tab or blanks, with a header or without), name:value
// and key=value pairs found anywhere in a line, and JSON lines. The format is
// chosen once from the first lines; each has one parser.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "settings.h"

namespace recorder {

// How a line looks before any format is chosen.
enum class LineShape {
    kJson,       // a JSON object
    kDelimited,  // fields that are mostly numbers
    kPairs,      // name:value or key=value pairs among other words
    kOther,      // a header, a banner, a title or prose
};
// `above` is the line before it, if any, which may be a header.
LineShape lineShape(std::string_view line, Decimal decimal, std::string_view above = {});

// A field of the source, as the first lines show it: a column or a key.
struct SourceField {
    std::string name;      // header name or key; a column's number without a header
    size_t column = 0;     // from 1 for delimited columns; 0 for keys
    bool numeric = false;  // it held a number, a missing value or a boolean
    bool boolean = false;  // its first value was true or false
    bool dated = false;    // its first value was a date or time of day
    bool trailing = false;  // only the separator at the end of each line: no channel
    bool timeOfDate = false;  // the time of day of the date in the field before: one stamp with it
};

// One line's contents for the recording loop.
struct LineData {
    std::string_view stamp;     // the time field's text, when one is bound
    std::string_view text;      // annotation text
    std::vector<double> values;  // by channel slot; NaN: no value at this sample
    std::vector<BadField> bad;   // values that were neither numbers nor missing
    size_t fields = 0, expected = 0;  // delimited lines: fields found and the header's
    std::string_view unbound;   // pairs and JSON: a numeric key no channel takes
    bool malformed = false;     // JSON lines: not an object
};

class InputFormat {
public:
    enum class Line { kData, kSkip };

    virtual ~InputFormat() = default;
    virtual const char *name() const = 0;

    // The lines before the first data line and that line: the header is found
    // among them (its index is returned, else SIZE_MAX), and the data is learned.
    virtual size_t start(const std::vector<std::string_view> &before, std::string_view first) = 0;
    // More data lines seen before the channels are bound (keys that come later).
    virtual void learn(std::string_view line) { (void)line; }
    // Whether the channels are known, or more lines could add to them.
    virtual bool settled() const { return true; }
    virtual const std::vector<SourceField> &fields() const = 0;
    // Pairs and JSON take channels that have not been seen yet.
    virtual size_t addField(const std::string &name) = 0;

    // The source field of each channel slot, and of the stamp and the text (SIZE_MAX: none).
    virtual void bind(const std::vector<size_t> &slots, size_t stamp, size_t text) = 0;
    // One line after binding. kSkip: a repeated header, or a line with nothing of ours.
    virtual Line parse(std::string_view line, LineData *out) = 0;
    // A line of the header block seen again later, such as vmstat's every screenful.
    virtual bool repeatsHeader(std::string_view line) const { (void)line; return false; }
};

// The format for these first lines, or the one the settings name.
std::unique_ptr<InputFormat> makeFormat(InputFormatKind kind, const Settings &settings);

}  // namespace recorder
