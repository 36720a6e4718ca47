#pragma once
#include <string>

#include "platform/posix/types.h"

// The folder that stands for drive C: $VELOMAR_DRIVE_C when set and not empty, else
// ${XDG_DATA_HOME:-~/.local/share}/velomar/drive_c. Read from the environment on every call.
std::string driveCFolder();

// The Linux path of a Windows path on drive C ("C:" or "c:", then the rest with '/' and '\' as
// separators, runs of separators counting as one, "." and ".." resolved as Windows resolves them,
// never above the drive). Any other path is returned unchanged. UTF-8 in and out.
std::string mapDriveC(const std::string& path);

// The same for a null-terminated UTF-16 path, as the Win32 wide functions take it; the result
// is UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string mapDriveC(const WCHAR* path);
std::string mapDriveC(const std::u16string& path);
