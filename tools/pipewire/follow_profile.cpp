/*
 * Brings a profile to the two places that use it, the exported configuration file and the running
 * PipeWire device, and words the outcome for a person. The file is rewritten first, then the
 * device is read, set if its values differ, and read again. A device that is missing or refuses
 * the values is reported in the sentence and not thrown.
 */
#include "tools/pipewire/follow_profile.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/files/file_writer.h"
#include "tools/pipewire/export_configuration.h"
#include "tools/pipewire/pipewire_graph.h"

namespace {

// A file that cannot be opened gives an empty text.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ExportFollowing followProfile(const ProfileReading& profile, bool persist) {
    ExportFollowing following;
    const std::string configuration = exportedConfigurationFile();
    // Kept apart from following.exported, which stays false without persist; the sentence below
    // needs to know that an export exists in either case.
    const bool exported = isExportConfiguration(configuration);
    if (persist && exported) {
        // Device, layout and bypass exist only in the old file, so they are read before it is
        // overwritten.
        const ExportedSettings settings = exportedSettings(fileText(configuration));
        FileWrite how;
        how.isOurs = isExportConfiguration;
        writeFileWhole(
            configuration,
            exportConfiguration(profile, settings.device, settings.layout, settings.bypassed), how);
        following.exported = true;
    }
    const ControlValues wanted = controlValues(profile);
    std::optional<PipewireGraph> graph = PipewireGraph::read();
    std::optional<PipewireGraph::Node> node;
    if (graph) node = graph->velomarNode();
    std::string why;
    // Equal values skip the call to setControls and leave why empty.
    if (node && (sameControls(node->controls, wanted) ||
                 PipewireGraph::setControls(node->id, wanted, why))) {
        // A successful set-param does not show that the node took the values, so a fresh graph is
        // read and compared. The node may also be gone by now.
        graph = PipewireGraph::read();
        node = graph ? graph->velomarNode() : std::nullopt;
        following.live = node && sameControls(node->controls, wanted);
        if (!following.live && why.empty()) why = "the running device did not take the new values";
    }
    const std::string device = std::string("the PipeWire device \"") + velomarDeviceName + "\"";
    // live is true only when node holds a value, so node can be read here.
    if (following.live && node->bypassed)
        following.sentence = "Velomar holds it for every sound played through " + device +
                             ", which is bypassed now: velomar bypass off makes it heard.";
    else if (following.live)
        following.sentence = "Velomar now uses it for every sound played through " + device + ".";
    else if (node)
        following.sentence =
            "Not yet heard: " + why + "; " + device + " plays with its earlier values" +
            (following.exported ? " until Velomar's PipeWire client starts again." : ".");
    else if (exported)
        following.sentence = "The PipeWire export " + configuration +
                             " holds it; Velomar's PipeWire client does not run now and applies "
                             "it when it starts.";
    else
        following.sentence =
            "velomar render and fit use it; no sound on this computer goes through Velomar "
            "until velomar export pipewire adds its device.";
    return following;
}

ExportFollowing followInstalledProfile() {
    return followProfile(readInstalledProfile());
}
