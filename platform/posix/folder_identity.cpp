/*
 * Identifies a folder by its device and inode numbers, so different paths or links to the same
 * folder give equal identities.
 */
#include "platform/folder_identity.h"

#include <sys/stat.h>

#include "platform/posix/drive_c.h"

bool identifyFolder(const std::string& path, FolderIdentity& identity) {
    struct stat status {};
    if (::stat(mapDriveC(path).c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.index = static_cast<std::uint64_t>(status.st_ino);
    return true;
}
