/*
 * Checks thread creation, waiting on thread handles, exit codes and the per-thread last error.
 * Most tests start passGate on a Gate whose open event the test controls, so the moment the thread
 * may end is chosen by the test and not by timing. Results come back through the exit code or the
 * passed event.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "tests/platform/platform_test_support.h"

namespace {

// Both events are manual-reset, so a signal stays set and is not missed by a thread that starts
// waiting later. The exit code has to be filled in before the thread starts.
struct Gate {
    OwnedHandle open = manualResetEvent();
    OwnedHandle passed = manualResetEvent();
    DWORD exitCode = 0;
};

// Waits for the gate to open, says it passed, and ends with the gate's exit code.
DWORD WINAPI passGate(LPVOID parameter) {
    auto* gate = static_cast<Gate*>(parameter);
    // A timeout returns 1, which is not among the exit codes tested below, so it cannot pass for a
    // normal end.
    if (WaitForSingleObject(gate->open.get(), promptly) != WAIT_OBJECT_0) return 1;
    SetEvent(gate->passed.get());
    return gate->exitCode;
}

TEST(Thread, HandleSignalsWhenTheRoutineReturnsAndKeepsItsExitCode) {
    // 0xFFFFFFFE checks that all 32 bits survive. None of these codes equals STILL_ACTIVE (259),
    // which would look like a running thread.
    for (const DWORD exitCode : {DWORD{0}, DWORD{42}, DWORD{0xFFFFFFFE}}) {
        Gate gate;
        gate.exitCode = exitCode;
        DWORD threadId = 0;
        OwnedHandle thread(CreateThread(nullptr, 0, passGate, &gate, 0, &threadId));
        ASSERT_NE(thread.get(), nullptr);
        EXPECT_NE(threadId, 0u);

        // A zero timeout polls without blocking. The gate is still shut, so the thread has not
        // ended.
        EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
        EXPECT_EQ(code, STILL_ACTIVE);

        SetEvent(gate.open.get());
        ASSERT_EQ(WaitForSingleObject(thread.get(), promptly), WAIT_OBJECT_0);
        ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
        EXPECT_EQ(code, exitCode);
        EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0)
            << "an ended thread stays signalled";
    }
}

TEST(Thread, RunsOnAfterItsHandleIsClosed) {
    Gate gate;
    // Closing the handle gives up access to the thread without stopping it, so the passed event is
    // what shows that it ran.
    ASSERT_TRUE(CloseHandle(CreateThread(nullptr, 0, passGate, &gate, 0, nullptr)));
    SetEvent(gate.open.get());
    EXPECT_EQ(WaitForSingleObject(gate.passed.get(), promptly), WAIT_OBJECT_0);
}

// The end of a thread releases all waiters, not just one. Each waiter returns its own wait result
// as its exit code for the test to read.
TEST(Thread, EveryWaiterOnAThreadHandleSeesItEnd) {
    Gate gate;
    OwnedHandle thread(CreateThread(nullptr, 0, passGate, &gate, 0, nullptr));
    auto waitForThread = [](LPVOID handle) -> DWORD {
        return WaitForSingleObject(static_cast<HANDLE>(handle), promptly);
    };
    OwnedHandle firstWaiter(CreateThread(nullptr, 0, waitForThread, thread.get(), 0, nullptr));
    OwnedHandle secondWaiter(CreateThread(nullptr, 0, waitForThread, thread.get(), 0, nullptr));
    SetEvent(gate.open.get());
    for (const OwnedHandle* waiter : {&firstWaiter, &secondWaiter}) {
        ASSERT_EQ(WaitForSingleObject(waiter->get(), promptly), WAIT_OBJECT_0);
        // Starts as a failure value because WAIT_OBJECT_0 is 0; a zero start would hide a failed
        // query.
        DWORD waitResult = WAIT_FAILED;
        GetExitCodeThread(waiter->get(), &waitResult);
        EXPECT_EQ(waitResult, WAIT_OBJECT_0);
    }
}

TEST(Thread, CreationRefusesWhatItCannotDo) {
    Gate gate;
    constexpr DWORD createSuspended = 0x4;
    // Reset so that the code read below must come from the refused call.
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, passGate, &gate, createSuspended, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &gate, 0, nullptr), nullptr);
}

// The new thread must start with 0 and not its creator's error, and its own error must not leak
// back.
TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    auto setOwnError = [](LPVOID) -> DWORD {
        const DWORD inherited = GetLastError();
        SetLastError(ERROR_FILE_NOT_FOUND);
        return inherited;
    };
    OwnedHandle thread(CreateThread(nullptr, 0, setOwnError, nullptr, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(thread.get(), promptly), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query cannot pass for the expected 0.
    DWORD seenByThread = 1;
    GetExitCodeThread(thread.get(), &seenByThread);
    EXPECT_EQ(seenByThread, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
