#include "platform/posix/folder_watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/change_notification.h"

namespace {

// Closing an inotify descriptor waits for the kernel's grace period, often 5 to 25 ms, where
// FindCloseChangeNotification returns at once on Windows; callers such as an unlock on the audio
// engine's control thread rely on that. The descriptors are closed on a thread of their own that
// ends once none is left, and that the library's unloading waits for.
class DescriptorCloser {
  public:
    ~DescriptorCloser() {
        std::thread last;
        {
            std::lock_guard guard(lock);
            last = std::move(closer);
        }
        if (last.joinable()) last.join();
    }
    void close(int descriptor) {
        try {
            std::lock_guard guard(lock);
            waiting.push_back(descriptor);
            if (!running) {
                // The thread before has said it is done and holds nothing any more.
                if (closer.joinable()) closer.join();
                closer = std::thread(&DescriptorCloser::run, this);
                running = true;
            }
        } catch (const std::exception&) {
            // No memory or no thread: closed here after all, and nothing of it left waiting.
            std::lock_guard guard(lock);
            std::erase(waiting, descriptor);
            ::close(descriptor);
        }
    }

  private:
    void run() {
        std::unique_lock guard(lock);
        while (!waiting.empty()) {
            const int descriptor = waiting.back();
            waiting.pop_back();
            guard.unlock();
            ::close(descriptor);
            guard.lock();
        }
        running = false;
    }
    std::mutex lock;
    std::vector<int> waiting;
    bool running = false;
    std::thread closer;
};

DescriptorCloser& descriptorCloser() {
    static DescriptorCloser closer;
    return closer;
}

constexpr std::uint32_t nameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

std::uint32_t inotifyMaskFor(DWORD filter, bool subtree) {
    std::uint32_t mask = 0;
    if ((filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME)) != 0)
        mask |= nameEvents;
    // A new last-write time set without writing (touch) arrives as IN_ATTRIB, which a chmod
    // raises too: a spurious change is harmless to a watcher, a missed one is not.
    if ((filter & FILE_NOTIFY_CHANGE_LAST_WRITE) != 0)
        mask |= IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
    if ((filter & FILE_NOTIFY_CHANGE_SIZE) != 0) mask |= IN_MODIFY;
    if ((filter & FILE_NOTIFY_CHANGE_ATTRIBUTES) != 0) mask |= IN_ATTRIB;
    // Following the subtree needs to see folders come and go whatever the filter.
    if (subtree) mask |= IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;
    return mask;
}

// The FILE_NOTIFY_CHANGE_* bits an inotify event stands for.
DWORD changeKindsOf(std::uint32_t mask) {
    DWORD kinds = 0;
    if ((mask & nameEvents) != 0)
        kinds |=
            (mask & IN_ISDIR) != 0 ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
    if ((mask & IN_MODIFY) != 0) kinds |= FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
    if ((mask & IN_CLOSE_WRITE) != 0) kinds |= FILE_NOTIFY_CHANGE_LAST_WRITE;
    if ((mask & IN_ATTRIB) != 0)
        kinds |= FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE;
    return kinds;
}

DWORD win32ErrorOfMissing(const std::string& folder) {
    // Windows tells a missing last component (file not found) from a missing parent (path not
    // found).
    const std::string::size_type slash = folder.find_last_of('/');
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
    struct stat parent {};
    const std::string parentFolder = slash == 0 ? "/" : folder.substr(0, slash);
    return ::stat(parentFolder.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)
               ? ERROR_FILE_NOT_FOUND
               : ERROR_PATH_NOT_FOUND;
}

DWORD win32ErrorOf(int error, const std::string& folder) {
    switch (error) {
        case ENOENT:
            return win32ErrorOfMissing(folder);
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        default:
            return ERROR_NOT_ENOUGH_MEMORY;
    }
}

