#include <array>
#include <chrono>

#include "platform/posix/fault_injection.h"
#include "platform/posix/kernel_object.h"

namespace {

using Clock = std::chrono::steady_clock;

// A satisfied wait consumes an auto-reset event; other objects stay signalled.
void consumeLocked(KernelObject& object) {
    if (object.kind == KernelObject::Kind::event && !object.manualReset) object.signalled = false;
}

// The index of the object that satisfies the wait now, or -1.
int satisfiedIndexLocked(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll) {
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            if (!objects[i]->signalled) return -1;
        for (DWORD i = 0; i < count; ++i) consumeLocked(*objects[i]);
        return 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->signalled) {
            consumeLocked(*objects[i]);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A thread that has signalled its end is joined before the wait returns, so that no code of
// the module that started it still runs once a waiter knows it has ended.
void joinEnded(KernelObject& object) {
    if (object.kind != KernelObject::Kind::thread) return;
    std::call_once(object.joinOnce, [&object] {
        if (object.thread.joinable()) object.thread.join();
    });
}

DWORD waitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    // Held across the wait, so that closing a handle meanwhile cannot free what is waited on.
    std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> objects;
    int satisfied = -1;
    {
        std::unique_lock lock(kernelLock());
        for (DWORD i = 0; i < count; ++i) {
            objects[i] = findObjectLocked(handles[i]);
            if (objects[i] == nullptr) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            for (DWORD j = 0; waitAll && j < i; ++j) {
                if (objects[j] == objects[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
        for (;;) {
            satisfied = satisfiedIndexLocked(objects.data(), count, waitAll);
            if (satisfied >= 0) break;
            if (milliseconds == INFINITE) {
                kernelSignalled().wait(lock);
            } else {
                if (Clock::now() >= deadline) return WAIT_TIMEOUT;
                kernelSignalled().wait_until(lock, deadline);
            }
        }
    }
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i) joinEnded(*objects[i]);
    } else {
        joinEnded(*objects[static_cast<DWORD>(satisfied)]);
    }
    return WAIT_OBJECT_0 + static_cast<DWORD>(satisfied);
}

}  // namespace

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    if (callFails(FaultPoint::waitForSingleObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return waitForObjects(1, &hHandle, false, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    if (callFails(FaultPoint::waitForMultipleObjects)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return waitForObjects(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds);
}
