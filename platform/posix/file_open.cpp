#include "platform/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/drive_c.h"

std::FILE* openSharedRead(const std::string& path) {
    // Only a regular file reads like a Windows file: a folder would open and then fail every read,
    // and a pipe or device could block the reader or never end. Non-blocking open keeps a pipe
    // from stalling here before we can look at what was opened.
    const int descriptor = open(mapDriveC(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) close(descriptor);
    return file;
}
