#include "platform/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/drive_c.h"
#include "platform/posix/fault_injection.h"

namespace {

// Only a regular file reads like a Windows file: a folder would open and then fail every read,
// and a pipe or device could block the reader or never end. The descriptor stays non-blocking
// for good: a file that looks regular can still have reads that wait for data (a link to a
// kernel log, a file of a stalled network or user-space file system), and the profile is read
// under the processing lock, where a wait holds up the stream.
int openRegularFile(const std::string& path, off_t& size) {
    const int descriptor = open(mapDriveC(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return -1;
    }
    size = status.st_size;
    return blockingReadInstead(descriptor);
}

}  // namespace

std::FILE* openSharedRead(const std::string& path) {
    off_t size = 0;
    const int descriptor = openRegularFile(path, size);
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) close(descriptor);
    return file;
}

bool readSharedFile(const std::string& path, std::size_t maxBytes, std::string& contents) {
    contents.clear();
    off_t size = 0;
    const int descriptor = openRegularFile(path, size);
    if (descriptor < 0) return false;
    const std::size_t wanted =
        static_cast<std::uintmax_t>(size) < maxBytes ? static_cast<std::size_t>(size) : maxBytes;
    try {
        contents.resize(wanted);
    } catch (...) {
        close(descriptor);
        throw;
    }
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = read(descriptor, contents.data() + got, wanted - got);
        if (n < 0 && errno == EINTR) continue;
        // The end, a read that would wait (EAGAIN) or an error: what came so far is the file.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(descriptor);
    contents.resize(got);
    return true;
}
