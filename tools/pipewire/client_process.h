#pragma once
#include <string>
#include <vector>

// Velomar's own PipeWire client as a process of its own, where no systemd runs for the user and
// it was started by hand.

// The command that starts it by hand, quoted for a shell:
// LV2_PATH='FOLDER' 'PIPEWIRE' -c 'CONFIGURATION'
std::string clientCommandLine(const std::string& pipewire, const std::string& configuration,
                              const std::string& pluginFolder);

// Whether process pid is a pipewire program started with -c configuration: Velomar's client and
// not the daemon or another program.
bool isVelomarClient(int pid, const std::string& configuration);

// The processes of this user that are Velomar's client started from configuration, whether or
// not they reach PipeWire (one whose plugin failed to load has no connection to show).
std::vector<int> velomarClients(const std::string& configuration);

// Ends the client process pid (SIGTERM) and waits a few seconds for it to go. False with why when
// it could not be ended.
bool stopClient(int pid, std::string& why);

// Starts pipewire -c configuration with LV2_PATH set to pluginFolder as a process of its own
// session, its output appended to log (or dropped when log is empty). Its id, or 0 with why.
int startClient(const std::string& pipewire, const std::string& configuration,
                const std::string& pluginFolder, const std::string& log, std::string& why);

// Where a client this tool starts writes its output: $XDG_RUNTIME_DIR/velomar-pipewire.log, or
// empty without a runtime folder.
std::string clientLogFile();
