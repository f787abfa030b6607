// The printer dialogue, the free-memory report, the error handler and the end
// of a run, shared by both example programs.
#include "example_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
    return 1;
}
