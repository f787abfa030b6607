// Fields of an input line and the numbers and time stamps in them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace recorder {

// The separator the first line uses: tab, semicolon or comma if it holds any
// (in that order), else runs of blanks.
char detectSeparator(std::string_view line);

// Splits `line` into `fields` (blanks around each field dropped). With ' ' any
// run of spaces and tabs separates, and blanks at either end make no field.
void splitFields(std::string_view line, char separator, std::vector<std::string_view> *fields);

enum class NumberStatus { kOk, kEmpty, kNotNumber, kNotFinite };

// A whole field as a finite double; a leading '+' is allowed.
NumberStatus parseNumber(std::string_view field, double *value);

enum class StampKind { kSeconds, kDateTime, kTimeOfDay };

// A time stamp in seconds: a number of seconds; an ISO 8601 date and time
// ("2024-05-01T12:00:00.5", a space for the T, optional Z or +HH:MM), as
// seconds since 1970 in UTC; or a time of day "HH:MM[:SS[.fff]]" as seconds
// since midnight. `zoneOffset` gets the stamp's offset from UTC in seconds
// (0 without one).
bool parseStamp(std::string_view field, double *seconds, StampKind *kind, int *zoneOffset);

}  // namespace recorder
