// Status codes, their texts, the host's error handler and reportError.
#include <cstdio>

#include "chart_internal.h"

namespace {

// Indexed directly by status code, so the order must match the SC_* enum values 0 to 13; a new
// code needs its text at the same position.
constexpr const char *kStatusTexts[] = {
    "No error.",
    "Out of memory.",
    "Incorrect window type for this function.",
    "YMIN equals YMAX.",
    "Window offset must be greater than zero.",
    "Window height must be greater than zero.",
    "Invalid printer type/resolution.",
    "Time interval must be greater than zero.",
    "Number of divisions must be greater than zero.",
    "String is a null pointer.",
    "Character height must be greater than zero.",
    "Invalid paper width, unit or speed.",
    "Label format must hold one floating-point conversion.",
    "Not allowed while a callback is running.",
};
constexpr unsigned kStatusCount = sizeof kStatusTexts / sizeof kStatusTexts[0];

}  // namespace

extern "C" {

void SC_SetErrorHandler(ErrorHandler handler) { sc::chart.errorHandler = handler; }

const char *SC_ErrorText(int16_t code) {
    // Compared unsigned, so every negative code is unknown too.
    const unsigned index = static_cast<uint16_t>(code);
    // For example, 13 gives the last text, while 14 and -1 (65535 after the cast) fall through to
    // the fallback.
    return index < kStatusCount ? kStatusTexts[index] : "Unrecognized error code.";
}

}  // extern "C"

namespace sc {

// Callers may pass SC_OK: it returns before any text is built. The message lives on this stack
// frame, and snprintf cuts it to 119 characters plus the terminator.
void reportError(const char *context, int16_t code) {
    if (!chart.errorHandler || code == SC_OK) return;
    char message[120];
    std::snprintf(message, sizeof message, "%s: %s", context, SC_ErrorText(code));
    HostCallback calling;
    chart.errorHandler(message);
}

}  // namespace sc
