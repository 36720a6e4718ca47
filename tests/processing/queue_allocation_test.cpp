/*
 * Proves that a processor survives failed queue allocations and can be set up again later. The
 * global array new and delete are replaced for the whole program, and a counter makes the
 * non-throwing form fail on demand. A test sets the counter just before configure and puts it back
 * to -1 straight after, so that only the set-up sees the failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "processing/channel_processor.h"
#include "test_support.h"

namespace {
// How many more non-throwing array allocations succeed; below 0, all of them.
int nothrowArrayAllocationsLeft = -1;

void* allocate(std::size_t size) {
    // malloc(0) may return null, which the callers would take for a failed allocation.
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // The counter stays at 0 once it gets there, so every later request fails too until a test
    // resets it.
    if (nothrowArrayAllocationsLeft == 0) return nullptr;
    if (nothrowArrayAllocationsLeft > 0) --nothrowArrayAllocationsLeft;
    return allocate(size);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {
constexpr double untouched = 7.0;
const HearingLevels listener{10, 20, 30, 40, 50, 60, 70, 80, 90};

bool delivers(ChannelProcessor& p) {
    const std::vector<double> src = noise(blockLength, 0.8);
    std::vector<double> dst(blockLength, untouched);
    p.processSamples(src.data(), dst.data(), blockLength);
    // A sample still equal to the marker counts as unwritten; a block must be written whole or not
    // at all.
    const auto kept = std::count(dst.begin(), dst.end(), untouched);
    EXPECT_TRUE(kept == 0 || kept == blockLength) << "part of dst written";
    return kept == 0;
}

TEST(QueueAllocation, ProcessorWithoutQueueMemoryPassesNothingUntilALaterSetUp) {
    // With 0 the first queue gets no memory; with 1 the first succeeds and the second fails. Both
    // pointers must end null either way.
    for (int allocationsBeforeFailure : {0, 1}) {
        SCOPED_TRACE(allocationsBeforeFailure);
        ChannelProcessor p;
        nothrowArrayAllocationsLeft = allocationsBeforeFailure;
        p.configure(designSampleRate, listener);
        nothrowArrayAllocationsLeft = -1;
        EXPECT_EQ(p.inputFifo, nullptr);
        EXPECT_EQ(p.outputFifo, nullptr);
        EXPECT_FALSE(delivers(p));

        p.configure(designSampleRate, listener);
        EXPECT_TRUE(delivers(p));
    }
}

TEST(QueueAllocation, LaterSetUpsKeepTheQueuesWithoutAllocating) {
    ChannelProcessor p;
    p.configure(designSampleRate, listener);
    // A queue requested anew would now fail, and delivers would return false.
    nothrowArrayAllocationsLeft = 0;
    p.configure(designSampleRate, listener);
    nothrowArrayAllocationsLeft = -1;
    EXPECT_TRUE(delivers(p));
}
}  // namespace
