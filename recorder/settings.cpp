// The settings record from defaults, the TOML configuration file (toml++) and
// the command line (CLI11), in that order, and its one validation.
#include "settings.h"

#include <toml++/toml.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "stamps.h"
#include "units.h"

namespace recorder {

// Names are compared exactly, and a name with no settings gives null, which callers have to test.
// The pointer refers to the stored entry, not to a copy.
const ChannelSettings *Settings::channel(const std::string &name) const {
    for (const ChannelSettings &c : channels)
        if (c.name == name) return &c;
    return nullptr;
}

// Finds the entry or appends one with defaults, so settings for one channel from different places
// meet in one entry. With a [[channel]] table named T1 in the file, --range T1=0:5 changes the
// range of that entry and leaves its units alone. The file's tables and the channel options come
// through here, so a name is not entered twice.
ChannelSettings &Settings::channelFor(const std::string &name) {
    for (ChannelSettings &c : channels)
        if (c.name == name) return c;
    channels.push_back(ChannelSettings{});
    channels.back().name = name;
    return channels.back();
}

namespace {

// describe() hands this to CLI11 as the footer, so --help and helpText() both end with it.
constexpr const char *kFooter =
    "Lines are delimited fields, name:value or key=value pairs, or JSON objects.\n"
    "Time comes from --rate or --time-column, else from a column of dates or times\n"
    "of day, else from the arrival of each line (--clock).\n"
    "Channels are named by the header line, else by their column numbers.\n"
    "\n"
    "Examples:\n"
    "  stripchart --rate 10 --speed 25mm/min data.txt\n"
    "  stripchart --time-column 1 --alarm 'T1>30' --event Door --png run.png log.csv\n"
    "  stripchart --serial /dev/ttyUSB0 --baud 115200 --clock -o /dev/usb/lp0\n"
    "  stripchart --serve 8080 --output none --clock    # paperless, watched at http://127.0.0.1:8080/\n"
    "  tail -n +1 -f log.csv | stripchart --config bench.toml\n"
    "  vmstat 1 | stripchart --columns us,sy,id\n"
    "\n"
    "Exit codes: 0 chart complete, 1 usage or configuration error,\n"
    "2 input cannot be read or held nothing to chart, 3 the printer lost bytes.\n"
    "See stripchart(1) for the configuration file and the whole story.";

// Every rule a value must meet, as a reason; empty when the value is good.
using Why = std::string;

// Parses one finite number, or gives nothing. Spaces around it are dropped, tabs are not.
// std::from_chars ignores the locale, so the decimal mark here is a point, and it takes no leading
// plus sign.
std::optional<double> number(std::string_view text) {
    double v = 0;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must use up the whole text: "12x" stops at the x and is refused, and an empty
    // text fails in from_chars itself. "inf" and "nan" do parse, so isfinite has to turn them
    // away.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A value label format: one floating-point conversion, as the library takes.
bool labelFormatGood(const std::string &format) {
    // Bounds the format before it is scanned: 40 characters with the conversion and any text
    // around it.
    if (format.size() > 40) return false;
    int conversions = 0;
    for (const char *p = format.c_str(); *p; ++p) {
        if (*p != '%') continue;
        // In "%%" the pointer now stands on the second percent sign and the loop's own step passes
        // it, so a literal percent does not count as a conversion.
        if (*++p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        // At most two digits of width, and below at most two of precision, so a format cannot ask
        // for a label thousands of characters long. A star is not a digit and fails at the
        // conversion letter, which keeps out formats that would take a second argument.
        for (int d = 0; *p >= '0' && *p <= '9'; ++p)
            if (++d > 2) return false;
        if (*p == '.') {
            ++p;
            for (int d = 0; *p >= '0' && *p <= '9'; ++p)
                if (++d > 2) return false;
        }
        if (*p == 'l') ++p;
        // The test for the end comes first because strchr also finds the terminating null: without
        // it a format ending in a bare "%" would pass, and the loop would step beyond the string.
        // The listed letters all take a double, so "%d" and "%s" are refused.
        if (!*p || !std::strchr("fFeEgGaA", *p)) return false;
        ++conversions;
    }
    // Exactly one value is printed with the format, so "%.1f%%" is good, while plain text with no
    // conversion and "%f %f" are not.
    return conversions == 1;
}

// A separator of 0 stands for auto. In the branch for comma and semicolon the first letter
// decides: "semicolon" gives ';' by its s, "comma" gives ',' by its c, and the bare characters
// stand for themselves.
Why setSeparator(const std::string &text, Settings *s) {
    if (text == "auto")
        s->separator = 0;
    else if (text == "tab" || text == "\\t" || text == "\t")
        s->separator = '\t';
    else if (text == "space" || text == " ")
        s->separator = ' ';
    else if (text == "," || text == ";" || text == "comma" || text == "semicolon")
        s->separator = text[0] == 's' ? ';' : text[0] == 'c' ? ',' : text[0];
    else
        return "'" + text + "' is not a separator (comma, tab, semicolon, space or auto)";
    return {};
}

// `what` completes the sentence "'x' is not ...", so callers pass a noun phrase with its unit.
// Zero passes only with zeroOk, and *out keeps its old value when the text is refused.
Why setPositiveNumber(const std::string &text, const char *what, double *out, bool zeroOk = false) {
    const auto v = number(text);
    if (!v || *v < 0 || (*v == 0 && !zeroOk)) return "'" + text + "' is not " + what;
    *out = *v;
    return {};
}

// The range is checked on the long long before the cast, so a huge number is reported as it was
// written instead of being narrowed first.
Why setColumnNumber(long long n, int *out) {
    if (n < 1 || n > 4096) return std::to_string(n) + " is not a column number (1 to 4096)";
    *out = static_cast<int>(n);
    return {};
}

// A column by its header name (or key), or by its number from 1.
Why setColumn(const std::string &text, std::string *out) {
    if (text.empty()) return "needs a name or a column number";
    // Text of digits alone is taken as a column number, even if a header has a column of that
    // name. Going through a number and back also makes the spelling uniform: "007" is stored as
    // "7".
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        int n = 0;
        // The length is tested before std::stoll, which throws when a number does not fit. Six
        // digits at most, 999999, convert without trouble and leave the real limit of 4096 to
        // setColumnNumber.
        if (text.size() > 6) return "'" + text + "' is not a column number (1 to 4096)";
        if (Why why = setColumnNumber(std::stoll(text), &n); !why.empty()) return why;
        *out = std::to_string(n);
        return {};
    }
    *out = text;
    return {};
}

Why setFormat(const std::string &text, Settings *s) {
    if (text == "auto")
        s->format = InputFormatKind::kAuto;
    else if (text == "csv" || text == "delimited")
        s->format = InputFormatKind::kDelimited;
    else if (text == "pairs")
        s->format = InputFormatKind::kPairs;
    else if (text == "json")
        s->format = InputFormatKind::kJson;
    else
        return "'" + text + "' is not csv, pairs, json or auto";
    return {};
}

Why setDecimal(const std::string &text, Settings *s) {
    if (text == "auto")
        s->decimal = DecimalMark::kAuto;
    else if (text == "point" || text == ".")
        s->decimal = DecimalMark::kPoint;
    else if (text == "comma" || text == ",")
        s->decimal = DecimalMark::kComma;
    else
        return "'" + text + "' is not comma, point or auto";
    return {};
}

// The format is compiled here only to find its mistakes while the option or key at fault can still
// be named. The compiled object is dropped and the settings keep the text.
Why setStampFormat(const std::string &text, Settings *s) {
    StampFormat f;
    std::string why;
    if (text.size() > 60) return "a stamp format of more than 60 characters";
    if (!f.compile(text, &why)) return why;
    s->stampFormat = text;
    return {};
}

Why setFit(const std::string &text, Settings *s) {
    const auto v = parseLength(text);
    if (!v || *v < 0.1 || *v > 100000) return "'" + text + "' is not a length of paper (such as 40in, 2m, 500mm)";
    s->fit = *v;
    return {};
}

// Only the two listed pin counts pass, so the cast to int cannot lose anything.
Why setPrinter(long long n, Settings *s) {
    if (n != 9 && n != 24) return std::to_string(n) + " is not a printer kind (9 or 24 pins)";
    s->pins = static_cast<int>(n);
    return {};
}

// Matches against a fixed list, so an odd figure such as 9601 is refused here, before a serial
// device is involved.
Why setBaud(long long n, Settings *s) {
    static constexpr long long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    for (long long r : kRates)
        if (r == n) {
            s->baud = static_cast<int>(n);
            return {};
        }
    return std::to_string(n) + " is not a baud rate (1200 to 230400, a standard rate)";
}

// parseLength has turned the unit into inches by the time the limits are tested: 203mm is about
// 7.99 and passes, 10mm is about 0.39 and is refused.
Why setWidth(const std::string &text, Settings *s) {
    const auto v = parseLength(text);
    if (!v || *v < 0.5 || *v > 30)
        return "'" + text + "' is not a paper width from 0.5in to 30in (such as 8in, 203mm)";
    s->width = *v;
    return {};
}

Why setSpeed(const std::string &text, Settings *s) {
    const auto v = parseSpeed(text);
    if (!v || *v > 100) return "'" + text + "' is not a paper speed (such as 25mm/s, 10mm/min, 1in/h, 1in/d)";
    s->speed = *v;
    return {};
}

Why setTimeLabels(const std::string &text, Settings *s) {
    if (text == "wall")
        s->timeLabels = TimeLabels::kWall;
    else if (text == "elapsed")
        s->timeLabels = TimeLabels::kElapsed;
    else if (text == "auto")
        s->timeLabels = TimeLabels::kAuto;
    else
        return "'" + text + "' is not wall, elapsed or auto";
    return {};
}

Why setTimeFormat(const std::string &text, Settings *s) {
    if (text.size() > 60) return "a time format of more than 60 characters";
    s->timeFormat = text;
    return {};
}

// Serves both the default format and a channel's own; `out` says which. It is left alone when the
// format is refused, so the earlier format stays.
Why setLabelFormat(const std::string &text, std::string *out) {
    if (!labelFormatGood(text))
        return "'" + text + "' is not a label format with one floating-point conversion (such as %.1f)";
    *out = text;
    return {};
}

// "256MiB", "1GiB", "512M", "100k" or plain bytes; the units count in 1024s.
Why setByteSize(const std::string &text, uint64_t *out, bool zeroOk) {
    // Splits at the first character that is neither a digit nor a point. "256MiB" gives 256 and
    // "mib", so 256 * 1048576 = 268435456 bytes. "1.5g" gives 1610612736.
    size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    // Malformed figures are left to number(): "MiB" has an empty number and "1.2.3" is not used up
    // whole, and both come back as nothing.
    const std::optional<double> n = number(text.substr(0, end));
    std::string unit = text.substr(end);
    for (char &c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Zero marks a unit that none of the tests below knows. A space before the unit stays part of
    // it, so "256 MiB" counts as unknown.
    double scale = 0;
    if (unit.empty() || unit == "b") scale = 1;
    else if (unit == "k" || unit == "kib" || unit == "kb") scale = 1024.0;
    else if (unit == "m" || unit == "mib" || unit == "mb") scale = 1024.0 * 1024;
    else if (unit == "g" || unit == "gib" || unit == "gb") scale = 1024.0 * 1024 * 1024;
    else if (unit == "t" || unit == "tib" || unit == "tb") scale = 1024.0 * 1024 * 1024 * 1024;
    // The test of n comes first because the others read its value. The limit of 1e15 keeps the
    // later cast within uint64_t. Without zeroOk the size must reach 1048576 bytes; with it, 0 and
    // small sizes such as 100k pass too.
    if (!n || scale == 0 || *n < 0 || *n * scale > 1e15 || (!zeroOk && *n * scale < 1024 * 1024))
        return "'" + text + "' is not a size such as 256MiB" + std::string(zeroOk ? " (or 0)" : ", of 1MiB or more");
    *out = static_cast<uint64_t>(*n * scale);
    return {};
}

Why setDivisions(long long n, Settings *s) {
    if (n < 1 || n > 20) return std::to_string(n) + " is not a number of divisions (1 to 20)";
    s->divisions = static_cast<int>(n);
    return {};
}

// "auto" only clears the flag, which lets --range T1=auto undo a fixed range from the
// configuration file.
Why setRange(const std::string &text, ChannelSettings *c) {
    if (text == "auto") {
        c->fixedRange = false;
        return {};
    }
    // Splits at the first colon. In "1:2:3" the second part is "2:3", which is not a number, so
    // the text is refused. A text without a colon leaves both ends empty and fails the same test.
    const size_t colon = text.find(':');
    const auto lo =
        colon == std::string::npos ? std::nullopt : number(std::string_view(text).substr(0, colon));
    const auto hi =
        colon == std::string::npos ? std::nullopt : number(std::string_view(text).substr(colon + 1));
    // Equal ends would leave a scale of no height, so "5:5" is refused.
    if (!lo || !hi || *lo == *hi)
        return "'" + text + "' is not a range MIN:MAX of two different numbers, or auto";
    c->fixedRange = true;
    // The ends may come in either order: "30:10" is stored as min 10 and max 30, so min is below
    // max in a fixed range set here.
    c->min = std::min(*lo, *hi);
    c->max = std::max(*lo, *hi);
    return {};
}

// "NAME=VALUE" into its parts.
Why splitAssignment(const std::string &text, std::string *name, std::string *value) {
    // The first '=' ends the name, so a value may hold more of them: "T1=a=b" sets T1 to "a=b".
    // The name must not be empty, but the value may be, so --units T1= sets empty units.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return "'" + text + "' is not NAME=VALUE";
    *name = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return {};
}

// "NAME>VALUE" or "NAME<VALUE"; with `optional`, a bare NAME too.
Why splitComparison(const std::string &text, bool optional, std::string *name, bool *below,
                    std::optional<double> *value) {
    // The first '<' or '>' ends the name, which is taken as written. For "T1<10" the name is "T1",
    // below is true and the value 10.
    const size_t at = text.find_first_of("<>");
    if (at == std::string::npos) {
        if (!optional || text.empty()) return "'" + text + "' is not NAME>VALUE or NAME<VALUE";
        *name = text;
        // An empty value tells the caller that no threshold was written, which is not the same as
        // a threshold of 0.
        value->reset();
        return {};
    }
    *name = text.substr(0, at);
    *below = text[at] == '<';
    *value = number(std::string_view(text).substr(at + 1));
    // Catches a missing name and whatever number() refuses: "T1>" has no number after the sign,
    // and "T1>=30" leaves "=30".
    if (name->empty() || !*value) return "'" + text + "' is not NAME>VALUE or NAME<VALUE";
    return {};
}

// The text is split completely before channelFor is asked, so a malformed option does not leave a
// stray channel in the settings.
Why setEvent(const std::string &text, Settings *s) {
    std::string name;
    bool below = false;
    std::optional<double> threshold;
    if (Why why = splitComparison(text, true, &name, &below, &threshold); !why.empty()) return why;
    ChannelSettings &c = s->channelFor(name);
    c.event = true;
    c.eventBelow = below;
    // A bare NAME keeps the threshold that is already there, the default or the one from the
    // configuration file.
    if (threshold) c.threshold = *threshold;
    return {};
}

// The two sides are kept apart, so --alarm 'T1>30' and --alarm 'T1<10' both hold for T1, while a
// second limit on the same side replaces the first. Whether the two agree is left to validate(),
// since one may come from the file.
Why setAlarm(const std::string &text, Settings *s) {
    std::string name;
    bool below = false;
    std::optional<double> limit;
    if (Why why = splitComparison(text, false, &name, &below, &limit); !why.empty()) return why;
    ChannelSettings &c = s->channelFor(name);
    (below ? c.alarmBelow : c.alarmAbove) = limit;
    return {};
}

// --- Configuration file -------------------------------------------------

// What each key of the file takes, for messages about a value of the wrong form.
struct KeyForm {
    // `key` is written as table, point and key, the same spelling the readers below build for
    // their messages. Both views refer to string literals.
    std::string_view key, form;
};
// Searched by formOf(). A key without a row here still works: a value of the wrong type then gets
// a general phrase, and a syntax error keeps the parser's own description.
constexpr KeyForm kKeyForms[] = {
    {"title", "a string in quotes"},
    {"duration", "a number of seconds"},
    {"save", "a file name in quotes"},
    {"paper.printer", "9 or 24"},
    {"paper.high_res", "true or false"},
    {"paper.width", "a length in quotes, such as \"8in\""},
    {"paper.speed", "a speed in quotes, such as \"25mm/min\""},
    {"paper.fit", "a length in quotes, such as \"40in\""},
    {"paper.output", "a destination in quotes, such as \"/dev/usb/lp0\""},
    {"paper.png", "a file name in quotes"},
    {"paper.clip", "true or false"},
    {"paper.divisions", "a whole number from 1 to 20"},
    {"paper.label_format", "a format in quotes, such as \"%.1f\""},
    {"input.file", "a file name in quotes"},
    {"input.follow", "true or false"},
    {"input.serial", "a device in quotes, such as \"/dev/ttyUSB0\""},
    {"input.baud", "a whole number, such as 9600"},
    {"input.separator", "\"comma\", \"tab\", \"semicolon\", \"space\" or \"auto\""},
    {"input.columns", "an array of names and column numbers, such as [\"T1\", 3]"},
    {"input.text_column", "a column number or a name in quotes"},
    {"input.format", "\"csv\", \"pairs\", \"json\" or \"auto\""},
    {"input.decimal", "\"comma\", \"point\" or \"auto\""},
    {"time.rate", "a number of samples a second"},
    {"time.column", "a column number or a name in quotes"},
    {"time.clock", "true or false"},
    {"time.labels", "\"wall\", \"elapsed\" or \"auto\""},
    {"time.format", "a strftime format in quotes, such as \"%H:%M\""},
    {"time.stamp_format", "a strptime format in quotes, such as \"%d/%m/%Y %H:%M\""},
    {"time.tick", "a number of seconds"},
    {"time.max_gap", "a number of seconds"},
    {"channel.name", "a name in quotes"},
    {"channel.column", "a column number or a name in quotes"},
    {"channel.units", "a string in quotes"},
    {"channel.range", "[MIN, MAX] or \"auto\""},
    {"channel.format", "a format in quotes, such as \"%.1f\""},
    {"channel.event", "true or false"},
    {"channel.threshold", "a number"},
    {"channel.alarm_above", "a number"},
    {"channel.alarm_below", "a number"},
    {"channel.clip", "true or false"},
    {"channel.below", "true or false"},
};

// The fallback doubles as a test: syntaxMessage() passes an empty one to learn whether the key is
// known.
std::string formOf(std::string_view key, std::string_view otherwise) {
    for (const KeyForm &k : kKeyForms)
        if (k.key == key) return std::string(k.form);
    return std::string(otherwise);
}

// The result is a view into the argument, so it must not outlive that text. A carriage return is
// dropped at the end, which lets files with CRLF line ends read like the others.
std::string_view trimmedText(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A syntax error on a "key = value" line of a known key: what that key takes.
std::string syntaxMessage(const std::string &text, size_t lineNumber, const std::string &description) {
    // After a syntax error there is no parsed table to ask, so the raw text is walked again to the
    // failing line, noting the last table header on the way. With speed = 25mm/min under [paper]
    // the key becomes "paper.speed", and the message says to write a speed in quotes.
    std::string table;
    size_t number = 0;
    // The last line may lack a newline: find then gives npos, std::min turns it into the text's
    // size, and the next start lies one past the end, which stops the loop.
    for (size_t from = 0; from <= text.size() && number < lineNumber;) {
        const size_t to = std::min(text.find('\n', from), text.size());
        const std::string_view line = trimmedText(std::string_view(text).substr(from, to - from));
        ++number;
        from = to + 1;
        // Handles both [table] and [[array]] headers by skipping one bracket or two. If the
        // failing line is itself a header, the loop ends after this and the parser's description
        // is returned.
        if (line.size() > 2 && line.front() == '[') {
            const size_t close = line.find(']');
            if (close != std::string_view::npos)
                table = std::string(trimmedText(line.substr(line[1] == '[' ? 2 : 1, close - (line[1] == '[' ? 2 : 1))));
            continue;
        }
        if (number != lineNumber) continue;
        const size_t eq = line.find('=');
        // Without an '=' there is no key to advise on, so the parser's description is used; the
        // same goes for an unknown key below.
        if (eq == std::string_view::npos) break;
        const std::string key = (table.empty() ? "" : table + ".") + std::string(trimmedText(line.substr(0, eq)));
        const std::string form = formOf(key, "");
        if (form.empty()) break;
        std::string value(trimmedText(line.substr(eq + 1)));
        // Cuts a trailing comment out of the quoted value. Only a '#' after a space counts, so one
        // inside a word stays.
        const size_t comment = value.find(" #");
        if (comment != std::string::npos) value = std::string(trimmedText(value.substr(0, comment)));
        return key + ": " + value + " is not a TOML value for it; write " + form;
    }
    return description;
}

// Reads one configuration file into a Settings record it does not own. Values are stored while the
// tables are walked, through the same set functions the command line uses, so both obey the same
// limits. The first error is kept and makes read() false; by then earlier values are already
// stored, so the caller has to discard the record.
class ConfigReader {
public:
    ConfigReader(const std::string &path, Settings *s) : path_(path), s_(s) {}

    bool read(std::string *error) {
        toml::table root;
        std::string text;
        {
            // Binary mode passes the bytes to the parser unchanged, on platforms that would
            // otherwise translate line ends too.
            FILE *f = std::fopen(path_.c_str(), "rb");
            if (!f) {
                *error = "cannot open " + path_ + ": " + std::strerror(errno);
                return false;
            }
            char block[4096];
            // Reading stops once 1 MiB (1 << 20 bytes) is held, so a path that never ends, such as
            // a device, cannot fill the memory.
            for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0 && text.size() < (size_t{1} << 20);)
                text.append(block, n);
            // The error flag has to be fetched before fclose, after which the stream may not be
            // touched.
            const bool bad = std::ferror(f);
            std::fclose(f);
            if (bad) {
                *error = "cannot read " + path_ + ": " + std::strerror(errno);
                return false;
            }
        }
        try {
            // toml++ throws on malformed input. Its parse_error is itself a std::exception, so
            // that handler must stand first or the line number would be lost.
            root = toml::parse(text, path_);
        } catch (const toml::parse_error &e) {
            const auto line = e.source().begin.line;
            *error = path_ + ":" + std::to_string(line) + ": " +
                     syntaxMessage(text, line, std::string(e.description()));
            return false;
        } catch (const std::exception &e) {
            *error = path_ + ": " + e.what();
            return false;
        }
        for (auto &&[key, node] : root) {
            const std::string k(key.str());
            if (k == "title")
                stringValue(k, node, [&](const std::string &v) {
                    // The lambdas hand back an empty Why where any string will do; check() takes
                    // that as success.
                    s_->title = v;
                    return Why();
                });
            else if (k == "save")
                stringValue(k, node, [&](const std::string &v) {
                    s_->save = v;
                    return Why();
                });
            else if (k == "duration")
                stringOrNumber(k, node, [&](const std::string &v) {
                    // The final argument lets a duration of 0 through.
                    return setPositiveNumber(v, "a duration in seconds", &s_->duration, true);
                });
            else if (k == "paper" && node.is_table())
                paper(*node.as_table());
            else if (k == "input" && node.is_table())
                input(*node.as_table());
            else if (k == "time" && node.is_table())
                time(*node.as_table());
            else if (k == "serve" && node.is_table())
                serve(*node.as_table());
            else if (k == "channel" && node.is_array_of_tables()) {
                // The is_array_of_tables test above makes as_table() non-null for each element. A
                // single [channel] table does not meet it and is reported as an unknown key.
                for (auto &&element : *node.as_array()) channel(*element.as_table());
            } else
                fail(k, node, "unknown key");
            // Stops at the first top-level entry that failed; the later ones could not change the
            // message.
            if (!error_.empty()) break;
        }
        *error = error_;
        return error_.empty();
    }

private:
    // Keeps the first error and ignores later ones, so helpers may go on after a failure. The node
    // supplies the line, and the message reads path:line: key: reason.
    void fail(const std::string &key, const toml::node &node, const std::string &why) {
        if (!error_.empty()) return;
        error_ = path_ + ":" + std::to_string(node.source().begin.line) + ": " + key + ": " + why;
    }

    // Joins the set functions, which know nothing of files, to the error message, which needs the
    // key and its place.
    void check(const std::string &key, const toml::node &node, const Why &why) {
        if (!why.empty()) fail(key, node, why);
    }

    void stringValue(const std::string &key, const toml::node &node,
                     const std::function<Why(const std::string &)> &set) {
        if (auto v = node.value<std::string>())
            check(key, node, set(*v));
        else
            fail(key, node, "needs " + formOf(key, "a string in quotes"));
    }

    // Numbers may be written bare or as strings with units.
    void stringOrNumber(const std::string &key, const toml::node &node,
                        const std::function<Why(const std::string &)> &set) {
        // A bare number is turned into its shortest text and given to the same function as a
        // string, so limits and wording are written once: duration = 60 arrives as "60".
        if (auto v = node.value<std::string>())
            check(key, node, set(*v));
        else if (auto n = node.value<double>()) {
            char text[64];
            const auto r = std::to_chars(text, text + sizeof text, *n);
            check(key, node, set(std::string(text, r.ptr)));
        } else
            fail(key, node, "needs a number or a string");
    }

    void integer(const std::string &key, const toml::node &node, const std::function<Why(long long)> &set) {
        // value_exact takes TOML integers and converts nothing, so 9.0 or "9" for a whole number
        // is reported instead of being accepted quietly.
        if (auto v = node.value_exact<int64_t>())
            check(key, node, set(*v));
        else
            fail(key, node, "needs " + formOf(key, "a whole number"));
    }

    // A column by name, or by number.
    void column(const std::string &key, const toml::node &node, std::string *out) {
        // The number goes through setColumn as text, so column = 3 and column = "3" store the same
        // "3".
        if (auto i = node.value_exact<int64_t>())
            check(key, node, setColumn(std::to_string(*i), out));
        else if (auto str = node.value<std::string>())
            check(key, node, setColumn(*str, out));
        else
            fail(key, node, "needs a column number or a name in quotes");
    }

    // A value of another type leaves *out as it was, so callers can start it with the default they
    // want.
    void boolean(const std::string &key, const toml::node &node, bool *out) {
        if (auto v = node.value_exact<bool>())
            *out = *v;
        else
            fail(key, node, "needs true or false");
    }

    // In this and the other table readers the full key `k` is for messages and for the search in
    // kKeyForms, while the short `n` picks the setting. A key that matches no branch is an error,
    // so a misspelt setting is not passed over in silence.
    void paper(const toml::table &t) {
        for (auto &&[key, node] : t) {
            const std::string k = "paper." + std::string(key.str());
            const std::string_view n = key.str();
            if (n == "printer")
                integer(k, node, [&](long long v) { return setPrinter(v, s_); });
            else if (n == "high_res")
                boolean(k, node, &s_->highRes);
            else if (n == "width")
                stringOrNumber(k, node, [&](const std::string &v) { return setWidth(v, s_); });
            else if (n == "speed")
                stringValue(k, node, [&](const std::string &v) { return setSpeed(v, s_); });
            else if (n == "fit")
                stringOrNumber(k, node, [&](const std::string &v) { return setFit(v, s_); });
            else if (n == "output")
                stringValue(k, node, [&](const std::string &v) {
                    s_->output = v;
                    return Why();
                });
            else if (n == "png")
                stringValue(k, node, [&](const std::string &v) {
                    s_->png = v;
                    return Why();
                });
            else if (n == "clip")
                boolean(k, node, &s_->clip);
            else if (n == "divisions")
                integer(k, node, [&](long long v) { return setDivisions(v, s_); });
            else if (n == "label_format")
                stringValue(k, node,
                            [&](const std::string &v) { return setLabelFormat(v, &s_->labelFormat); });
            else
                fail(k, node, "unknown key");
        }
    }

    void serve(const toml::table &t) {
        for (auto &&[key, node] : t) {
            const std::string k = "serve." + std::string(key.str());
            const std::string_view n = key.str();
            if (n == "address")
                stringValue(k, node, [&](const std::string &v) {
                    s_->serve = v;
                    // Elsewhere an empty address means that no live view was asked for, so writing
                    // an empty one is refused rather than read as switching it off.
                    return v.empty() ? Why("needs [HOST:]PORT") : Why();
                });
            else if (n == "memory")
                stringValue(k, node, [&](const std::string &v) { return setByteSize(v, &s_->serveMemory, false); });
            else if (n == "disk")
                stringValue(k, node, [&](const std::string &v) { return setByteSize(v, &s_->serveDisk, true); });
            else
                fail(k, node, "unknown key");
        }
    }

    void input(const toml::table &t) {
        for (auto &&[key, node] : t) {
            const std::string k = "input." + std::string(key.str());
            const std::string_view n = key.str();
            if (n == "file")
                stringValue(k, node, [&](const std::string &v) {
                    s_->input = v;
                    return Why();
                });
            else if (n == "follow")
                boolean(k, node, &s_->follow);
            else if (n == "serial")
                stringValue(k, node, [&](const std::string &v) {
                    s_->serial = v;
                    return Why();
                });
            else if (n == "baud")
                integer(k, node, [&](long long v) { return setBaud(v, s_); });
            else if (n == "separator")
                stringValue(k, node, [&](const std::string &v) { return setSeparator(v, s_); });
            else if (n == "text_column")
                column(k, node, &s_->textColumn);
            else if (n == "format")
                stringValue(k, node, [&](const std::string &v) { return setFormat(v, s_); });
            else if (n == "decimal")
                stringValue(k, node, [&](const std::string &v) { return setDecimal(v, s_); });
            else if (n == "columns") {
                const toml::array *a = node.as_array();
                // The null pointer means the value is not an array. `continue` then leaves only
                // this key; the error just recorded ends the reading later.
                if (!a) {
                    fail(k, node, "needs an array of names or column numbers");
                    continue;
                }
                // The list replaces what the settings held instead of adding to it. Its order is
                // kept.
                s_->columns.clear();
                for (auto &&e : *a) {
                    // Names and numbers end up as strings in one list, 3 as "3", the same form
                    // that splitting --columns gives.
                    if (auto str = e.value<std::string>())
                        s_->columns.push_back(*str);
                    else if (auto i = e.value_exact<int64_t>())
                        s_->columns.push_back(std::to_string(*i));
                    else
                        fail(k, e, "needs names or column numbers");
                }
            } else
                fail(k, node, "unknown key");
        }
    }

    void time(const toml::table &t) {
        for (auto &&[key, node] : t) {
            const std::string k = "time." + std::string(key.str());
            const std::string_view n = key.str();
            if (n == "rate") {
                stringOrNumber(k, node, [&](const std::string &v) {
                    // The source is chosen before the number is checked; a refused rate makes
                    // read() fail, so the half-made choice is not used.
                    s_->timeSource = TimeSource::kRate;
                    return setPositiveNumber(v, "a sample rate in Hz", &s_->rate);
                });
            } else if (n == "column") {
                s_->timeSource = TimeSource::kColumn;
                column(k, node, &s_->timeColumn);
            } else if (n == "stamp_format") {
                stringValue(k, node, [&](const std::string &v) { return setStampFormat(v, s_); });
            } else if (n == "clock") {
                // The flag goes through a local because the setting is a choice among sources, not
                // a bool. clock = false therefore changes nothing and leaves the source chosen
                // elsewhere.
                bool clock = false;
                boolean(k, node, &clock);
                if (clock) s_->timeSource = TimeSource::kClock;
            } else if (n == "labels")
                stringValue(k, node, [&](const std::string &v) { return setTimeLabels(v, s_); });
            else if (n == "format")
                stringValue(k, node, [&](const std::string &v) { return setTimeFormat(v, s_); });
            else if (n == "max_gap")
                stringOrNumber(k, node, [&](const std::string &v) {
                    return setPositiveNumber(v, "a gap in seconds", &s_->maxGap, true);
                });
            else if (n == "tick")
                stringOrNumber(k, node, [&](const std::string &v) {
                    return setPositiveNumber(v, "a tick interval in seconds", &s_->timeTick);
                });
            else
                fail(k, node, "unknown key");
        }
    }

    void channel(const toml::table &t) {
        // The name is fetched ahead of the loop because it selects the entry that the other keys
        // write to, wherever it stands in the table.
        const toml::node *nameNode = t.get("name");
        const auto name = nameNode ? nameNode->value<std::string>() : std::nullopt;
        if (!name || name->empty()) {
            // The error is placed at the table itself, since there may be no name node to take a
            // line from.
            fail("channel.name", t, "every [[channel]] needs a name");
            return;
        }
        // The reference is held through the whole loop. That works because nothing in the loop
        // calls channelFor, which could add an entry and move the others.
        ChannelSettings &c = s_->channelFor(*name);
        // Tells channels described in the file from those that only an option such as --units has
        // named; this is the one place in this code that sets it.
        c.declared = true;
        for (auto &&[key, node] : t) {
            const std::string k = "channel." + std::string(key.str());
            const std::string_view n = key.str();
            if (n == "name") continue;
            if (n == "column") {
                if (auto str = node.value<std::string>())
                    c.column = *str;
                else if (auto i = node.value_exact<int64_t>()) {
                    int col = 0;
                    // col starts at 0 and stays 0 when the number is out of range. The error
                    // recorded by check() keeps that 0 from being used.
                    check(k, node, setColumnNumber(*i, &col));
                    c.column = std::to_string(col);
                } else
                    fail(k, node, "needs a name or a column number");
            } else if (n == "units")
                stringValue(k, node, [&](const std::string &v) {
                    c.units = v;
                    return Why();
                });
            else if (n == "range") {
                // Both elements are tested for a number before the values are read below, so the
                // optionals dereferenced there are not empty. Whole numbers pass too: [0, 5] works
                // like [0.0, 5.0].
                if (const toml::array *a = node.as_array();
                    a && a->size() == 2 && a->get(0)->value<double>() && a->get(1)->value<double>()) {
                    const double lo = *a->get(0)->value<double>(), hi = *a->get(1)->value<double>();
                    // TOML can write inf and nan as numbers, so a finite value has to be asked for
                    // here as number() does for text.
                    if (lo == hi || !std::isfinite(lo) || !std::isfinite(hi))
                        fail(k, node, "needs two different numbers");
                    c.fixedRange = true;
                    c.min = std::min(lo, hi);
                    c.max = std::max(lo, hi);
                } else if (node.is_string()) {
                    stringValue(k, node, [&](const std::string &v) { return setRange(v, &c); });
                } else {
                    fail(k, node, "needs [MIN, MAX] or \"auto\"");
                }
            } else if (n == "clip") {
                bool clip = true;
                boolean(k, node, &clip);
                c.clip = clip;
            } else if (n == "format")
                stringValue(k, node, [&](const std::string &v) { return setLabelFormat(v, &c.format); });
            else if (n == "event")
                boolean(k, node, &c.event);
            else if (n == "threshold" || n == "alarm_above" || n == "alarm_below") {
                // An integer is accepted as a double, so threshold = 1 and threshold = 1.0 are
                // alike. The finite test is needed because nan is a valid TOML value and would
                // make every later comparison false.
                const auto v = node.value<double>();
                if (!v || !std::isfinite(*v))
                    fail(k, node, "needs a number");
                else if (n == "threshold")
                    c.threshold = *v;
                else
                    (n == "alarm_above" ? c.alarmAbove : c.alarmBelow) = *v;
            } else if (n == "below")
                boolean(k, node, &c.eventBelow);
            else
                fail(k, node, "unknown key");
        }
    }

    std::string path_;
    Settings *s_;
    std::string error_;
};

// --- Command line -------------------------------------------------------

struct CommandLine {
    // Most values are kept as the raw text CLI11 delivers and are judged by the set functions
    // afterwards, so an option and its key in the file give the same verdict.
    std::string config, input, serial, separator, columns, width, speed, output, png, title, timeLabels,
        timeFormat, timeTick, duration, rate, labelFormat, maxGap, timeColumn, textColumn, format, decimal,
        stampFormat, fit, save, serve, serveMemory, serveDisk;
    // Wide integers, so that a number too large for an int reaches the range checks as typed.
    long long baud = 0, printer = 0, divisions = 0;
    bool follow = false, clock = false, highRes = false, noClip = false, clip = false, linger = false;
    // These options may be repeated, and each use adds an element. They are applied in order, so
    // for a repeated setting of one channel the last wins.
    std::vector<std::string> ranges, units, formats, events, alarms;
};

// CLI11 keeps references to the fields of `cl` and writes to them in parse(), so `cl` must live as
// long as `app`. Help and parsing both build their app here, so the printed options are the
// accepted ones.
void describe(CLI::App &app, CommandLine &cl) {
    app.description(
        "Records lines of numbers from a file, a pipe or a serial line as a strip chart\n"
        "on a 9-pin or 24-pin dot-matrix printer, as they arrive.");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("stripchart ") + kVersion);
    app.get_formatter()->column_width(28);
    app.add_option("FILE", cl.input, "Input file (default: standard input)")->type_name("");
    app.add_option("-c,--config", cl.config, "Settings from a TOML file; options override it")
        ->type_name("FILE");
    app.add_flag("-f,--follow", cl.follow, "Keep reading FILE as it grows, as tail -f");
    app.add_option("--serial", cl.serial, "Read a serial device, raw 8N1")->type_name("DEVICE");
    app.add_option("--baud", cl.baud, "Serial line speed (default 9600)")->type_name("N");
    app.add_option("--separator", cl.separator, "comma, tab, semicolon, space (default: detected)")
        ->type_name("SEP");
    app.add_option("--format", cl.format, "csv, pairs (name:value, key=value) or json (default: detected)")
        ->type_name("FORMAT");
    app.add_option("--decimal", cl.decimal, "comma or point (default: detected)")->type_name("MARK");
    app.add_option("--columns", cl.columns, "Channels to chart, in order: names or column numbers")
        ->type_name("LIST");
    app.add_option("--text-column", cl.textColumn, "Column of annotation text: name or number")
        ->type_name("COLUMN");
    app.add_option("--rate", cl.rate, "One line per sample at HZ samples per second")->type_name("HZ");
    app.add_option("--time-column", cl.timeColumn,
                   "Column of time stamps, by name or number: epoch, ISO 8601, dates, times of day")
        ->type_name("COLUMN");
    app.add_option("--stamp-format", cl.stampFormat, "strptime format of the stamps, as %m/%d/%Y %H:%M")
        ->type_name("FMT");
    app.add_flag("--clock", cl.clock, "Time each line by its arrival");
    app.add_option("--time-labels", cl.timeLabels,
                   "wall or elapsed time on the axis (default: from the source)")
        ->type_name("KIND");
    app.add_option("--time-format", cl.timeFormat, "strftime format of the time labels")->type_name("FMT");
    app.add_option("--time-tick", cl.timeTick, "Seconds between time labels (default: about an inch)")
        ->type_name("SECONDS");
    app.add_option("--duration", cl.duration, "Stop after this much chart time")->type_name("SECONDS");
    app.add_option("--max-gap", cl.maxGap,
                   "Longer gaps between stamps are cut to an inch (default: 10 in of paper)")
        ->type_name("SECONDS");
    app.add_option("--printer", cl.printer, "Printer pins: 9 or 24 (default 24)")->type_name("PINS");
    app.add_flag("--high-res", cl.highRes, "The printer's high resolution");
    app.add_option("--width", cl.width, "Printable paper width (default 8in)")->type_name("LENGTH");
    app.add_option("--speed", cl.speed, "Paper speed, as 25mm/s, 10mm/min, 1in/h, 1in/d (default 1in/min)")
        ->type_name("SPEED");
    app.add_option("--fit", cl.fit, "The speed that puts a file's whole time span on LENGTH of paper")
        ->type_name("LENGTH");
    app.add_option("-o,--output", cl.output, "Printer destination: file, device, FIFO, lp:QUEUE, tcp:HOST[:PORT], or none")
        ->type_name("DEST");
    app.add_option("--png", cl.png, "Also write the chart as PNG pages")->type_name("FILE");
    app.add_option("--serve", cl.serve, "Show the chart live in web browsers (host default 127.0.0.1)")
        ->type_name("[HOST:]PORT");
    app.add_option("--serve-memory", cl.serveMemory, "Memory for the live view's paper (default 256MiB)")
        ->type_name("SIZE");
    app.add_option("--serve-disk", cl.serveDisk, "File space for older paper past that (default 4GiB; 0: drop it)")
        ->type_name("SIZE");
    app.add_flag("--linger", cl.linger, "Keep the live view up after the chart ends, until Ctrl-C");
    app.add_option("--title", cl.title, "Caption repeated along the paper")->type_name("TEXT");
    app.add_option("--save", cl.save, "Also write every charted sample to FILE as CSV")->type_name("FILE");
    // An option bound to a vector would otherwise go on taking the arguments after it. With extra
    // arguments off, "--range T1=0:5 data.txt" takes one value and leaves data.txt as the input
    // file. The other repeatable options below need the same.
    app.add_option("--range", cl.ranges, "Fixed range of a channel, or auto (default)")
        ->type_name("NAME=MIN:MAX")
        ->allow_extra_args(false);
    app.add_option("--units", cl.units, "Units of a channel")
        ->type_name("NAME=UNITS")
        ->allow_extra_args(false);
    app.add_option("--label-format", cl.formats, "Value label format of a channel, or of all")
        ->type_name("[NAME=]FMT")
        ->allow_extra_args(false);
    app.add_option("--event", cl.events, "Chart a channel as on/off (on above 0.5 or the threshold)")
        ->type_name("NAME[>T|<T]")
        ->allow_extra_args(false);
    app.add_option("--alarm", cl.alarms, "Mark where a channel crosses a limit")
        ->type_name("NAME>V|NAME<V")
        ->allow_extra_args(false);
    app.add_option("--divisions", cl.divisions, "Grid divisions across each trace (default 4)")
        ->type_name("N");
    app.add_flag("--no-clip", cl.noClip, "Let traces run past their strips");
}

// The options given on the command line, over the file's settings.
std::string applyCommandLine(CLI::App &app, const CommandLine &cl, Settings *s) {
    std::string error;
    // Asks whether the option was typed, not what it holds, so an empty or zero value still counts
    // and an absent option leaves the file's setting alone. get_option throws for an unregistered
    // name, so the names here must match those in describe().
    const auto given = [&](const char *name) { return app.get_option(name)->count() > 0; };
    // Only the first complaint is kept, but the set functions still run for the later options
    // because their results are arguments to this call. After an error the settings are partly
    // changed and must be dropped.
    const auto check = [&](const char *name, const Why &why) {
        if (error.empty() && !why.empty()) error = std::string(name) + ": " + why;
    };
    if (given("FILE")) s->input = cl.input;
    // A flag can switch this on but not off: without --follow the file's follow = true stays.
    if (cl.follow) s->follow = true;
    if (given("--serial")) s->serial = cl.serial;
    if (given("--baud")) check("--baud", setBaud(cl.baud, s));
    if (given("--separator")) check("--separator", setSeparator(cl.separator, s));
    if (given("--columns")) {
        // The list replaces the one from the file, so the channels charted are those named here.
        s->columns.clear();
        // The end of the text counts as a last comma. "us,sy,id" is 8 long and splits at 2, 5 and
        // 8; the next start, 9, ends the loop. Allowing a start equal to the size is what finds
        // the empty name after a trailing comma, as in "us,".
        for (size_t start = 0; start <= cl.columns.size();) {
            const size_t comma = std::min(cl.columns.find(',', start), cl.columns.size());
            const std::string name = cl.columns.substr(start, comma - start);
            if (name.empty()) check("--columns", "'" + cl.columns + "' has an empty name");
            s->columns.push_back(name);
            start = comma + 1;
        }
    }
    if (given("--format")) check("--format", setFormat(cl.format, s));
    if (given("--decimal")) check("--decimal", setDecimal(cl.decimal, s));
    if (given("--text-column")) check("--text-column", setColumn(cl.textColumn, &s->textColumn));
    if (given("--stamp-format")) check("--stamp-format", setStampFormat(cl.stampFormat, s));
    // Counts the time sources typed on the command line only. A single one replaces the file's
    // source without complaint; two together contradict each other and are refused below.
    int sources = 0;
    if (given("--rate")) {
        ++sources;
        s->timeSource = TimeSource::kRate;
        check("--rate", setPositiveNumber(cl.rate, "a sample rate in Hz", &s->rate));
    }
    if (given("--time-column")) {
        ++sources;
        s->timeSource = TimeSource::kColumn;
        check("--time-column", setColumn(cl.timeColumn, &s->timeColumn));
    }
    if (cl.clock) {
        ++sources;
        s->timeSource = TimeSource::kClock;
    }
    if (sources > 1) check("--rate", "use one of --rate, --time-column and --clock");
    if (given("--time-labels")) check("--time-labels", setTimeLabels(cl.timeLabels, s));
    if (given("--time-format")) check("--time-format", setTimeFormat(cl.timeFormat, s));
    if (given("--time-tick"))
        check("--time-tick", setPositiveNumber(cl.timeTick, "a tick interval in seconds", &s->timeTick));
    if (given("--duration"))
        check("--duration", setPositiveNumber(cl.duration, "a duration in seconds", &s->duration));
    if (given("--max-gap"))
        check("--max-gap", setPositiveNumber(cl.maxGap, "a gap in seconds", &s->maxGap, true));
    if (given("--printer")) check("--printer", setPrinter(cl.printer, s));
    if (cl.highRes) s->highRes = true;
    if (given("--width")) check("--width", setWidth(cl.width, s));
    if (given("--speed")) check("--speed", setSpeed(cl.speed, s));
    if (given("--fit")) check("--fit", setFit(cl.fit, s));
    if (given("--save")) s->save = cl.save;
    if (given("--output")) s->output = cl.output;
    if (given("--png")) s->png = cl.png;
    if (given("--serve")) {
        s->serve = cl.serve;
        // validate() takes an empty address for no live view at all, so an empty value has to be
        // caught here, where it is known that the option was given.
        if (cl.serve.empty()) check("--serve", "needs [HOST:]PORT");
    }
    if (cl.linger) s->linger = true;
    if (given("--serve-memory")) check("--serve-memory", setByteSize(cl.serveMemory, &s->serveMemory, false));
    if (given("--serve-disk")) check("--serve-disk", setByteSize(cl.serveDisk, &s->serveDisk, true));
    if (given("--title")) s->title = cl.title;
    if (cl.noClip) s->clip = false;
    if (given("--divisions")) check("--divisions", setDivisions(cl.divisions, s));
    for (const std::string &r : cl.ranges) {
        std::string name, value;
        Why why = splitAssignment(r, &name, &value);
        // The channel is looked up only after the split succeeded, so text without an '=' does not
        // create an entry.
        if (why.empty()) why = setRange(value, &s->channelFor(name));
        check("--range", why);
    }
    for (const std::string &u : cl.units) {
        std::string name, value;
        Why why = splitAssignment(u, &name, &value);
        if (why.empty()) s->channelFor(name).units = value;
        check("--units", why);
    }
    for (const std::string &f : cl.formats) {
        // A format may hold '=' itself only after its name.
        const size_t eq = f.find('=');
        // The '=' belongs to a name only if it stands before the first '%'. "T1=%.1f" has them at
        // 2 and 3 and sets T1's format; in "%.1f=" the '=' comes later, so the whole text is the
        // format for all channels.
        const size_t percent = f.find('%');
        if (eq != std::string::npos && eq > 0 && (percent == std::string::npos || eq < percent))
            check("--label-format", setLabelFormat(f.substr(eq + 1), &s->channelFor(f.substr(0, eq)).format));
        else
            check("--label-format", setLabelFormat(f, &s->labelFormat));
    }
    // The assignment to `error` happens inside check(), so a bad event does not stop the rest of
    // the list from being read.
    for (const std::string &e : cl.events) check("--event", setEvent(e, s));
    for (const std::string &a : cl.alarms) check("--alarm", setAlarm(a, s));
    return error;
}

// Whether two paths name one file, existing or not.
bool sameFile(const std::string &a, const std::string &b) {
    // An empty setting, a "-" for a standard stream and an lp: queue are not paths, so two of them
    // being equal is no clash.
    if (a.empty() || b.empty() || a == "-" || b == "-" || a.rfind("lp:", 0) == 0 || b.rfind("lp:", 0) == 0)
        return false;
    std::error_code ec;
    // Compares the files themselves, so a link and its target count as one. It fails when a file
    // does not exist yet, and the comparison by name below takes over.
    if (std::filesystem::equivalent(a, b, ec)) return true;
    // Resolves the part of the path that exists and tidies the rest, so "./new.png" and "new.png"
    // match before either has been created.
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ec);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), ec);
    return !ec && ca == cb;
}

