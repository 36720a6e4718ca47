#include "profile/profile_reader.h"
#include "tools/files/installed_profile.h"

// On Windows the effect's own path is the file: drive C is drive C.
std::string installedProfileFile() {
    std::string path;
    for (std::size_t i = 0; profilePath[i] != '\0'; ++i) {
        // "C://ProgramData//..." as a person writes it: one backslash per separator.
        const bool separator = profilePath[i] == '/' || profilePath[i] == '\\';
        if (separator && !path.empty() && path.back() == '\\') continue;
        path += separator ? '\\' : profilePath[i];
    }
    return path;
}
