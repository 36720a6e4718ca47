#pragma once
#include <string>

#include "profile/profile_place.h"

// The installed listener profile as a file of this platform, through the drive C mapping the
// effect uses.
std::string installedProfileFile();
