#pragma once
#include <string>

#include "tools/files/profile_reading.h"

// After the installed profile was saved: hands it on to what plays sound with it beyond the
// effect's own watch of the file (on Linux the PipeWire export and its running device) and says
// in one sentence what now uses it. Throws ToolFailure when the export cannot be rewritten.
std::string handOnSavedProfile();

// While a profile is tried, or when the saved one was put back after trying: hands reading on
// for now only (on Linux the running device's values; the export's configuration keeps the
// saved profile) and says in one sentence what plays with it.
std::string handOnProfileForNow(const ProfileReading& reading);
