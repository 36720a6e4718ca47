#pragma once
#include <string>

struct PipewireExportOptions {
    std::string profile;  // empty: the installed profile
    std::string output;   // empty: the user's PipeWire configuration folder
    std::string device;   // the sink to play to, by name or description; empty: the default one
    bool remove = false;  // undo an export instead
};

// velomar export pipewire: writes the configuration that runs the LV2 plugin as the device
// "Velomar hearing compensation", puts the plugin where PipeWire finds it (~/.lv2/velomar.lv2)
// and gives a running Velomar device the profile's values at once. With remove: the
// configuration, the bundle and the running device go. Returns the exit status; failures throw
// ToolFailure.
int exportPipewireCommand(const PipewireExportOptions& options);
