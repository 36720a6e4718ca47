/*
 * Gives out raw object memory through the nothrow operator new, behind a module-wide switch that
 * forces the null result.
 */
#include "module/object_memory.h"

#include <atomic>
#include <new>

namespace {
std::atomic<bool> allocationFails{false};
}

void* allocateObject(std::size_t size) noexcept {
    if (allocationFails.load(std::memory_order_relaxed)) return nullptr;
    return ::operator new(size, std::nothrow);
}

void failObjectAllocation(bool fail) noexcept {
    allocationFails.store(fail, std::memory_order_relaxed);
}
