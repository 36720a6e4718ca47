#include "tools/audio/private_drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/file_open.h"
#include "tools/common/tool_failure.h"
#include "tools/files/installed_profile.h"

namespace {

constexpr char driveVariable[] = "VELOMAR_DRIVE_C";
constexpr char drivePrefix[] = "velomar-drive-";
// Held locked by the render that owns the drive for as long as it runs; the kernel lets go of
// the lock when that process ends, however it ends.
constexpr char ownerLock[] = ".owner";
// The effect reads three lines of at most 64 KiB from the profile: the copy holds more than
// that, and never the whole of a file of any size.
constexpr std::size_t profileBytesCopied = std::size_t{1} << 20;

std::filesystem::path temporaryBase() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    return base;
}

// Removes the drives that renders of this account left behind when they were killed: a drive
// whose owner lock can be taken has no live owner. A drive without its lock yet is being made.
void removeStaleDrives(const std::filesystem::path& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(drivePrefix, 0) != 0) continue;
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::getuid())
            continue;
        const int lock =
            ::open((entry.path() / ownerLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0) continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
        ::close(lock);
    }
}

void copyProfile(const std::string& profileFile, const std::filesystem::path& copy) {
    std::string contents;
    bool read = false;
    try {
        read = readSharedFile(profileFile, profileBytesCopied, contents);
    } catch (const std::bad_alloc&) {
        read = false;
    }
    if (!read) throw badInput(profileFile + ": cannot read the profile");
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, contents.data(), contents.size()) ==
                                        static_cast<ssize_t>(contents.size());
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!written)
        throw badInput(profileFile +
                       ": cannot copy the profile to a temporary drive: " + std::strerror(error));
}

}  // namespace

PrivateDrive::PrivateDrive(const std::string& profileFile) {
    const std::filesystem::path base = temporaryBase();
    removeStaleDrives(base);
    std::string pattern = (base / (std::string(drivePrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw badInput(pattern + ": cannot create a temporary drive");
    folder = pattern;
    const std::filesystem::path drive = folder;
    try {
        lock = ::open((drive / ownerLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            throw badInput(folder + ": cannot create a temporary drive: " + std::strerror(errno));
        const std::filesystem::path profileFolder = drive / profileFolderOnDrive;
        std::error_code error;
        std::filesystem::create_directories(profileFolder, error);
        if (error)
            throw badInput(profileFile +
                           ": cannot copy the profile to a temporary drive: " + error.message());
        copyProfile(profileFile, profileFolder / profileFileName);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(drive, ignored);
        if (lock >= 0) ::close(lock);
        throw;
    }
    if (const char* earlier = std::getenv(driveVariable); earlier != nullptr) {
        hadEarlierDrive = true;
        earlierDrive = earlier;
    }
    ::setenv(driveVariable, folder.c_str(), 1);
}

PrivateDrive::~PrivateDrive() {
    if (hadEarlierDrive)
        ::setenv(driveVariable, earlierDrive.c_str(), 1);
    else
        ::unsetenv(driveVariable);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ::close(lock);
}
