// Lengths and paper speeds with their units ("8in", "203mm", "25mm/s"), read
// in one place for the options and the configuration file alike.
#pragma once

#include <optional>
#include <string_view>

namespace recorder {

// Inches; a bare number is inches. Units: in, mm, cm.
std::optional<double> parseLength(std::string_view text);

// Inches per second. Units: mm, cm or in per s, min, h or d ("25mm/s", "1in/h", "10mm/d").
std::optional<double> parseSpeed(std::string_view text);

}  // namespace recorder
