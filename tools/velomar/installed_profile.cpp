/*
 * Turns profilePath into a local path by way of mapDriveC.
 */
#include "tools/velomar/installed_profile.h"

#include "platform/posix/drive_c.h"
#include "profile/profile_reader.h"

std::string installedProfileFile() {
    return mapDriveC(profilePath);
}