bool isFolder(const std::string& parent, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat status {};
    const std::string path = parent + "/" + entry.d_name;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string withoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

FolderWatch::FolderWatch(bool watchSubtree, DWORD notifyFilter, std::function<void()> changed,
                         std::function<void()> gone)
    : subtree(watchSubtree),
      filter(notifyFilter),
      eventMask(inotifyMaskFor(notifyFilter, watchSubtree)),
      onChange(std::move(changed)),
      onLost(std::move(gone)) {}

std::unique_ptr<FolderWatch> FolderWatch::start(const std::string& folder, bool watchSubtree,
                                                DWORD filter, std::function<void()> onChange,
                                                std::function<void()> onLost, DWORD& error) {
    const std::string root = withoutTrailingSlashes(folder);
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) {
        error = win32ErrorOf(errno, root);
        return nullptr;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = ERROR_DIRECTORY;
        return nullptr;
    }
    std::unique_ptr<FolderWatch> watch;
    try {
        watch.reset(new FolderWatch(watchSubtree, filter, std::move(onChange), std::move(onLost)));
        watch->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (watch->inotifyFd < 0 || watch->wakeFd < 0) {
            error = win32ErrorOf(errno, root);
            return nullptr;
        }
        // The watched folder may itself be a link to a folder; links below it are not followed.
        const int wd = inotify_add_watch(watch->inotifyFd, root.c_str(),
                                         watch->eventMask | IN_DELETE_SELF | IN_ONLYDIR);
        if (wd < 0) {
            error = win32ErrorOf(errno, root);
            return nullptr;
        }
        watch->rootWd = wd;
        watch->folders.emplace(wd, root);
        if (watchSubtree) {
            DIR* listing = ::opendir(root.c_str());
            if (listing != nullptr) {
                while (const dirent* entry = ::readdir(listing)) {
                    const std::string name = entry->d_name;
                    if (name == "." || name == ".." || !isFolder(root, *entry)) continue;
                    watch->watchFolderTree(root + "/" + name, IN_DONT_FOLLOW);
                }
                ::closedir(listing);
            }
        }
        watch->reader = std::thread(&FolderWatch::run, watch.get());
    } catch (const std::exception&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return watch;
}

FolderWatch::~FolderWatch() {
    stop();
}

void FolderWatch::stop() {
    if (stopped) return;
    stopped = true;
    if (reader.joinable()) {
        const std::uint64_t one = 1;
        // A full counter still wakes the reader, so a failed write needs no retry.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
        reader.join();
    }
    if (inotifyFd >= 0) descriptorCloser().close(inotifyFd);
    if (wakeFd >= 0) ::close(wakeFd);
    inotifyFd = -1;
    wakeFd = -1;
}

void FolderWatch::run() {
    try {
        for (;;) {
            pollfd descriptors[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (descriptors[1].revents != 0) return;
            if ((descriptors[0].revents & POLLIN) != 0) {
                const bool changed = readChanges();
                if (lost) {
                    onLost();
                    return;
                }
                if (changed) onChange();
            } else if (descriptors[0].revents != 0) {
                return;
            }
        }
    } catch (const std::exception&) {
        // Without memory to follow the folders, report a change rather than lose one silently.
        onChange();
    }
}

bool FolderWatch::readChanges() {
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (;;) {
        const ssize_t got = ::read(inotifyFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return changed;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            changed =
                handleEvent(event->mask, event->wd, event->len > 0 ? event->name : "") || changed;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool FolderWatch::handleEvent(std::uint32_t mask, int wd, const char* name) {
    // Lost events may have matched: count the overflow as a change.
    if ((mask & IN_Q_OVERFLOW) != 0) return true;
    // The watched folder itself deleted (or its file system gone): as Windows completes the
    // folder's pending notification then, and refuses to watch it further. Its being moved or
    // renamed is reported to the folder above it, not here: the watch follows it silently.
    if (wd == rootWd && (mask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        lost = true;
        return false;
    }
    if ((mask & IN_IGNORED) != 0) {
        folders.erase(wd);
        return false;
    }
    const auto found = folders.find(wd);
    if (found == folders.end()) return false;
    bool changed = (changeKindsOf(mask) & filter) != 0;
    if (subtree && (mask & IN_ISDIR) != 0 && name[0] != 0) {
        const std::string child = found->second + "/" + name;
        if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0)
            changed = watchFolderTree(child, IN_DONT_FOLLOW) || changed;
        if ((mask & IN_MOVED_FROM) != 0) unwatchFolderTree(child);
    }
    return changed;
}

// Watches a folder that has just appeared and everything below it. What was made in it before
// the watch took hold produced no event, so it counts as a change when it matches the filter.
bool FolderWatch::watchFolderTree(const std::string& folder, std::uint32_t extraFlags) {
    const int wd =
        inotify_add_watch(inotifyFd, folder.c_str(), eventMask | IN_ONLYDIR | extraFlags);
    if (wd < 0) return false;
    folders[wd] = folder;
    bool found = false;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return false;
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (isFolder(folder, *entry)) {
            found = found || (filter & FILE_NOTIFY_CHANGE_DIR_NAME) != 0;
            subfolders.push_back(folder + "/" + name);
        } else {
            found = found || (filter & FILE_NOTIFY_CHANGE_FILE_NAME) != 0;
        }
    }
    ::closedir(listing);
    for (const std::string& subfolder : subfolders)
        found = watchFolderTree(subfolder, IN_DONT_FOLLOW) || found;
    return found;
}

// A folder moved out of the tree keeps its watches in inotify; drop them and their entries.
void FolderWatch::unwatchFolderTree(const std::string& folder) {
    const std::string below = folder + "/";
    for (auto entry = folders.begin(); entry != folders.end();) {
        if (entry->second == folder || entry->second.compare(0, below.size(), below) == 0) {
            inotify_rm_watch(inotifyFd, entry->first);
            entry = folders.erase(entry);
        } else {
            ++entry;
        }
    }
}
