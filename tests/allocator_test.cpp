// SC_SetAllocator: every block of a chart comes from the host's functions and
// goes back to the ones it came from, with its size and the host's pointer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "chart_fixture.h"

using namespace sctest;

namespace {

struct Heap {
    std::map<void *, size_t> blocks;
    size_t held = 0;
    long refuseAfter = -1;  // allocations to make before giving NULL; -1 never
    std::vector<std::string> faults;
};

void *heapAllocate(void *user, size_t bytes) {
    auto *heap = static_cast<Heap *>(user);
    if (heap->refuseAfter == 0) return nullptr;
    if (heap->refuseAfter > 0) --heap->refuseAfter;
    void *block = std::malloc(bytes);
    std::memset(block, 0xA5, bytes);  // the library must clear what it uses
    heap->blocks[block] = bytes;
    heap->held += bytes;
    return block;
}

void heapRelease(void *user, void *block, size_t bytes) {
    auto *heap = static_cast<Heap *>(user);
    const auto found = heap->blocks.find(block);
    if (found == heap->blocks.end()) {
        heap->faults.push_back("a block this heap did not give");
        return;
    }
    if (found->second != bytes) heap->faults.push_back("a block back with another size");
    heap->held -= bytes;
    heap->blocks.erase(found);
    std::free(block);
}

class Allocator : public ChartTest {
protected:
    void TearDown() override {
        if (sc::chartOpen()) SC_Close();
        SC_SetAllocator(nullptr, nullptr, nullptr);
        ChartTest::TearDown();
    }

    // A chart with a window of every kind and some data, as a host makes one.
    void chartOfEveryKind() {
        open(k9High, 4.0);
        int16_t s;
        SC_SetYLabels(0.1, "%.1f", 2.0, &s);
        SC_Window *trace = SC_AddTraceWindow(0.3, 1.0, -1.0, 1.0, SC_TRACE_GRID | SC_TRACE_LABELS, &s);
        SC_Window *title = SC_AddTitleWindow(SC_NextOffset + 0.1, 0.2, 0.5, &s);
        SC_Window *text = SC_AddTextWindow(SC_NextOffset + 0.1, 0.2, &s);
        SC_AddTimeWindow(SC_NextOffset + 0.1, 0.4, 1, 0.5, 2, nullptr, &s);
        SC_Window *event = SC_AddEventWindow(SC_NextOffset + 0.1, 0.2, SC_EVENT_BLOCK, 0, &s);
        ASSERT_EQ(s, SC_OK);
        SC_Title(title, "Title", &s);
        SC_Text(text, "Text", &s);
        for (int i = 0; i < 100; ++i) {
            SC_Trace(trace, (i % 7) / 7.0, &s);
            SC_Event(event, i / 10 % 2, &s);
            SC_Update();
            SC_AdvanceTime(1.0 / 144);
        }
    }
};

TEST_F(Allocator, EveryBlockComesFromTheHostAndGoesBackToIt) {
    Heap heap;
    SC_SetAllocator(heapAllocate, heapRelease, &heap);
    chartOfEveryKind();
    EXPECT_EQ(static_cast<long>(heap.blocks.size()), sc::liveBlocks() - liveAtStart);
    EXPECT_GT(heap.held, static_cast<size_t>(sc::chart.bandBytes)) << "the band and the windows";
    // Blocks made before the allocator changes go back to the one that made them.
    Heap later;
    SC_SetAllocator(heapAllocate, heapRelease, &later);
    int16_t s;
    SC_AddEventWindow(0.05, 0.05, SC_EVENT_STEP, 0, &s);
    EXPECT_EQ(later.blocks.size(), 2u);  // the window and its record
    SC_Close();
    EXPECT_EQ(heap.blocks.size(), 0u);
    EXPECT_EQ(heap.held, 0u);
    EXPECT_EQ(later.held, 0u);
    EXPECT_EQ(heap.faults, std::vector<std::string>{});
    EXPECT_EQ(later.faults, std::vector<std::string>{});
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{});
}

TEST_F(Allocator, HostWithoutMemoryGivesOutOfMemory) {
    Heap heap;
    SC_SetAllocator(heapAllocate, heapRelease, &heap);
    heap.refuseAfter = 0;
    int16_t s = -1;
    SC_Init(0, 9, 0, 1.0, 8.0, 1.0, &s);
    EXPECT_EQ(s, SC_ERR_MEMORY);
    EXPECT_FALSE(sc::chartOpen());
    heap.refuseAfter = 1;  // the band, then nothing
    SC_Init(0, 9, 0, 1.0, 8.0, 1.0, &s);
    ASSERT_EQ(s, SC_OK);
    SC_AddEventWindow(0.1, 0.1, SC_EVENT_STEP, 0, &s);
    EXPECT_EQ(s, SC_ERR_MEMORY);
    EXPECT_EQ(reportedErrors(), (std::vector<std::string>{"SC_Init(): Out of memory.",
                                                          "SC_SetYLabels(): Out of memory.",
                                                          "SC_AddEventWindow(): Out of memory."}));
    SC_Close();
    EXPECT_EQ(heap.held, 0u);
    // Without functions the C library's allocator is back.
    SC_SetAllocator(heapAllocate, nullptr, &heap);
    open(k9Low, 1.0);
    EXPECT_TRUE(heap.blocks.empty());
}

}  // namespace
