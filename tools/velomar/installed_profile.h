#pragma once
#include <string>

// The installed listener profile as a file of this platform, through the drive C mapping the
// effect uses.
std::string installedProfileFile();

// Where the profile lies on a drive C folder.
inline constexpr char profileFolderOnDrive[] = "ProgramData/Velomar Workspace";
inline constexpr char profileFileName[] = "configuration.txt";
