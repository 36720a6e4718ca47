#pragma once
// Failures on demand in the stand-in, for tests that show how the effect and the module meet a
// platform that refuses: a call of one of these functions can be made to fail as Windows lets it
// fail. Every point is disarmed unless a test arms it; the checks cost one atomic load.
#include <cstdint>

enum class FaultPoint {
    createThread,                 // null, ERROR_NOT_ENOUGH_MEMORY
    createEvent,                  // null, ERROR_NOT_ENOUGH_MEMORY
    findFirstChangeNotification,  // INVALID_HANDLE_VALUE, ERROR_NOT_ENOUGH_MEMORY
    waitForSingleObject,          // WAIT_FAILED, ERROR_INVALID_HANDLE
    waitForMultipleObjects,       // WAIT_FAILED, ERROR_INVALID_HANDLE
    regCreateKey,                 // ERROR_ACCESS_DENIED
    regSetValue,                  // ERROR_ACCESS_DENIED
    findNextChangeNotification,   // FALSE, ERROR_INVALID_HANDLE
    // Not a stand-in function: a gate a test puts in front of the signal path's queue memory
    // asks this point too.
    queueMemory,
    // Not a failure: the regular file just opened for reading is one whose reads wait for data
    // (as a kernel log or a stalled file system's file does) until releaseWaitingReads.
    fileReadWaits,
};
inline constexpr int faultPointCount = 10;

// The nth call of the point from now on fails (1: the next call); 0 disarms it. With every set,
// that call and every later one fail.
void failCallOf(FaultPoint point, std::int64_t nth, bool andEveryLater = false);
// Disarms every point and forgets the failures counted.
void clearFaults();
// Calls failed by the point since the last clearFaults.
std::int64_t failedCallsOf(FaultPoint point);
// Calls of the point since the last clearFaults, failed or not.
std::int64_t callsOf(FaultPoint point);
// Threads started by CreateThread whose routine has not returned yet.
int runningThreadCount();

// For the stand-in's functions: counts the call and says whether it is to fail.
bool callFails(FaultPoint point);

// For the stand-in's file opening: the descriptor of a regular file just opened, or, when
// fileReadWaits is to fail this call, a descriptor in its place with the same status flags whose
// reads have no data until releaseWaitingReads (a pipe whose writer lives on).
int blockingReadInstead(int descriptor);
// Ends every wait of such a descriptor: their reads find the end of the file from now on.
void releaseWaitingReads();
