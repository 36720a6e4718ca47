#pragma once
#include <string>

struct PipewireExportOptions {
    std::string profile;  // empty: the installed profile
    std::string output;   // empty: the user's PipeWire configuration folder
    std::string device;   // the sink to play to, by name or description; empty: the default one
    bool remove = false;  // undo an export instead
};

// velomar export pipewire: writes the configuration of Velomar's own PipeWire client, which runs
// the LV2 plugin as the device "Velomar hearing compensation", copies the plugin into Velomar's
// own plugin folder, writes the systemd user unit that runs the client with PipeWire and starts
// it where systemd runs for the user (else says how to start it by hand); a running client gets
// the profile's values at once, and is started anew only for a new device or plugin. An earlier
// export loaded into the daemon is removed. With remove: the client, its unit, configuration and
// bundle go. Returns the exit status; failures throw ToolFailure.
int exportPipewireCommand(const PipewireExportOptions& options);