// The rules between settings, once everything is in.
std::string validate(const Settings &s) {
    // Writing over the input would destroy the data being charted.
    if (sameFile(s.output, s.input)) return "--output: " + s.output + " is the input file";
    if (sameFile(s.png, s.input)) return "--png: " + s.png + " is the input file";
    // Two writers on one file would overwrite each other, so the outputs are compared in pairs
    // too, here and for --save below.
    if (sameFile(s.png, s.output)) return "--png: " + s.png + " is also the printer output";
    if (s.linger && s.serve.empty()) return "--linger: only with --serve";
    // A saved CSV does not count as a chart: --output none with --save alone is refused as well.
    if (s.output == kNoPrinter && s.serve.empty() && s.png.empty())
        return "--output none: nothing would be recorded; give --serve or --png as well";
    // An input of "-" beside a serial device is let through, since it names no file.
    if (!s.serial.empty() && (!s.input.empty() && s.input != "-"))
        return "--serial: a serial device and an input file together";
    if (s.follow && (s.input.empty() || s.input == "-")) return "--follow: needs an input FILE";
    if (s.follow && !s.serial.empty()) return "--follow: not with --serial";
    // Compares the two as written, so the clash is seen when both use the name or both the number.
    // Which name belongs to which number is not known before the header is read.
    if (s.timeSource == TimeSource::kColumn && !s.textColumn.empty() && s.textColumn == s.timeColumn)
        return "--text-column: the time column cannot also be the text column";
    // Fitting needs the time span before the first line is charted, so the input has to be read to
    // its end once to measure it and then again. A growing file, a device or a pipe does not allow
    // that.
    if (s.fit > 0 && (s.follow || !s.serial.empty() || s.input.empty() || s.input == "-"))
        return "--fit: needs an input FILE read to its end (not --follow, --serial or standard input)";
    // Arrival times of a file's lines only tell how fast it was read, so they give no span to fit.
    if (s.fit > 0 && (s.timeSource == TimeSource::kClock))
        return "--fit: the samples need times of their own (--rate or --time-column)";
    if (sameFile(s.save, s.input)) return "--save: " + s.save + " is the input file";
    if (sameFile(s.save, s.output)) return "--save: " + s.save + " is also the printer output";
    if (sameFile(s.save, s.png)) return "--save: " + s.save + " is also the PNG pages";
    if (s.timeSource == TimeSource::kRate && s.rate > 1e6)
        return "--rate: more than a million samples per second";
    for (const ChannelSettings &c : s.channels) {
        // With a low limit of 30 and a high limit of 10, a value of 20 would be in both alarms at
        // once. The limits may come from different places, one from the file and one from an
        // option, so they are compared here, when both are in.
        if (c.alarmAbove && c.alarmBelow && *c.alarmBelow >= *c.alarmAbove)
            return "--alarm: " + c.name + "'s low limit is not below its high limit";
    }
    return {};
}

