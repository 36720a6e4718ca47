/*
 * Runs Win32-style threads on std::thread, with the state of each in a shared kernel object.
 * CreateThread opens the handle and counts the thread before starting it; runThread calls the
 * routine, lowers the count, then stores the exit code and signals the object under the kernel
 * lock, which GetExitCodeThread also takes to read that code.
 */
#include <atomic>
#include <chrono>
#include <system_error>

#include "platform/posix/fault_injection.h"
#include "platform/posix/kernel_object.h"

namespace {

std::atomic<DWORD> nextThreadId{4};
std::atomic<int> runningThreads{0};

void runThread(std::shared_ptr<KernelObject> self, LPTHREAD_START_ROUTINE routine,
               LPVOID parameter) {
    const DWORD exitCode = routine(parameter);
    // Lowered before the signal, so a waiter woken by this thread's end no longer finds it in
    // runningThreadCount.
    runningThreads.fetch_sub(1);
    {
        std::lock_guard guard(kernelLock());
        self->exitCode = exitCode;
        signalLocked(*self);
    }
    self.reset();
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    // Suspended creation and stack reservations are not needed by the effect, so not offered.
    if (lpStartAddress == nullptr || dwCreationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::shared_ptr<KernelObject> object = newKernelObject(KernelObject::Kind::thread);
    if (object == nullptr || callFails(FaultPoint::createThread)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const HANDLE handle = openHandle(object);
    if (handle == nullptr) return nullptr;
    // Counted before the start, because a short routine could otherwise reach its fetch_sub first
    // and take the count below zero.
    runningThreads.fetch_add(1);
    try {
        object->thread = std::thread(runThread, object, lpStartAddress, lpParameter);
    } catch (const std::exception&) {
        runningThreads.fetch_sub(1);
        closeHandleOf(handle, nullptr);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId != nullptr) *lpThreadId = nextThreadId.fetch_add(4);
    return handle;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard guard(kernelLock());
    const std::shared_ptr<KernelObject> object = findObjectLocked(hThread);
    if (object == nullptr || object->kind != KernelObject::Kind::thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = object->exitCode;
    return TRUE;
}

int runningThreadCount() {
    return runningThreads.load();
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        // INFINITE must not return, so finite sleeps repeat; taken as a plain millisecond count it
        // would end after about 49.7 days.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
