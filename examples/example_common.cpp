// The printer dialogue, the free-memory report, the error handler and the end
// of a run, shared by both example programs.
#include "example_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "stripchart.h"

namespace {

struct PrinterChoice {
    char key;
    char pins;
    char highRes;
    const char *name;
};

constexpr PrinterChoice kPrinters[] = {
    {'1', 9, 0, "9 PIN LOW RES"},
    {'2', 9, 1, "9 PIN HIGH RES"},
    {'3', 24, 0, "24 PIN LOW RES"},
    {'4', 24, 1, "24 PIN HIGH RES"},
};

// The bytes the library holds, counted through its allocator: the C
// library's own caches stay out of the count, so two reports agree exactly
// when the chart gave every block back.
void *countedAllocate(void *held, size_t bytes) {
    void *block = std::malloc(bytes);
    if (block) *static_cast<size_t *>(held) += bytes;
    return block;
}

void countedRelease(void *held, void *block, size_t bytes) {
    *static_cast<size_t *>(held) -= bytes;
    std::free(block);
}

}  // namespace

void handleCommandLine(int argc, char **argv, const char *program, const char *help) {
    if (argc < 2) return;
    const char *arg = argv[1];
    if (argc == 2 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
        std::printf("Usage: %s\n\n%s\n", program, help);
        std::printf(
            "The chart goes to printer port LPT1, named by the environment variable\n"
            "SC_LPT1: a file (the first chart of a process truncates it), a character\n"
            "device such as /dev/usb/lp0, or lp: / lp:QUEUE for the system spooler.\n"
            "Unset, it is the file lpt1.prn in the working directory.\n"
            "\n"
            "On a terminal the menu key needs no Enter, and any key stops a running\n"
            "chart. With piped input each answer is a line, and a further line stops\n"
            "the chart.\n"
            "\n"
            "Options:\n"
            "  -h, --help     show this text\n"
            "  -V, --version  show the version\n"
            "\n"
            "Exit codes: 0 when the chart finished or was stopped by a key; 1 when the\n"
            "printer is not ready, the dialogue is aborted, the library reports an\n"
            "error, memory runs out, or not every byte reached the printer.\n");
        std::exit(0);
    }
    if (argc == 2 && (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0)) {
        std::printf("%s (stripchart) %d.%d.%d\n", program, STRIPCHART_VERSION_MAJOR, STRIPCHART_VERSION_MINOR,
                    STRIPCHART_VERSION_PATCH);
        std::exit(0);
    }
    if (argc == 2)
        std::fprintf(stderr, "%s: unknown argument '%s'\n", program, arg);
    else
        std::fprintf(stderr, "%s: too many arguments\n", program);
    std::fprintf(stderr, "Try '%s --help'.\n", program);
    std::exit(1);
}

void selectPrinter(char *pins, char *highRes, const char **printerName) {
    std::printf("Select printer type and resolution code: \n");
    for (const PrinterChoice &p : kPrinters) std::printf("[%c] %s\n", p.key, p.name);
    std::printf("Select code [1,2,3 or 4]: ");
    const int key = console::readKey();
    if (key < 0) abortDialogue();
    // A control key is shown as ^X: sent raw, Esc would start a control
    // sequence on the operator's terminal.
    if (key < 0x20 && key != '\n')
        std::printf("^%c\n", key + 0x40);
    else if (key == 0x7F)
        std::printf("^?\n");
    else
        std::printf("%c\n", key);
    for (const PrinterChoice &p : kPrinters) {
        if (p.key != key) continue;
        std::printf("%s\n", p.name);
        *pins = p.pins;
        *highRes = p.highRes;
        *printerName = p.name;
        return;
    }
    abortDialogue();
}

int16_t printFreeMemory() {
    // Installed by the first report, made before the chart is set up.
    static size_t libraryHeld = 0;
    static const bool counting = (SC_SetAllocator(countedAllocate, countedRelease, &libraryHeld), true);
    (void)counting;
    const long physical = sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE);
    std::printf("Free memory: %ld\n", physical - static_cast<long>(libraryHeld));
    return 0;
}

int16_t errorExit(const char *message) {
    std::printf("%s\n", message);
    std::exit(1);
}

void abortDialogue() {
    std::printf("Aborted\n");
    std::exit(1);
}

int printerExitCode() {
    if (SC_PrinterReady(0)) return 0;
    std::printf("Printer error: the chart may be incomplete.\n");
    printPrinterError();
    return 1;
}

void printPrinterError() {
    const char *why = SC_PrinterError(0);
    if (*why) std::printf("%s\n", why);
}
