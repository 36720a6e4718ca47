/*
 * Puts counting wrappers in front of four platform calls so a test can make them fail or observe
 * them. A test stores a number in a failure counter; the matching wrapper takes one from it per
 * call and returns the platform's failure result with a last error set, and at zero it forwards to
 * the real function. Thread creation also goes through a small trampoline, which keeps the number
 * of running routines. The counters are atomics because the wrapped calls may come from several
 * threads.
 */
#include "platform_faults.h"

#include <new>

#include "platform/win32.h"

namespace faults {
std::atomic<int> createEventFailures{0};
std::atomic<int> createThreadFailures{0};
std::atomic<int> twoHandleWaitFailures{0};
std::atomic<int> runningThreads{0};
std::atomic<int> rearms{0};
}  // namespace faults

// The linker's --wrap names: calls to a wrapped function reach wrapped*, and real* is the
// platform's own. The names are the functions' C++ symbols.
HANDLE realCreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL,
                        LPCWSTR) __asm__("__real__Z12CreateEventWP19SECURITY_ATTRIBUTESiiPKDs");
// The label carries the parameter types in mangled form, so a changed signature needs a changed
// label: iiPKDs at its end stands for the two BOOLs and the LPCWSTR.
HANDLE wrappedCreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL,
                           LPCWSTR) __asm__("__wrap__Z12CreateEventWP19SECURITY_ATTRIBUTESiiPKDs");
HANDLE realCreateThread(
    LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
    LPDWORD) __asm__("__real__Z12CreateThreadP19SECURITY_ATTRIBUTESmPFjPvES1_jPj");
HANDLE wrappedCreateThread(
    LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
    LPDWORD) __asm__("__wrap__Z12CreateThreadP19SECURITY_ATTRIBUTESmPFjPvES1_jPj");
DWORD realWaitForMultipleObjects(DWORD, const HANDLE*, BOOL,
                                 DWORD) __asm__("__real__Z22WaitForMultipleObjectsjPKPvij");
DWORD wrappedWaitForMultipleObjects(DWORD, const HANDLE*, BOOL,
                                    DWORD) __asm__("__wrap__Z22WaitForMultipleObjectsjPKPvij");
BOOL realFindNextChangeNotification(HANDLE) __asm__("__real__Z26FindNextChangeNotificationPv");
BOOL wrappedFindNextChangeNotification(HANDLE) __asm__("__wrap__Z26FindNextChangeNotificationPv");

namespace {

// Takes one failure if any is left and never drives the counter below zero. A failed exchange
// reloads left, so the loop tests the fresh value: with one failure and two racing callers, one
// gets true and the other sees 0 and gets false.
bool takeFailure(std::atomic<int>& failures) {
    int left = failures.load();
    while (left > 0)
        if (failures.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

struct ThreadStart {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

DWORD WINAPI countedRoutine(LPVOID parameter) {
    const ThreadStart start = *static_cast<ThreadStart*>(parameter);
    // Once the thread exists, this block belongs to it; the copy above lets it go before the
    // routine runs.
    delete static_cast<ThreadStart*>(parameter);
    const DWORD code = start.routine(start.parameter);
    faults::runningThreads.fetch_sub(1);
    return code;
}

}  // namespace

HANDLE wrappedCreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCWSTR name) {
    if (takeFailure(faults::createEventFailures)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return realCreateEventW(attributes, manualReset, initialState, name);
}

HANDLE wrappedCreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                           LPDWORD threadId) {
    if (takeFailure(faults::createThreadFailures)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* start = new ThreadStart{routine, parameter};
    // Counted before the thread exists, since a short routine could otherwise finish and subtract
    // first, leaving the count at -1 for a moment.
    faults::runningThreads.fetch_add(1);
    const HANDLE thread =
        realCreateThread(attributes, stackSize, countedRoutine, start, flags, threadId);
    // Without a thread countedRoutine never runs, so its two duties, the count and the block, are
    // done here.
    if (thread == nullptr) {
        faults::runningThreads.fetch_sub(1);
        delete start;
    }
    return thread;
}

DWORD wrappedWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
    // The count is tested first, so waits on other numbers of handles leave the failures untaken.
    if (count == 2 && takeFailure(faults::twoHandleWaitFailures)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return realWaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

BOOL wrappedFindNextChangeNotification(HANDLE handle) {
    faults::rearms.fetch_add(1);
    return realFindNextChangeNotification(handle);
}
