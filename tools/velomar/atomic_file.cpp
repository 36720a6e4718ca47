/*
 * Writes the new content to a temporary file beside the target, or in a folder the caller names,
 * and renames it into place. A failure up to and including the rename removes the temporary file
 * and leaves the target untouched. System errors are turned into ToolFailure from a saved errno
 * value.
 */
#include "tools/velomar/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/velomar/tool_failure.h"

namespace {

// Readable by every account, as the audio service reads the profile under an account of its own.
constexpr mode_t profileMode = 0644;

ToolFailure failure(const std::string& path, const char* step, int error) {
    return badInput(path + ": " + step + ": " + std::strerror(error));
}

// write may take only part of the text, so the loop goes on from what was taken: if 4096 of 10000
// bytes went out, the next call offers 5904. An interrupted call is repeated.
void writeAll(int fd, const std::string& text, const std::string& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw failure(path, "cannot write", errno);
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void replaceFileAtomically(const std::string& path, const std::string& text, bool createFolders,
                           const std::string& temporaryFolder) {
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    if (createFolders) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) throw badInput(folder.string() + ": cannot create folder: " + error.message());
    }

    const std::filesystem::path temporaryIn =
        temporaryFolder.empty() ? folder : std::filesystem::path(temporaryFolder);
    std::string temporary =
        (temporaryIn / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        const int error = errno;
        throw failure(path, ("cannot create a temporary file in " + temporaryIn.string()).c_str(),
                      error);
    }
    bool stillOpen = true;
    try {
        writeAll(fd, text, path);
        // mkstemp creates the file for its owner alone, and the rename keeps the mode, so it is
        // widened here.
        if (::fchmod(fd, profileMode) != 0) throw failure(path, "cannot set permissions", errno);
        // Flushed before the rename, or a crash could leave the new name on incomplete data.
        if (::fsync(fd) != 0) throw failure(path, "cannot flush to disk", errno);
        // Cleared before close, because a descriptor must not be closed again after a failed
        // close: its number may already belong to another file.
        stillOpen = false;
        if (::close(fd) != 0) throw failure(path, "cannot write", errno);
    } catch (...) {
        if (stillOpen) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw failure(path, "cannot replace", error);
    }
    // The rename itself is durable only once the folder is flushed as well.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    // Failures here are ignored, as the file has already been replaced.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}
