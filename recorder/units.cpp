// Lengths and paper speeds with their units.
#include "units.h"

#include <charconv>
#include <cmath>

namespace recorder {

namespace {

// A finite number greater than 0 at the start of `text`, and the rest.
std::optional<double> leadingNumber(std::string_view text, std::string_view *rest) {
    double value = 0;
    // from_chars skips no blanks and takes no plus sign, so the text must begin with the number
    // itself. It does read inf and nan, hence the finite test.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || !std::isfinite(value) || value <= 0) return std::nullopt;
    *rest = text.substr(static_cast<size_t>(end - text.data()));
    while (!rest->empty() && rest->front() == ' ') rest->remove_prefix(1);
    return value;
}

std::optional<double> inchesPer(std::string_view unit) {
    if (unit == "in" || unit == "inch" || unit == "\"") return 1.0;
    if (unit == "mm") return 1.0 / 25.4;
    if (unit == "cm") return 1.0 / 2.54;
    return std::nullopt;
}

}  // namespace

std::optional<double> parseLength(std::string_view text) {
    std::string_view unit;
    // 203mm is 203 / 25.4, about 7.99 inches. An unknown unit fails rather than counting as
    // inches.
    const auto value = leadingNumber(text, &unit);
    if (!value) return std::nullopt;
    if (unit.empty()) return value;
    const auto scale = inchesPer(unit);
    if (!scale) return std::nullopt;
    return *value * *scale;
}

std::optional<double> parseSpeed(std::string_view text) {
    std::string_view rest;
    const auto value = leadingNumber(text, &rest);
    // Without a number `rest` stays empty, so the search is harmless and one test covers both
    // failures.
    const size_t slash = rest.find('/');
    if (!value || slash == std::string_view::npos) return std::nullopt;
    // The unit must touch the slash: 25 mm/s reads, 25 mm / s does not.
    const auto scale = inchesPer(rest.substr(0, slash));
    const std::string_view per = rest.substr(slash + 1);
    double seconds = 0;
    if (per == "s" || per == "sec")
        seconds = 1;
    else if (per == "min")
        seconds = 60;
    else if (per == "h" || per == "hr")
        seconds = 3600;
    else if (per == "d" || per == "day")
        seconds = 86400;
    // 0 marks an unknown time unit. 25mm/s gives about 0.98.
    if (!scale || seconds == 0) return std::nullopt;
    return *value * *scale / seconds;
}

}  // namespace recorder
