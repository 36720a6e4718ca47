/*
 * Sets three holders of the effect's settings side by side: the installed profile, the exported
 * PipeWire configuration and the running Velomar node. linuxStatusCommand first takes a snapshot
 * of the profile and of the PipeWire side, turns the profile into control values and compares the
 * other two with them. The same facts then leave either as one JSON object or as lines for a
 * person. A missing export, a silent PipeWire or differing values are reported but do not change
 * the exit status, which depends on the profile alone.
 */
#include "tools/reports/linux_status.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "profile/profile_limits.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_failure.h"
#include "tools/pipewire/client_process.h"
#include "tools/pipewire/client_unit.h"
#include "tools/pipewire/export_configuration.h"
#include "tools/pipewire/pipewire_graph.h"
#include "tools/pipewire/plugin_copies.h"
#include "tools/reports/profile_status.h"

namespace {

// A snapshot whose parts are gathered separately, so they need not fit together: a node can run
// without a configuration at the default place, and a configuration can exist while nothing runs.
struct ExportStatus {
    std::string configuration;  // empty: no export at the default place
    ExportedSettings settings;
    // Empty both when PipeWire does not answer and when it answers without a Velomar node;
    // answered tells the two apart.
    std::optional<PipewireGraph::Node> node;
    bool answered = false;     // PipeWire answered
    bool clientRuns = false;   // Velomar's client runs, by its unit or by hand
    std::string unitState;     // the client's systemd unit, as systemctl says; empty: no answer
    std::string daemonExport;  // an earlier export loaded into the daemon; empty: none
    std::vector<PluginCopy> otherCopies;
};

// Probes each source in turn. A source that is absent leaves its fields at their defaults, which
// the output words as null or as a line of its own.
ExportStatus readExportStatus() {
    ExportStatus status;
    const std::string path = exportedConfigurationFile();
    // A file at this path that is not recognised as an export counts as no export: configuration
    // stays empty and settings keep their defaults.
    if (isExportConfiguration(path)) {
        std::ifstream in(path, std::ios::binary);
        status.configuration = path;
        status.settings = exportedSettings(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    // The graph lives only for this block, so the node is stored in status for use after it.
    if (const std::optional<PipewireGraph> graph = PipewireGraph::read()) {
        status.answered = true;
        status.node = graph->velomarNode();
    }
    // The state is asked for only when the unit file is recognised as the client's; otherwise
    // unitState stays empty and "unit" in the JSON is null.
    if (isClientUnit(clientUnitFile())) status.unitState = UserSystemd::state();
    // An active unit settles the question without a search for processes. Otherwise clients are
    // looked up by the configuration's path, which needs an export: a unit in state "failed"
    // beside a client found for that path still gives true.
    status.clientRuns = status.unitState == "active" ||
                        (!status.configuration.empty() && !velomarClients(path).empty());
    if (isExportConfiguration(daemonConfigurationFile()))
        status.daemonExport = daemonConfigurationFile();
    status.otherCopies = otherPluginCopies(pluginFolder());
    return status;
}

// The opening brace makes the text one character long, so a size above 1 means that an entry
// already stands there and a comma is due. No controls give "{}". Values are narrowed to float
// before they are written, so digits beyond float precision do not appear.
std::string controlsJson(const ControlValues& controls) {
    std::string text = "{";
    for (const auto& [name, value] : controls)
        text += (text.size() > 1 ? ", " : "") + jsonString(name) + ": " +
                shortestFloatText(static_cast<float>(value));
    return text + "}";
}

// In these structures an empty string stands for an absent value; JSON readers get null for it
// instead of "".
std::string optionalJson(const std::string& text) {
    return text.empty() ? "null" : jsonString(text);
}

// The daemon module is tested first, so a node with a non-zero module is described by it even if a
// client process is set too. A process number of 0 leaves out the parenthesis; 4321 gives "
// (process 4321)".
std::string where(const PipewireGraph::Node& node) {
    if (node.daemonModule != 0) return "loaded into the PipeWire daemon by an earlier export";
    return "in Velomar's own PipeWire client" +
           (node.clientProcess ? " (process " + std::to_string(node.clientProcess) + ")"
                               : std::string());
}

// Completes "with ..." in the lines for both the configuration and the node, so the wording must
// fit either sentence.
std::string agreement(bool agrees) {
    return agrees ? "the installed profile's values"
                  : "other values than the installed profile's (velomar profile or the page's "
                    "Save brings it in step)";
}

}  // namespace

int linuxStatusCommand(bool json) {
    const ProfileStatus profile = readProfileStatus();
    const ExportStatus exported = readExportStatus();
    // A refused profile leaves the effect with the no-loss set-up, as the plugin takes it too.
    const ControlValues installed =
        controlValues(profile.error.empty() ? profile.reading : ProfileReading{});
    // False also when there is no export. In the JSON, the null "configuration" tells that case
    // from values that really differ.
    const bool configurationAgrees =
        !exported.configuration.empty() && sameControls(exported.settings.controls, installed);
    // The node is tested before it is dereferenced; without a node the result is false.
    const bool nodeAgrees = exported.node && sameControls(exported.node->controls, installed);
    if (json) {
        // "device" and "bypassed" come from the configuration file, "controls" and "nodeBypassed"
        // from the running node, so the two bypass values can differ.
        std::string pipewire =
            "{\"configuration\": " +
            (exported.configuration.empty() ? "null" : jsonString(exported.configuration)) +
            ", \"device\": " +
            (exported.settings.device.empty() ? "null" : jsonString(exported.settings.device)) +
            ", \"configurationAgrees\": " + jsonBool(configurationAgrees) +
            ", \"node\": " + (exported.node ? std::to_string(exported.node->id) : "null") +
            ", \"controls\": " + (exported.node ? controlsJson(exported.node->controls) : "null") +
            ", \"nodeAgrees\": " + jsonBool(nodeAgrees) +
            ", \"bypassed\": " + jsonBool(exported.settings.bypassed) +
            ", \"nodeBypassed\": " + (exported.node ? jsonBool(exported.node->bypassed) : "null") +
            ", \"nodeInDaemon\": " + jsonBool(exported.node && exported.node->daemonModule != 0) +
            ", \"clientProcess\": " +
            (exported.node && exported.node->clientProcess
                 ? std::to_string(exported.node->clientProcess)
                 : "null") +
            ", \"unit\": " + optionalJson(exported.unitState) +
            ", \"daemonExport\": " + optionalJson(exported.daemonExport) + ", \"otherCopies\": [";
        // The first literal is wrapped in std::string because the comma before it is a plain
        // character pointer, and two of those cannot be added.
        for (std::size_t i = 0; i < exported.otherCopies.size(); ++i)
            pipewire += (i ? ", " : "") + std::string("{\"bundle\": ") +
                        jsonString(exported.otherCopies[i].bundle) +
                        ", \"version\": " + optionalJson(exported.otherCopies[i].version) + "}";
        pipewire += "]}";
        std::printf("{\"profile\": %s, \"working\": %s, \"pipewire\": %s}\n",
                    profileStatusJson(profile).c_str(), jsonBool(profile.read()).c_str(),
                    pipewire.c_str());
        return profile.read() ? 0 : exitBadInput;
    }
    std::printf("%s\n", profileStatusLine(profile).c_str());
    for (const std::string& warning : profile.warnings)
        std::printf("warning: %s\n", warning.c_str());
    if (exported.configuration.empty())
        std::printf("pipewire: no export (velomar export pipewire adds the Velomar device)\n");
    else
        std::printf("pipewire export %s: to %s, with %s%s\n", exported.configuration.c_str(),
                    exported.settings.device.empty() ? "the default device"
                                                     : exported.settings.device.c_str(),
                    agreement(configurationAgrees).c_str(),
                    exported.settings.bypassed ? "; bypassed" : "");
    // Printed only with an export, since the client is described as the one that runs this
    // configuration.
    if (!exported.configuration.empty())
        std::printf("pipewire client: %s\n",
                    exported.unitState.empty()
                        ? "no systemd answers for this user (a client started by hand runs "
                          "unsupervised)"
                        : (std::string(clientUnitName) + " is " + exported.unitState).c_str());
    // A running node is described even without a configuration. Without a node the order of the
    // tests matters: if PipeWire did not answer, nothing is known about the device, so that is
    // said before a running client is considered. Only an answer without a node, together with a
    // running client, points to a plugin that did not load.
    if (exported.node)
        std::printf("pipewire node %d (%s) %s plays with %s: %s%s\n", exported.node->id,
                    velomarNodeName, where(*exported.node).c_str(), agreement(nodeAgrees).c_str(),
                    controlsText(exported.node->controls).c_str(),
                    exported.node->bypassed ? "; bypassed: the sound passes unchanged" : "");
    else
        std::printf("pipewire: %s\n",
                    !exported.answered ? "PipeWire does not answer"
                    : exported.clientRuns
                        ? "Velomar's client runs without its device: the plugin did not load "
                          "(its log says why: journalctl --user -u velomar-pipewire.service, or "
                          "the output of a client started by hand)"
                        : "no Velomar device runs");
    if (!exported.daemonExport.empty())
        std::printf(
            "pipewire: the earlier export %s loads the plugin into the daemon; velomar "
            "export pipewire moves it into a client of its own\n",
            exported.daemonExport.c_str());
    for (const PluginCopy& copy : exported.otherCopies)
        std::printf(
            "pipewire: another copy of the plugin is at %s; Velomar's client uses its "
            "own, other LV2 hosts may load either\n",
            copyText(copy).c_str());
    return profile.read() ? 0 : exitBadInput;
}
