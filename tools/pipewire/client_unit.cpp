#include "tools/pipewire/client_unit.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/common/tool_failure.h"
#include "tools/pipewire/export_configuration.h"
#include "tools/pipewire/run_program.h"

namespace {

constexpr char unitFirstLine[] =
    "# Velomar's own PipeWire client, written by velomar export pipewire";

// A value as systemd reads it in a unit: in double quotes with C escapes, its % specifiers
// doubled, and in a command line its $ variables too, so that no path adds a setting or a word.
std::string unitQuoted(const std::string& text, bool commandLine) {
    std::string out = "\"";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw badInput(text +
                           ": a path with a line break or control character cannot go "
                           "into a systemd unit");
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        if (c == '$' && commandLine) out += '$';
        out += c;
    }
    return out + "\"";
}

bool systemctl(std::initializer_list<std::string> words, std::string& why) {
    std::vector<std::string> argv = {"systemctl", "--user"};
    argv.insert(argv.end(), words.begin(), words.end());
    const ProgramRun ran = runProgram(argv, true, 30);
    if (ran.ok) return true;
    why = !ran.started                ? "systemctl is not installed"
          : lastLine(ran.out).empty() ? "systemctl --user failed"
                                      : lastLine(ran.out);
    return false;
}

}  // namespace

std::string clientUnitFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = config && *config ? config : homeFolder() + "/.config";
    return base + "/systemd/user/" + clientUnitName;
}

std::string clientUnitText(const std::string& pipewire, const std::string& configuration,
                           const std::string& pluginFolder) {
    std::ostringstream text;
    text << unitFirstLine << ";\n"
         << "# velomar export pipewire --remove stops and removes it.\n"
         << "[Unit]\n"
         << "Description=Velomar hearing compensation (its own PipeWire client)\n"
         // Started after PipeWire and stopped with it; it failing leaves PipeWire alone.
         << "After=pipewire.service pipewire-session-manager.service\n"
         << "BindsTo=pipewire.service\n"
         << "\n"
         << "[Service]\n"
         << "Type=simple\n"
         // Only Velomar's own bundle is seen: no other copy of the plugin can be taken for it.
         << "Environment=" << unitQuoted("LV2_PATH=" + pluginFolder, false) << "\n"
         << "ExecStart=" << unitQuoted(pipewire, true) << " -c " << unitQuoted(configuration, true)
         << "\n"
         << "Restart=on-failure\n"
         << "Slice=session.slice\n"
         << "\n"
         << "[Install]\n"
         << "WantedBy=pipewire.service\n";
    return text.str();
}

bool isClientUnit(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string first;
    return std::getline(in, first) && first.rfind(unitFirstLine, 0) == 0;
}

std::string pipewireProgram() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + "/pipewire";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "/usr/bin/pipewire";
}

bool UserSystemd::reload(std::string& why) {
    return systemctl({"daemon-reload"}, why);
}

bool UserSystemd::enableAndRestart(std::string& why) {
    return systemctl({"enable", clientUnitName}, why) &&
           systemctl({"restart", clientUnitName}, why);
}

bool UserSystemd::enableAndStart(std::string& why) {
    return systemctl({"enable", clientUnitName}, why) && systemctl({"start", clientUnitName}, why);
}

bool UserSystemd::disableAndStop(std::string& why) {
    return systemctl({"disable", "--now", clientUnitName}, why);
}

std::string UserSystemd::state() {
    const ProgramRun ran = runProgram({"systemctl", "--user", "is-active", clientUnitName});
    // is-active exits non-zero for every state but active; where systemd does not answer it
    // says nothing on standard output.
    return ran.started ? lastLine(ran.out) : std::string();
}
