/*
 * Creates events as kernel objects and changes their state through handles. SetEvent and
 * ResetEvent share one helper that holds the kernel lock over both the lookup and the change.
 */
#include "platform/posix/fault_injection.h"
#include "platform/posix/kernel_object.h"

namespace {

BOOL setEventState(HANDLE hEvent, bool signalled) {
    std::lock_guard guard(kernelLock());
    const std::shared_ptr<KernelObject> object = findObjectLocked(hEvent);
    if (object == nullptr || object->kind != KernelObject::Kind::event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (signalled)
        signalLocked(*object);
    else
        object->signalled = false;
    return TRUE;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    // A named event would be shared with every other creator of that name: not supported here.
    if (lpName != nullptr && lpName[0] != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const std::shared_ptr<KernelObject> event = newKernelObject(KernelObject::Kind::event);
    // The fault point is asked only once the object exists, so a failed allocation does not count
    // as a call of it.
    if (event == nullptr || callFails(FaultPoint::createEvent)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Any nonzero BOOL counts as true. Both fields are set before openHandle makes the event
    // reachable.
    event->manualReset = bManualReset != FALSE;
    event->signalled = bInitialState != FALSE;
    return openHandle(event);
}

BOOL SetEvent(HANDLE hEvent) {
    return setEventState(hEvent, true);
}

BOOL ResetEvent(HANDLE hEvent) {
    return setEventState(hEvent, false);
}
