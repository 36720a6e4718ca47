#pragma once
#include <string>

// The systemd user unit that runs Velomar's own PipeWire client, bound to the user's PipeWire:
// started with it, stopped with it, and never the cause of its stopping.

// ~/.config/systemd/user/velomar-pipewire.service (XDG_CONFIG_HOME when set).
std::string clientUnitFile();

// The unit's text: pipewire (the program, an absolute path) -c configuration, with LV2_PATH set
// to pluginFolder. Paths are quoted as systemd reads them, its specifiers and variables
// escaped; a path with a line break or other control character is refused (ToolFailure).
std::string clientUnitText(const std::string& pipewire, const std::string& configuration,
                           const std::string& pluginFolder);

// Whether the file at path is a unit this tool wrote (its first line).
bool isClientUnit(const std::string& path);

// The absolute path of the pipewire program on PATH, or /usr/bin/pipewire when none is found.
std::string pipewireProgram();

// systemctl --user for the unit, where systemd runs for the user.
class UserSystemd {
  public:
    // Asks the user's systemd to read its units again: false, with why (systemctl's own words,
    // "Failed to connect to bus: ..."), where no systemd runs for the user.
    static bool reload(std::string& why);
    // enable (started with PipeWire from now on) and restart (or start) the unit now.
    static bool enableAndRestart(std::string& why);
    // start, where it does not run yet.
    static bool enableAndStart(std::string& why);
    // disable --now: stopped, and no longer started with PipeWire.
    static bool disableAndStop(std::string& why);
    // "active", "inactive", "failed", ... as systemctl is-active says; empty where systemd does
    // not answer.
    static std::string state();
};
