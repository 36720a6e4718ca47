#pragma once
#include <string>

#include "tools/files/profile_reading.h"

// What became of a profile handed to the PipeWire export.
struct ExportFollowing {
    bool exported = false;  // the export's configuration holds the profile's values now
    bool live = false;      // the running Velomar device plays with them (checked after setting)
    std::string sentence;   // what now uses the profile, in a person's words
};

// Puts profile's values into the running Velomar device (its Props, no restart, the plugin
// moving to them without a gap) and, when persist is set, into the export's configuration at
// its default place, keeping the device it goes to. Nothing is exported where there was no
// export. Throws ToolFailure when the configuration cannot be written.
ExportFollowing followProfile(const ProfileReading& profile, bool persist = true);

// The same for the installed profile as the effect reads it now, after it was written.
ExportFollowing followInstalledProfile();
