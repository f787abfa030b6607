// Routines both example programs share: the printer dialogue, the free-memory
// report, the error handler and the end of a run.
#pragma once

#include <cstdint>

// The command line: --help prints `help` (the program's own part of the text)
// with the options, the printer destination and the exit codes, --version the
// version; both end the program with 0. Any other argument is refused with
// exit code 1. Returns when there are no arguments.
void handleCommandLine(int argc, char **argv, const char *program, const char *help);

// The printer type and resolution dialogue. A key other than '1' to '4', or
// the end of input, ends the program with "Aborted" and exit code 1.
void selectPrinter(char *pins, char *highRes, const char **printerName);

// Prints "Free memory: <bytes>": the physical memory less the bytes the
// library holds, counted through the allocator the first report installs, so
// two reports of one run agree exactly when the chart gave everything back.
int16_t printFreeMemory();

// The library's error handler: prints the report and ends the program with
// exit code 1, the chart left open.
[[noreturn]] int16_t errorExit(const char *message);

// The end of input in a dialogue: "Aborted" and exit code 1.
[[noreturn]] void abortDialogue();

// The exit code of a run whose chart is closed: 1, with a message, when the
// printer could not take every byte of it, else 0.
int printerExitCode();

// The library's reason why the printer on LPT1 is not ready, on a line of its own.
void printPrinterError();