// Edits that turn one word into the other (Levenshtein).
size_t editDistance(const std::string &a, const std::string &b) {
    // One row of the table is enough. Before round i, row[j] holds the edits between the first i-1
    // letters of a and the first j of b; row 0 is j insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Overwriting the row destroys the value up and to the left that the next cell needs, so
        // it is carried along in `diagonal`.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The cheapest of dropping a letter, adding one, or replacing one, where replacing is
            // free if the letters agree. "--rat" against "--rate" ends at 1 for the single added
            // letter.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// What the command line holds that no option takes: the unknown option with
// the nearest known one, or input files beyond the first.
std::string unexpectedArgument(CLI::App &app, int argc, const char *const *argv) {
    // Called after CLI11 has rejected the arguments as left over, to word a better message. It
    // walks argv itself and returns at the first unknown option, so surplus files are reported
    // only if the options are all known.
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
            continue;
        }
        // A lone "-" is shorter than 2 and counts as a file, as it stands for standard input.
        // After "--" arguments that begin with a dash are files too.
        if (!options || a.size() < 2 || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        const std::string name = a.substr(0, a.find('='));
        const CLI::Option *o = app.get_option_no_throw(name);
        if (!o) {
            std::string nearest;
            // Starts above any real distance, so the first long name compared becomes the nearest
            // so far. On a tie the earlier one stays.
            size_t best = SIZE_MAX;
            for (const CLI::Option *known : app.get_options())
                for (const std::string &n : known->get_lnames()) {
                    const size_t d = editDistance(name, "--" + n);
                    if (d < best) best = d, nearest = "--" + n;
                }
            std::string message = "unknown option '" + name + "'";
            // Suggests a name only if it is close: up to 2 edits, or a third of the length for
            // longer words. "--colums" has 8 characters, so the limit is 2, and "--columns" at
            // distance 1 is offered.
            if (best <= std::max<size_t>(2, name.size() / 3)) message += "; did you mean '" + nearest + "'?";
            return message;
        }
        // Steps over the option's value when it is a separate argument, so that in "--title Run1
        // a.csv" Run1 is not counted as a file. With "--title=Run1" there is nothing to skip.
        if (o->get_expected_min() > 0 && a.find('=') == std::string::npos) ++i;
    }
    if (files.size() > 1) {
        std::string list;
        for (const std::string &f : files) list += (list.empty() ? "" : " ") + f;
        return "one input FILE at most, not " + list;
    }
    // Empty means nothing was found to explain the rejection; the caller then falls back on
    // CLI11's own text.
    return {};
}

}  // namespace

