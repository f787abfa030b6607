// The library's one allocator: zero-filled blocks, counted, with a hook that
// makes a chosen allocation fail so every out-of-memory path can be tested.
#include <cstdlib>
#include <cstring>

#include "chart_internal.h"

namespace sc {

namespace {

long allocations = 0;
long live = 0;
long failCountdown = 0;  // 0: disarmed

}  // namespace

void *allocZeroed(size_t bytes) {
    if (failCountdown > 0 && --failCountdown == 0) return nullptr;
    void *block = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (!block) return nullptr;
    ++allocations;
    ++live;
    return block;
}

void releaseBlock(void *block) {
    if (!block) return;
    --live;
    std::free(block);
}

char *copyText(const char *text) {
    const size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(allocZeroed(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

void failAllocationAfter(long n) { failCountdown = n > 0 ? n : 0; }
long allocationCount() { return allocations; }
long liveBlocks() { return live; }

}  // namespace sc
