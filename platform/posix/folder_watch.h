#pragma once
// Watches a folder (and, when asked, every folder below it, including folders made later) with
// inotify on a reader thread of its own, and calls back for each batch of changes that matches
// a FILE_NOTIFY_CHANGE_* filter. The watch follows the folder itself, not its name: moved, it is
// still watched; deleted (or its file system unmounted), the watch ends and says so once.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/posix/types.h"

class FolderWatch {
  public:
    // Starts watching the Linux folder; null with a Win32 error code in `error` when it cannot.
    // onLost is called when the watched folder itself goes; nothing is reported after it.
    static std::unique_ptr<FolderWatch> start(const std::string& folder, bool watchSubtree,
                                              DWORD filter, std::function<void()> onChange,
                                              std::function<void()> onLost, DWORD& error);
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch();

    // Ends the reader thread and closes its descriptors; no callback runs once this returns.
    void stop();

  private:
    FolderWatch(bool watchSubtree, DWORD filter, std::function<void()> onChange,
                std::function<void()> onLost);

    void run();
    bool readChanges();
    bool handleEvent(std::uint32_t mask, int wd, const char* name);
    bool watchFolderTree(const std::string& folder, std::uint32_t extraFlags);
    void unwatchFolderTree(const std::string& folder);

    const bool subtree;
    const DWORD filter;
    const std::uint32_t eventMask;
    const std::function<void()> onChange;
    const std::function<void()> onLost;
    int inotifyFd = -1;
    int rootWd = -1;
    bool lost = false;
    int wakeFd = -1;
    bool stopped = false;
    // Watched folder of each watch descriptor; touched by the reader thread only once it runs.
    std::unordered_map<int, std::string> folders;
    std::thread reader;
};
