/*
 * Maps the effect's drive C profile path to a local file.
 */
#include "platform/posix/drive_c.h"
#include "profile/profile_reader.h"
#include "tools/files/installed_profile.h"

std::string installedProfileFile() {
    return mapDriveC(profilePath);
}
