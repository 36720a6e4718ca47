#pragma once
// Live reload of the listener profile: a thread of its own that follows the profile's folder
// ("C://ProgramData//Velomar Workspace//" and its subfolders) and loads the profile again after
// changes there.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/folder_identity.h"
#include "platform/win32.h"

// The one owner of the watcher thread, its stop event and the folder's change notification.
//
// After a change, the watcher waits until the folder has been quiet for 10 ms (a save arrives as
// several changes; a burst that never ends is taken after 250 ms), then loads the profile under
// the processing lock, unless the profile's bytes are those of the last load it applied: a change
// that leaves the profile as it was (another file, a rewrite of the same text) restarts nothing.
// A watch whose folder goes (deleted, moved aside, replaced by another folder or a link) is
// noticed within about a second, without spinning, and set up again, and the profile is read
// afresh.
class ProfileWatch {
  public:
    // load reads the profile and sets up what it drives: true when it did, false with nothing
    // changed when the profile cannot be used. The watcher calls it with processingLock held.
    ProfileWatch(std::mutex& processingLock, std::function<bool()> load);
    // Stops the watcher first.
    ~ProfileWatch();
    ProfileWatch(const ProfileWatch&) = delete;
    ProfileWatch& operator=(const ProfileWatch&) = delete;

    // Makes the stop event and the change notification, then calls firstLoad on this thread
    // without the lock (the watch comes first, so that no change after the read goes unnoticed),
    // then starts the watcher thread; returns what firstLoad returned. firstLoad is true when it
    // set things up from the profile. Without a stop event or a thread no watcher runs (nothing
    // could stop it, or nothing runs it), firstLoad still runs, and every handle is closed again.
    // A watcher already running is stopped first.
    bool start(const std::function<bool()>& firstLoad);
    // Signals the stop event, waits for the watcher to end (after a reload in progress) and
    // closes every handle. Does nothing when no watcher runs.
    void stop();

    // The running watcher's thread and stop event, or null.
    HANDLE watcherThread() const { return thread; }
    HANDLE stopEvent() const { return stopSignal; }

    // The thread routine; parameter is the ProfileWatch. Exit code 0.
    static DWORD WINAPI ProfileWatcher(LPVOID parameter);

  private:
    // A change notification handle and its closing.
    class ChangeNotification {
      public:
        ChangeNotification() = default;
        ~ChangeNotification() { reset(); }
        ChangeNotification(const ChangeNotification&) = delete;
        ChangeNotification& operator=(const ChangeNotification&) = delete;
        void reset(HANDLE replacement = nullptr);
        bool valid() const { return handle != nullptr; }
        HANDLE get() const { return handle; }

      private:
        HANDLE handle = nullptr;
    };

    enum class Quiet { quiet, watchLost, stopped };

    void watch();
    void setUpWatch();
    bool followChanges();
    Quiet waitForQuiet();
    bool stillTheWatchedFolder() const;
    void reloadIfChanged();

    std::mutex& processingLock;
    const std::function<bool()> load;
    HANDLE thread = nullptr;
    HANDLE stopSignal = nullptr;
    // Used by the watcher thread only while it runs, closed by stop once it has ended.
    ChangeNotification change;
    std::optional<FolderIdentity> watchedFolder;
    // The profile's bytes when the last load applied them; none when unknown (the file changed
    // while it was read, or no load has applied a profile yet).
    std::optional<std::string> appliedBytes;
};
