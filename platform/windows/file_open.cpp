#include "platform/file_open.h"

#include <share.h>

std::FILE* openSharedRead(const std::string& path) {
    // Deny-none sharing lets the program that writes the profile replace it while we read.
    return _fsopen(path.c_str(), "rb", _SH_DENYNO);
}
