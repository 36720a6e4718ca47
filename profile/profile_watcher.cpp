#include <mutex>
#include <utility>

#include "effect/velomar_apo.h"
#include "platform/wide_text.h"

namespace {

constexpr auto watchedFolder = wideText("C://ProgramData//Velomar Workspace//");
constexpr DWORD changeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
// A save often arrives as several changes; the pause lets them settle before the file is read.
constexpr DWORD reloadPauseMs = 10;
// How often a watch that could not be set up, or was lost, is tried again.
constexpr DWORD retryIntervalMs = 1000;

// The one owner of a change notification handle.
struct ChangeNotification {
    HANDLE handle;
    explicit ChangeNotification(HANDLE h) : handle(h) {}
    ~ChangeNotification() {
        if (valid()) FindCloseChangeNotification(handle);
    }
    ChangeNotification(const ChangeNotification&) = delete;
    ChangeNotification& operator=(const ChangeNotification&) = delete;
    bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

}  // namespace

HANDLE VelomarAPO::watchProfileFolder() {
    const HANDLE change = FindFirstChangeNotificationW(watchedFolder.data(), TRUE, changeFilter);
    return change == INVALID_HANDLE_VALUE ? nullptr : change;
}

DWORD WINAPI VelomarAPO::ProfileWatcher(LPVOID parameter) {
    try {
        static_cast<VelomarAPO*>(parameter)->watchProfile();
    } catch (...) {
        // Live reload ends; the stream goes on with the set-up it has.
    }
    return 0;
}

void VelomarAPO::watchProfile() {
    const HANDLE stop = stopEvent;
    const auto reload = [this] {
        std::lock_guard<std::mutex> guard(processingLock);
        loadProfile();
    };
    // Waits out the retry interval; false when the watcher is to end (stopped, or the stop event
    // cannot be waited on, so that nothing could end the watcher later).
    const auto pauseBeforeRetry = [stop] {
        return WaitForSingleObject(stop, retryIntervalMs) == WAIT_TIMEOUT;
    };

    // The lock read the profile after making its watch; without one, whatever watch is made
    // later comes after the read and must read again.
    HANDLE fromLock = std::exchange(changeNotification, nullptr);
    bool watchedBefore = fromLock != nullptr;
    for (;;) {
        ChangeNotification change(fromLock != nullptr ? fromLock : watchProfileFolder());
        fromLock = nullptr;
        if (!change.valid()) {
            watchedBefore = false;
            if (!pauseBeforeRetry()) return;
            continue;
        }
        // The profile may have appeared or changed while nothing watched.
        if (!watchedBefore) reload();
        watchedBefore = true;

        for (;;) {
            const HANDLE handles[2] = {stop, change.handle};
            const DWORD signalled = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (signalled == WAIT_OBJECT_0) return;
            if (signalled != WAIT_OBJECT_0 + 1 || !FindNextChangeNotification(change.handle)) break;
            WaitForSingleObject(change.handle, reloadPauseMs);
            reload();
            if (!FindNextChangeNotification(change.handle)) break;
        }
        // The watch is lost: set it up again after a pause, and read what may have changed.
        watchedBefore = false;
        if (!pauseBeforeRetry()) return;
    }
}
