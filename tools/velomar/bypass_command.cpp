/*
 * Switches bypass in two places: first in the exported PipeWire configuration, which lasts, then
 * on the running device, if there is one. The printed message depends on how the second step went,
 * but the exit status does not: once the file is written the command has succeeded, and a device
 * that refused gets the setting when its client next starts.
 */
#include "tools/velomar/bypass_command.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tools/common/tool_failure.h"
#include "tools/files/file_writer.h"
#include "tools/pipewire/export_configuration.h"
#include "tools/pipewire/pipewire_graph.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The running device set to on and read back: whether it now runs so, or why not; empty when
// no Velomar device runs.
std::optional<std::string> setRunningDevice(bool on) {
    std::optional<PipewireGraph> graph = PipewireGraph::read();
    std::optional<PipewireGraph::Node> node = graph ? graph->velomarNode() : std::nullopt;
    if (!node) return std::nullopt;
    std::string why;
    // The control runs opposite to the flag: bypass on sends 0.0, off sends 1.0. A device already
    // in the wanted state is sent nothing.
    if (node->bypassed != on &&
        !PipewireGraph::setControls(node->id, {{bypassControl, on ? 0.0 : 1.0}}, why))
        return why;
    // Read afresh, as the first graph is a snapshot and still shows the state before the change.
    graph = PipewireGraph::read();
    node = graph ? graph->velomarNode() : std::nullopt;
    if (node && node->bypassed == on) return std::string();
    return std::string("the running device did not take it");
}

}  // namespace

int bypassCommand(bool on) {
    const std::string configuration = exportedConfigurationFile();
    if (!isExportConfiguration(configuration))
        throw badInput(configuration +
                       ": no PipeWire export to bypass (velomar export pipewire adds the Velomar "
                       "device)");
    FileWrite how;
    how.isOurs = isExportConfiguration;
    // The file comes before the device: if writing throws, the running device has not been touched
    // and the two still agree.
    writeFileWhole(configuration, withBypass(fileText(configuration), on), how);
    const std::string device = std::string("the PipeWire device \"") + velomarDeviceName + "\"";
    const std::string state =
        on ? device + " passes the sound through unchanged, as late as it compensates it"
           : device + " compensates the sound again";
    // Three outcomes: no value means no device runs, an empty string means it took the setting,
    // and other text says why it did not.
    const std::optional<std::string> live = setRunningDevice(on);
    if (!live)
        std::printf(
            "bypass %s: %s once Velomar's PipeWire client starts (it does not run now); %s "
            "keeps it\n",
            on ? "on" : "off", state.c_str(), configuration.c_str());
    else if (live->empty())
        std::printf("bypass %s: %s now, crossfaded; %s keeps it\n", on ? "on" : "off",
                    state.c_str(), configuration.c_str());
    else
        std::printf(
            "bypass %s: %s keeps it, but not yet heard: %s; %s once Velomar's PipeWire "
            "client starts again\n",
            on ? "on" : "off", configuration.c_str(), live->c_str(), state.c_str());
    return 0;
}
