// The library's one allocator: zero-filled blocks from the host's allocation
// functions (the C library's by default), counted, with a hook that makes a
// chosen allocation fail so every out-of-memory path can be tested.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "chart_internal.h"

namespace sc {

namespace {

void *standardAllocate(void *, size_t bytes) { return std::malloc(bytes); }
void standardRelease(void *, void *block, size_t) { std::free(block); }

struct Allocator {
    SC_AllocFunc allocate = standardAllocate;
    SC_FreeFunc release = standardRelease;
    void *user = nullptr;
};
Allocator allocator;

// Each block remembers the functions it came from, so that a block made before
// the host changed its allocator still goes back to the one that made it.
struct alignas(std::max_align_t) BlockHead {
    SC_FreeFunc release;
    void *user;
    size_t bytes;  // as the allocation function was asked, this head included
};

long allocations = 0;
long live = 0;
long failCountdown = 0;  // 0: disarmed

}  // namespace

void *allocZeroed(size_t bytes) {
    if (failCountdown > 0 && --failCountdown == 0) return nullptr;
    if (bytes > SIZE_MAX - sizeof(BlockHead)) return nullptr;
    const size_t total = sizeof(BlockHead) + bytes;
    void *raw = allocator.allocate(allocator.user, total);
    if (!raw) return nullptr;
    std::memset(raw, 0, total);
    auto *head = static_cast<BlockHead *>(raw);
    head->release = allocator.release;
    head->user = allocator.user;
    head->bytes = total;
    ++allocations;
    ++live;
    return head + 1;
}

void releaseBlock(void *block) {
    if (!block) return;
    BlockHead *head = static_cast<BlockHead *>(block) - 1;
    --live;
    head->release(head->user, head, head->bytes);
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

extern "C" void SC_SetAllocator(SC_AllocFunc allocate, SC_FreeFunc release, void *user) {
    if (allocate && release) {
        sc::allocator = {allocate, release, user};
    } else {
        sc::allocator = {};
    }
}
