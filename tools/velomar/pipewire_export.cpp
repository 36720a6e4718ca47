#include "tools/velomar/pipewire_export.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tools/common/tool_failure.h"
#include "tools/files/file_writer.h"
#include "tools/pipewire/export_configuration.h"
#include "tools/pipewire/follow_profile.h"
#include "tools/pipewire/pipewire_graph.h"

namespace {

constexpr const char* bundleFiles[] = {"manifest.ttl", "velomar.ttl", "velomar.so"};

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        throw badInput("HOME is not set: cannot tell where to install for PipeWire");
    return home;
}

std::string installedBundle() {
    return homeFolder() + "/.lv2/velomar.lv2";
}

// The bundle this tool was built with, or the one installed beside it.
std::filesystem::path builtBundle() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / "velomar.lv2";
        if (std::filesystem::exists(beside / "manifest.ttl")) return beside;
    }
    return VELOMAR_BUILT_LV2_BUNDLE;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw badInput(path.string() + ": cannot read the plugin (build it first)");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each file of the bundle replaced whole, so a PipeWire that runs meanwhile keeps the one it has.
std::string installBundle() {
    const std::filesystem::path from = builtBundle();
    const std::string to = installedBundle();
    FileWrite how;
    how.createFolders = true;
    for (const char* file : bundleFiles)
        writeFileWhole(to + "/" + file, fileText(from / file), how);
    return to;
}

// The sink device names, by its node.name or its description; where PipeWire does not answer,
// the name is taken as a node name as given.
std::string sinkNamed(const std::string& device) {
    const std::optional<PipewireGraph> graph = PipewireGraph::read();
    if (!graph) {
        std::fprintf(stderr,
                     "velomar: warning: PipeWire does not answer; \"%s\" is taken as a sink's "
                     "node name as it is\n",
                     device.c_str());
        return device;
    }
    std::string names;
    for (const PipewireGraph::Sink& sink : graph->sinks()) {
        if (sink.name == device || sink.description == device) return sink.name;
        names += (names.empty() ? "" : ", ") + ("\"" + sink.description + "\" (" + sink.name + ")");
    }
    throw badInput("--device: no output device \"" + device + "\"; the devices are " +
                   (names.empty() ? "none" : names));
}

// What an earlier export at path holds, if it is one.
std::optional<ExportedSettings> earlierExport(const std::string& path) {
    // Only a file is read: opening a pipe or a device could wait for ever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || !isExportConfiguration(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return exportedSettings(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The channels of the sink the sound goes to (device, or the default sink where the session
// manager names one and it is not Velomar's own); otherwise those of the export replaced when it
// goes to the same device, or two.
ChannelLayout layoutFor(const std::string& device, const std::optional<ExportedSettings>& earlier) {
    const std::optional<PipewireGraph> graph = PipewireGraph::read();
    const std::string sink = !device.empty() ? device : graph ? graph->defaultSink() : "";
    if (graph && !sink.empty() && sink != velomarNodeName) {
        const std::vector<std::string> positions = graph->sinkPositions(sink);
        if (!positions.empty()) return channelLayoutFor(positions);
    }
    return earlier && earlier->device == device ? earlier->layout : ChannelLayout{};
}

// Removes path when it is an empty folder, and says nothing otherwise.
void removeIfEmpty(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error) && std::filesystem::is_empty(folder, error))
        std::filesystem::remove(folder, error);
}

int removeExport(const PipewireExportOptions& options) {
    const std::filesystem::path configuration =
        options.output.empty() ? exportedConfigurationFile() : options.output;
    std::error_code error;
    const bool present = std::filesystem::exists(configuration, error);
    if (present && !isExportConfiguration(configuration.string()))
        throw badInput(configuration.string() +
                       ": not a configuration velomar export pipewire wrote; left as it is");
    // The device goes first, while the plugin it runs is still there.
    bool stopped = false;
    if (const std::optional<PipewireGraph> graph = PipewireGraph::read())
        if (const std::optional<PipewireGraph::Node> node = graph->velomarNode()) {
            std::string why;
            stopped = node->moduleId != 0 && PipewireGraph::destroy(node->moduleId, why);
            if (!stopped)
                std::fprintf(
                    stderr, "velomar: warning: %s; restart PipeWire to stop the device\n",
                    why.empty() ? "the running device's module is not known" : why.c_str());
        }
    if (present) std::filesystem::remove(configuration);
    const std::filesystem::path bundle = installedBundle();
    for (const char* file : bundleFiles) std::filesystem::remove(bundle / file, error);
    removeIfEmpty(bundle);
    removeIfEmpty(bundle.parent_path());
    removeIfEmpty(configuration.parent_path());
    removeIfEmpty(configuration.parent_path().parent_path());
    std::printf(
        "removed %s and %s%s\n",
        present ? configuration.c_str() : "no configuration (there was none)", bundle.c_str(),
        stopped ? "; the Velomar device is gone and sound goes to the other devices again" : "");
    return 0;
}

}  // namespace

int exportPipewireCommand(const PipewireExportOptions& options) {
    if (options.remove) return removeExport(options);
    const ProfileReading profile =
        options.profile.empty() ? readInstalledProfile() : readProfileFile(options.profile);
    for (const std::string& warning : profile.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", profile.source.c_str(), warning.c_str());
    if (!profile.profile)
        std::fprintf(stderr,
                     "no profile: the device applies the no-loss set-up, as the effect does; that "
                     "is processing (its gains, compression and a 512-frame delay), not a "
                     "pass-through\n");
    const std::string device = options.device.empty() ? "" : sinkNamed(options.device);
    const std::string output =
        options.output.empty() ? exportedConfigurationFile() : options.output;
    const std::optional<ExportedSettings> earlier = earlierExport(output);
    const ChannelLayout layout = layoutFor(device, earlier);
    // Bypass is changed by velomar bypass alone: a new export keeps the one it replaces.
    const bool bypassed = earlier && earlier->bypassed;
    const std::string bundle = installBundle();
    FileWrite how;
    how.createFolders = true;
    how.isOurs = isExportConfiguration;
    const FileWritten written =
        writeFileWhole(output, exportConfiguration(profile, device, layout, bypassed), how);
    if (!written.backup.empty())
        std::fprintf(stderr, "velomar: %s\n", written.backupNote().c_str());
    std::printf("wrote %s: %s%s, plugin in %s\n", output.c_str(), profile.formText().c_str(),
                device.empty() ? "" : (", to " + device).c_str(), bundle.c_str());
    if (layout != ChannelLayout{})
        std::printf(
            "channels %s as the device has them: FL and FR compensated, the others passed "
            "unprocessed and as late\n",
            layoutText(layout).c_str());
    if (bypassed)
        std::printf("bypassed as before: the sound passes unchanged until velomar bypass off\n");
    if (!options.output.empty()) {
        std::printf("PipeWire reads it from %s only: copy it there to use it\n",
                    exportedConfigurationFile().c_str());
        return 0;
    }
    const ExportFollowing following = followProfile(profile, false);
    if (following.live) {
        std::printf("%s\n", following.sentence.c_str());
        if (!device.empty())
            std::printf(
                "the device it goes to takes effect when PipeWire restarts "
                "(systemctl --user restart pipewire)\n");
    } else {
        std::printf(
            "restart PipeWire (systemctl --user restart pipewire) and choose \"%s\" as the output "
            "(wpctl status lists it, wpctl set-default ID chooses it)\n",
            velomarDeviceName);
    }
    return 0;
}