// On false the record may already hold some of the file's values, because they are stored as they
// are read. Pass a scratch record, as parseSettings does, if the old one still matters.
bool applyConfigFile(const std::string &path, Settings *settings, std::string *error) {
    ConfigReader reader(path, settings);
    return reader.read(error);
}

// Builds the same options as parseSettings but parses nothing, so the text is to be had without a
// command line.
std::string helpText() {
    CLI::App app("stripchart", "stripchart");
    CommandLine cl;
    describe(app, cl);
    return app.help();
}

ParseResult parseSettings(int argc, const char *const *argv, Settings *settings, std::string *helpOut) {
    CLI::App app("", "stripchart");
    CommandLine cl;
    describe(app, cl);
    ParseResult result;
    try {
        // CLI11 reports help and version by exceptions as well as mistakes. They all derive from
        // ParseError, so its handler must come last or it would swallow the special cases.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        *helpOut = app.help();
        // `done` tells the caller to print *helpOut and stop. The exit code is left as ParseResult
        // starts it, since asking for help is no error.
        result.done = true;
        return result;
    } catch (const CLI::CallForVersion &) {
        *helpOut = std::string("stripchart ") + kVersion + "\n";
        result.done = true;
        return result;
    } catch (const CLI::ExtrasError &e) {
        result.exitCode = 1;
        result.message = unexpectedArgument(app, argc, argv);
        if (result.message.empty()) result.message = e.what();
        return result;
    } catch (const CLI::ParseError &e) {
        result.exitCode = 1;
        result.message = e.what();
        return result;
    }
    // Everything is gathered in a fresh record that starts from the defaults and is moved to
    // *settings at the very end, so after a failure or a help request the caller's record is
    // unchanged.
    Settings s;
    // The whole command line has been parsed by now, so the file is applied before the options
    // wherever -c stands among them. That order is what lets options override the file.
    if (!cl.config.empty() && !applyConfigFile(cl.config, &s, &result.message)) {
        result.exitCode = 1;
        return result;
    }
    result.message = applyCommandLine(app, cl, &s);
    // The rules between settings are checked only when the single values are good, so the message
    // names the root mistake and not one that follows from it.
    if (result.message.empty()) result.message = validate(s);
    if (!result.message.empty()) {
        result.exitCode = 1;
        return result;
    }
    *settings = std::move(s);
    return result;
}

}  // namespace recorder
