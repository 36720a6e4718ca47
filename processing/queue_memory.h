#pragma once
#include <atomic>
#include <cstddef>
#include <new>

// The heap behind the signal path's sample queues and working arrays, with one replaceable gate
// in front of it so that tests can show what a full heap does to a stream. The gate is asked for
// every array with its size in bytes; false refuses the array as a full heap would. Null (the
// default) lets every request through to the nothrow heap.
using QueueMemoryGate = bool (*)(std::size_t bytes) noexcept;
inline std::atomic<QueueMemoryGate> queueMemoryGate{nullptr};

// count elements of T from the nothrow heap (value-initialised when zeroed), or null when the
// heap or the gate refuses. Released with delete[], as the queues' owners do.
template <typename T>
T* allocateQueueMemory(std::size_t count, bool zeroed = false) noexcept {
    const QueueMemoryGate gate = queueMemoryGate.load(std::memory_order_relaxed);
    if (gate != nullptr && !gate(count * sizeof(T))) return nullptr;
    return zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count];
}
