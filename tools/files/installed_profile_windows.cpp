#include "profile/profile_place.h"
#include "tools/files/installed_profile.h"
#include "tools/windows/wide_string.h"

// On Windows the effect's own path is the file: drive C is drive C.
std::string installedProfileFile() {
    return personsPath(profilePath);
}
