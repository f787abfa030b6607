// The printer dialogue, the free-memory report, the error handler and the end
// of a run, shared by both example programs.
#include "example_common.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "stripchart.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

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

// Under AddressSanitizer the blocks come from its own allocator, not from the
// C library's heap.
long heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<long>(heap.uordblks + heap.hblkhd);
#endif
}

}  // namespace

void selectPrinter(char *pins, char *highRes, const char **printerName) {
    std::printf("Select printer type and resolution code: \n");
    for (const PrinterChoice &p : kPrinters) std::printf("[%c] %s\n", p.key, p.name);
    std::printf("Select code [1,2,3 or 4]: ");
    const int key = console::readKey();
    if (key < 0) abortDialogue();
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
    const long physical = sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE);
    std::printf("Free memory: %ld\n", physical - heapBytesInUse());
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
    return 1;
}
