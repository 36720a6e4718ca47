#pragma once
#include <string>

#include "tools/files/profile_reading.h"

struct PipewireExportOptions {
    std::string profile;  // empty: the installed profile
    std::string output;   // empty: the user's PipeWire configuration folder
};

// The PipeWire configuration that runs the LV2 plugin with the values of profile, as a virtual
// output device "Velomar hearing compensation" in front of the default one. A profile of no form
// (none installed) gives the no-loss set-up the effect uses then.
std::string pipewireConfiguration(const ProfileReading& profile);

// velomar export pipewire: writes that configuration and puts the plugin where PipeWire finds
// it (~/.lv2/velomar.lv2). Returns the exit status; failures throw ToolFailure.
int exportPipewireCommand(const PipewireExportOptions& options);
