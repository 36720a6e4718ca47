/*
 * Replaces files on POSIX systems by filling a temporary file and renaming it over the target. The
 * ReplacedFile constructor settles the real target, makes the temporary file and gives it its
 * mode; write appends to it; commit flushes and closes it, keeps a foreign target under a backup
 * name and renames. These steps share the descriptor and the temporary name, which the destructor
 * uses to clean up if the rename did not happen. Nothing can be written after commit, which gives
 * up the descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tools/common/tool_failure.h"
#include "tools/files/backup_name.h"
#include "tools/files/file_writer.h"

namespace {

// The longest file name most file systems take.
constexpr std::size_t longestName = NAME_MAX;

ToolFailure failure(const std::string& typed, const std::string& step, int error) {
    return badInput(typed + ": " + step + ": " + std::strerror(error));
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The regular file to write: typed itself, or what its symlink points at, so that the link
// stays. Anything else that exists there is refused.
std::string writtenPath(const std::string& typed) {
    struct stat status {};
    if (::lstat(typed.c_str(), &status) != 0) return typed;
    if (S_ISLNK(status.st_mode)) {
        if (::stat(typed.c_str(), &status) != 0) return typed;  // a dangling link: made anew
        // A rename onto the link's own path would replace the link, so the path becomes that of
        // the file behind it.
        if (S_ISREG(status.st_mode)) return std::filesystem::canonical(typed).string();
    }
    // For a link, status now describes what it points at, so a link to a folder is refused as
    // well.
    if (!S_ISREG(status.st_mode))
        throw badUsage(typed + ": exists and is not a regular file; name a file to write");
    return typed;
}

void flushFolder(const std::filesystem::path& folder) {
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Keeps path beside itself as NAME.bak (or NAME.bak.2 ... when that is taken): a second name
// for the same file, so that its bytes and mode stay exactly as they were.
std::string keepBeside(const std::string& path, const std::string& typed) {
    const std::filesystem::path file(path);
    const std::filesystem::path folder = folderOf(file);
    const std::string name =
        keepBesideAs(typed, file.filename().string(), longestName, [&](const std::string& backup) {
            const std::string made = (folder / backup).string();
            // link fails with EEXIST rather than overwrite, so a taken name is left alone and the
            // next is tried. The later rename replaces path's entry; the old file lives on under
            // the backup name.
            if (::link(path.c_str(), made.c_str()) == 0) return true;
            if (errno != EEXIST)
                throw failure(typed, "cannot keep the file there as " + made, errno);
            return false;
        });
    return (folder / name).string();
}

}  // namespace

ReplacedFile::ReplacedFile(const std::string& typed, const FileWrite& how)
    : typed(typed), how(how) {
    if (how.createFolders) {
        std::error_code error;
        std::filesystem::create_directories(folderOf(typed), error);
        if (error)
            throw badInput(folderOf(typed).string() + ": cannot create folder: " + error.message());
    }
    written.path = writtenPath(typed);
    const std::filesystem::path target(written.path);
    // rename cannot cross file systems, so a temporaryFolder given by the caller has to be on the
    // target's own.
    const std::filesystem::path folder =
        how.temporaryFolder.empty() ? folderOf(target) : std::filesystem::path(how.temporaryFolder);
    constexpr std::size_t uniquePart = 7;  // ".XXXXXX"
    // With a limit of 255 the target's name is cut to 247 bytes: the leading dot and the 7 of the
    // ending fill the rest.
    temporary = (folder / ("." + cutName(target.filename().string(), longestName - 1 - uniquePart) +
                           ".XXXXXX"))
                    .string();
    // mkstemp writes the name it chose over the X's, so temporary holds the real path from here
    // on.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        // Saved first, as the calls before the throw may change errno.
        const int error = errno;
        temporary.clear();
        throw failure(typed, "cannot create a temporary file in " + folder.string(), error);
    }
    fileDescriptor = fd;
    struct stat status {};
    mode_t mode = 0;
    if (::stat(written.path.c_str(), &status) == 0) {
        mode = status.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so the old mask is put back at once. It is applied
        // by hand because fchmod ignores it: 0666 under mask 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = static_cast<mode_t>(how.newFileMode) & ~mask;
    }
    if (::fchmod(fd, mode) != 0) throw failure(typed, "cannot set permissions", errno);
}

ReplacedFile::~ReplacedFile() {
    if (fileDescriptor >= 0) ::close(fileDescriptor);
    if (!committed && !temporary.empty()) ::unlink(temporary.c_str());
}

void ReplacedFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fileDescriptor, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw failure(typed, "cannot write", errno);
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

FileWritten ReplacedFile::commit() {
    // The bytes must be on disk before the rename, or a power cut could leave the target's name on
    // an incomplete file.
    if (::fsync(fileDescriptor) != 0) throw failure(typed, "cannot flush to disk", errno);
    // Given up before close, so that the destructor does not close the same number again, even
    // when close fails.
    const int fd = std::exchange(fileDescriptor, -1);
    if (::close(fd) != 0) throw failure(typed, "cannot write", errno);
    struct stat status {};
    if (how.isOurs && ::stat(written.path.c_str(), &status) == 0 && !how.isOurs(written.path))
        written.backup = keepBeside(written.path, typed);
    if (::rename(temporary.c_str(), written.path.c_str()) != 0)
        throw failure(typed, "cannot replace", errno);
    // The temporary name is gone after the rename, so the destructor must no longer unlink it.
    committed = true;
    // The rename itself lasts through a power cut only once the folder is flushed as well.
    flushFolder(folderOf(written.path));
    return written;
}

FileWritten writeFileWhole(const std::string& typed, std::string_view text, const FileWrite& how) {
    ReplacedFile file(typed, how);
    file.write(text);
    return file.commit();
}
