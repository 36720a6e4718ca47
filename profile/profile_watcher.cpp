#include "profile/profile_watcher.h"

#include <chrono>
#include <new>
#include <utility>

#include "platform/file_open.h"
#include "platform/wide_text.h"
#include "profile/profile_reader.h"

namespace {

constexpr const char* folderPath = profileFolderPath;
constexpr auto wideFolderPath = wideText(profileFolderPath);
constexpr DWORD changeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
// A save arrives as several changes; the folder quiet for this long ends them.
constexpr DWORD quietPauseMs = 10;
// Changes that never pause (a log written to the folder all the time) are taken after this, so
// that a new profile among them still takes effect.
constexpr auto longestBurst = std::chrono::milliseconds(250);
// How often the watcher makes sure its folder is still the one at the path (a folder moved aside
// takes its watch along, and Windows reports nothing of that), and looks for a missing one.
constexpr DWORD folderCheckMs = 1000;
// Between losing a watch and setting it up again: the folder is often being replaced right then.
constexpr DWORD setUpAgainPauseMs = 100;

// The profile as a load would read it, or none when it cannot be opened.
std::optional<std::string> profileBytes() {
    try {
        std::string bytes;
        if (!readSharedFile(profilePath, maxProfileBytes, bytes)) return std::nullopt;
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

void ProfileWatch::ChangeNotification::reset(HANDLE replacement) {
    if (handle != nullptr) FindCloseChangeNotification(handle);
    handle = replacement == INVALID_HANDLE_VALUE ? nullptr : replacement;
}

ProfileWatch::ProfileWatch(std::mutex& lock, std::function<bool()> loadProfile)
    : processingLock(lock), load(std::move(loadProfile)) {}

ProfileWatch::~ProfileWatch() {
    stop();
}

bool ProfileWatch::start(const std::function<bool()>& firstLoad) {
    stop();
    // No watcher without a way to stop it: then neither the watch nor the bytes are needed.
    stopSignal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopSignal == nullptr) return firstLoad();
    setUpWatch();
    const std::optional<std::string> before = profileBytes();
    const bool loaded = firstLoad();
    if (loaded) {
        const std::optional<std::string> after = profileBytes();
        if (before == after) appliedBytes = after;
    }
    thread = CreateThread(nullptr, 0, ProfileWatcher, this, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(stopSignal);
        stopSignal = nullptr;
        change.reset();
        appliedBytes.reset();
    }
    return loaded;
}

void ProfileWatch::stop() {
    if (stopSignal != nullptr) SetEvent(stopSignal);
    if (thread != nullptr) {
        // The watcher uses this object and what load reaches: its handles close, and the object
        // may go, only once it has ended. A wait that fails is tried again; the stop event is
        // set, so it ends soon.
        while (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) Sleep(1);
        CloseHandle(thread);
        thread = nullptr;
    }
    if (stopSignal != nullptr) {
        CloseHandle(stopSignal);
        stopSignal = nullptr;
    }
    change.reset();
    watchedFolder.reset();
    appliedBytes.reset();
}

DWORD WINAPI ProfileWatch::ProfileWatcher(LPVOID parameter) {
    try {
        static_cast<ProfileWatch*>(parameter)->watch();
    } catch (...) {
        // Live reload ends; the stream goes on with the set-up it has.
    }
    return 0;
}

void ProfileWatch::watch() {
    // Waits out a pause; false when the watcher is to end (stopped, or the stop event cannot be
    // waited on, so that nothing could end the watcher later).
    const auto pause = [this](DWORD ms) {
        return WaitForSingleObject(stopSignal, ms) == WAIT_TIMEOUT;
    };
    // The first load read the profile after its watch was made; a watch made here comes after
    // whatever was read before, so the profile is read again.
    bool readSinceWatched = change.valid();
    for (;;) {
        if (!change.valid()) {
            setUpWatch();
            readSinceWatched = false;
        }
        if (!change.valid()) {
            if (!pause(folderCheckMs)) return;
            continue;
        }
        if (!readSinceWatched) reloadIfChanged();
        readSinceWatched = true;
        if (!followChanges()) return;
        change.reset();
        if (!pause(setUpAgainPauseMs)) return;
    }
}

void ProfileWatch::setUpWatch() {
    // The folder's identity first: should the folder be replaced before the watch takes hold,
    // the watch is on the newer one and the next check sets it up again.
    FolderIdentity identity;
    watchedFolder.reset();
    if (identifyFolder(folderPath, identity)) watchedFolder = identity;
    change.reset(FindFirstChangeNotificationW(wideFolderPath.data(), TRUE, changeFilter));
}

// Reloads after each burst of changes. False when the stop event ends the watcher; true when the
// watch is lost: its folder deleted, no longer the one at the path, or a call on it failing.
bool ProfileWatch::followChanges() {
    for (;;) {
        const HANDLE handles[2] = {stopSignal, change.get()};
        const DWORD signalled = WaitForMultipleObjects(2, handles, FALSE, folderCheckMs);
        if (signalled == WAIT_OBJECT_0) return false;
        if (signalled == WAIT_TIMEOUT) {
            if (!stillTheWatchedFolder()) return true;
            continue;
        }
        if (signalled != WAIT_OBJECT_0 + 1) return true;
        const Quiet quiet = waitForQuiet();
        if (quiet == Quiet::stopped) return false;
        reloadIfChanged();
        // The pause's last request is still pending, or already completed by a change made since
        // it was read: either way the next wait sees that change. Re-arming again here would
        // throw such a completion away (wine does), and the change with it.
        if (quiet == Quiet::watchLost) return true;
    }
}

// Re-arms the notification until the folder has been quiet for the pause, or the burst has gone
// on too long. watchLost when re-arming fails (a folder deleted fails it); stopped as soon as the
// stop event is set, however busy the folder, so that an unlock never waits for a burst to end.
ProfileWatch::Quiet ProfileWatch::waitForQuiet() {
    const auto burstStart = std::chrono::steady_clock::now();
    for (;;) {
        if (!FindNextChangeNotification(change.get())) return Quiet::watchLost;
        const HANDLE handles[2] = {stopSignal, change.get()};
        const DWORD signalled = WaitForMultipleObjects(2, handles, FALSE, quietPauseMs);
        if (signalled == WAIT_OBJECT_0) return Quiet::stopped;
        // A wait that fails ends the pause as quiet does: the reload still follows.
        if (signalled != WAIT_OBJECT_0 + 1) return Quiet::quiet;
        if (std::chrono::steady_clock::now() - burstStart >= longestBurst) return Quiet::quiet;
    }
}

bool ProfileWatch::stillTheWatchedFolder() const {
    FolderIdentity now;
    return watchedFolder.has_value() && identifyFolder(folderPath, now) && now == *watchedFolder;
}

void ProfileWatch::reloadIfChanged() {
    const std::optional<std::string> before = profileBytes();
    if (before.has_value() && before == appliedBytes) return;
    bool loaded = false;
    {
        std::lock_guard<std::mutex> guard(processingLock);
        loaded = load();
    }
    // A load that fails changes nothing: the set-up is still that of the bytes applied before.
    if (!loaded) return;
    // Bytes that stayed the same across the load are the ones it read; otherwise the file was
    // being rewritten, and the next change notification brings the next load.
    const std::optional<std::string> after = profileBytes();
    appliedBytes = before == after ? after : std::nullopt;
}
