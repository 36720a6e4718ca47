/*
 * Checks events, waits on one or several handles, and how closed or unsuitable handles are
 * refused. A poll with a zero timeout reads a state without blocking, but it also consumes the
 * signal of an auto-reset event, so the order of polls is part of what is tested. Tests with
 * threads use the fact that a thread's handle becomes signalled when the thread ends, and read its
 * exit code to learn how its own wait went.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/platform_test_support.h"

namespace {

// Two polls in a row tell the reset modes apart: both succeed on a signalled manual-reset event,
// while on an auto-reset event the first takes the signal and the second times out.
struct EventCase {
    const char* name;
    BOOL manualReset;
    BOOL initiallySignalled;
    DWORD firstPoll;
    DWORD secondPoll;
};

const EventCase eventCases[] = {
    {"manual reset, signalled, stays signalled", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
    {"auto reset, signalled, released once", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
    {"manual reset, not signalled", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    {"auto reset, not signalled", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
};

TEST(Event, InitialStateAndResetModeDecideWhatSuccessivePollsSee) {
    for (const EventCase& example : eventCases) {
        SCOPED_TRACE(example.name);
        OwnedHandle event(
            CreateEventW(nullptr, example.manualReset, example.initiallySignalled, nullptr));
        ASSERT_NE(event.get(), nullptr);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), example.firstPoll);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), example.secondPoll);
    }
}

TEST(Event, SetAndResetChangeTheState) {
    OwnedHandle event = manualResetEvent();
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

// A named event is meant to be shared between processes, so the call must fail openly and not
// return an event nobody else can see.
TEST(Event, NamedEventsAreRefusedRatherThanSilentlyUnshared) {
    const WCHAR name[] = {u'x', 0};
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// Thread body that hands its wait result back as the exit code. The limited wait lets the thread
// end even if the event is never set.
DWORD WINAPI waitForEvent(LPVOID event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), promptly);
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSignalled) {
    OwnedHandle event = manualResetEvent();
    std::vector<OwnedHandle> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back(CreateThread(nullptr, 0, waitForEvent, event.get(), 0, nullptr));
    // Some threads may not have reached their wait yet. That does no harm, because the event stays
    // signalled and late ones pass straight through.
    ASSERT_TRUE(SetEvent(event.get()));
    for (const OwnedHandle& waiter : waiters) {
        ASSERT_EQ(WaitForSingleObject(waiter.get(), promptly), WAIT_OBJECT_0);
        DWORD waitResult = 0;
        // The thread having ended is not enough, since it also ends on a timeout; the exit code
        // shows that it was released.
        ASSERT_TRUE(GetExitCodeThread(waiter.get(), &waitResult));
        EXPECT_EQ(waitResult, WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    OwnedHandle event = autoResetEvent();
    OwnedHandle first(CreateThread(nullptr, 0, waitForEvent, event.get(), 0, nullptr));
    OwnedHandle second(CreateThread(nullptr, 0, waitForEvent, event.get(), 0, nullptr));
    const HANDLE waiters[] = {first.get(), second.get()};

    ASSERT_TRUE(SetEvent(event.get()));
    // Waits on the threads, not the event, to learn which of the two got the signal; either may be
    // first.
    const DWORD released = WaitForMultipleObjects(2, waiters, FALSE, promptly);
    // A timeout or failure value is far above the two indexes and would make the subscript below
    // run out of range.
    ASSERT_LT(released, WAIT_OBJECT_0 + 2);
    // Picks the other thread: released index 0 gives waiters[1], index 1 gives waiters[0].
    const HANDLE stillWaiting = waiters[1 - (released - WAIT_OBJECT_0)];
    EXPECT_EQ(WaitForSingleObject(stillWaiting, briefly), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT)
        << "the release consumed the signal";

    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(stillWaiting, promptly), WAIT_OBJECT_0);
    DWORD waitResult = 0;
    ASSERT_TRUE(GetExitCodeThread(stillWaiting, &waitResult));
    EXPECT_EQ(waitResult, WAIT_OBJECT_0);
}

// Lists the indexes to signal and the wait result expected from them; an empty list stands for a
// timeout.
struct LowestIndexCase {
    std::vector<int> signalled;
    DWORD expected;
};

TEST(WaitForMultipleObjects, ReportsTheLowestSignalledIndex) {
    const LowestIndexCase cases[] = {
        {{0}, WAIT_OBJECT_0},     {{1, 2}, WAIT_OBJECT_0 + 1}, {{0, 2}, WAIT_OBJECT_0},
        {{2}, WAIT_OBJECT_0 + 2}, {{0, 1, 2}, WAIT_OBJECT_0},  {{}, WAIT_TIMEOUT},
    };
    for (const LowestIndexCase& example : cases) {
        SCOPED_TRACE(::testing::PrintToString(example.signalled));
        // New events for each case, since manual-reset ones would stay signalled into the next.
        OwnedHandle events[] = {manualResetEvent(), manualResetEvent(), manualResetEvent()};
        for (int index : example.signalled) SetEvent(events[index].get());
        const HANDLE handles[] = {events[0].get(), events[1].get(), events[2].get()};
        EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), example.expected);
    }
}

TEST(WaitForMultipleObjects, ConsumesOnlyTheAutoResetEventItReports) {
    OwnedHandle first = autoResetEvent(true);
    OwnedHandle second = autoResetEvent(true);
    const HANDLE handles[] = {first.get(), second.get()};
    // Both are signalled and index 0 is reported. The second wait then finds index 1 still
    // signalled, and the third finds nothing, so each wait took one signal.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
}

DWORD WINAPI setEventLater(LPVOID event) {
    // Gives the main thread time to be blocked in its wait before the event is set.
    Sleep(20);
    return SetEvent(static_cast<HANDLE>(event));
}

TEST(WaitForMultipleObjects, WakesWhenALaterHandleIsSignalledFromAnotherThread) {
    OwnedHandle stop = manualResetEvent();
    OwnedHandle change = manualResetEvent();
    OwnedHandle setter(CreateThread(nullptr, 0, setEventLater, change.get(), 0, nullptr));
    const HANDLE handles[] = {stop.get(), change.get()};
    // The wait has no time limit, so it returns only if the event at index 1 wakes it, even though
    // index 0 never becomes signalled.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(setter.get(), promptly), WAIT_OBJECT_0);
}

TEST(WaitForMultipleObjects, TimesOutWhenNothingIsSignalled) {
    OwnedHandle events[] = {manualResetEvent(), autoResetEvent()};
    const HANDLE handles[] = {events[0].get(), events[1].get()};
    // A real, short timeout, so this covers the blocking path and not just the poll.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(handles[1], 30), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, WaitAllNeedsEveryHandleSignalled) {
    OwnedHandle manual = manualResetEvent(true);
    OwnedHandle automatic = autoResetEvent();
    const HANDLE handles[] = {manual.get(), automatic.get()};
    // One of the two is signalled, which is enough for a wait on any handle but not on all.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(automatic.get());
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
    // The successful wait on all handles also took the auto-reset event's signal.
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, FailsOnBadArguments) {
    OwnedHandle event = manualResetEvent(true);
    OwnedHandle closedEvent = manualResetEvent(true);
    // Ownership is given up first, because the handle is closed by hand and its old value is still
    // needed.
    const HANDLE closed = closedEvent.release();
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE withClosed[] = {event.get(), closed};
    const HANDLE withInvalid[] = {INVALID_HANDLE_VALUE};
    const HANDLE duplicated[] = {event.get(), event.get()};
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.get());

    struct BadCall {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        LONG error;
    };
    // In the row with two handles the first is signalled, yet the call must fail because of the
    // closed second one: handles are checked before any signal is reported. The same handle twice
    // is refused here with waitAll set.
    const BadCall calls[] = {
        {"no handles", 0, withClosed, FALSE, ERROR_INVALID_PARAMETER},
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"more than the maximum", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE,
         ERROR_INVALID_PARAMETER},
        {"a closed handle, even after a signalled one", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        {"the invalid handle value", 1, withInvalid, FALSE, ERROR_INVALID_HANDLE},
        {"one handle twice when waiting for all", 2, duplicated, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const BadCall& call : calls) {
        SCOPED_TRACE(call.name);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(call.count, call.handles, call.waitAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(call.error));
    }
}

TEST(Handle, ClosingTwiceOrUsingAClosedHandleFailsCleanly) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// The thread waits on the event, so it stays alive while its handle is tried as an event and the
// event as a thread.
TEST(Handle, EventOperationsRefuseOtherKindsOfHandle) {
    OwnedHandle event = manualResetEvent();
    OwnedHandle thread(CreateThread(nullptr, 0, waitForEvent, event.get(), 0, nullptr));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(thread.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD exitCode = 0;
    EXPECT_FALSE(GetExitCodeThread(event.get(), &exitCode));
    // Releases the thread so that it ends before the test does. It also shows that the refused
    // calls left the event usable.
    SetEvent(event.get());
    EXPECT_EQ(WaitForSingleObject(thread.get(), promptly), WAIT_OBJECT_0);
}

}  // namespace
