#include "tools/velomar/pipewire_export.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>

#include "profile/profile_limits.h"
#include "tools/common/tool_failure.h"
#include "tools/files/file_writer.h"

namespace {

constexpr char pluginUri[] = "urn:velomar:lv2:hearing-compensation";
constexpr char deviceName[] = "Velomar hearing compensation";
constexpr char configurationFirstLine[] =
    "# Velomar hearing compensation for every application, written by velomar export pipewire";
constexpr const char* bundleFiles[] = {"manifest.ttl", "velomar.ttl", "velomar.so"};
constexpr int ageWithoutHearingLoss = 18;

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        throw badInput("HOME is not set: cannot tell where to install for PipeWire");
    return home;
}

// The user's PipeWire configuration fragments, read by the PipeWire daemon at its start.
std::string defaultOutput() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = config && *config ? config : homeFolder() + "/.config";
    return base + "/pipewire/pipewire.conf.d/velomar.conf";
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

// A file name as a comment line can hold it: no line break or other control character ends the
// comment and turns the rest of the name into configuration.
std::string commentText(const std::string& text) {
    std::string safe;
    for (const char c : text) safe += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return safe;
}

// A configuration of ours starts with the line this tool writes first.
bool isOurConfiguration(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string first;
    return std::getline(in, first) && first == configurationFirstLine;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw badInput(path.string() + ": cannot read the plugin (build it first)");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each file of the bundle replaced whole, so a PipeWire that runs meanwhile keeps the one it has.
std::string installBundle() {
    const std::filesystem::path from = builtBundle();
    const std::string to = homeFolder() + "/.lv2/velomar.lv2";
    FileWrite how;
    how.createFolders = true;
    for (const char* file : bundleFiles)
        writeFileWhole(to + "/" + file, fileText(from / file), how);
    return to;
}

}  // namespace

std::string pipewireConfiguration(const ProfileReading& profile) {
    std::ostringstream controls;
    if (profile.profile && profile.profile->isAudiogram()) {
        controls << "form = 1";
        for (const auto& [side, levels] : {std::pair{"left_", &profile.profile->left},
                                           std::pair{"right_", &profile.profile->right}})
            for (std::size_t k = 0; k < levels->size(); ++k)
                controls << " " << side << audiogramFrequenciesHz[k] << " = "
                         << shortestFloatText((*levels)[k]);
    } else {
        controls << "form = 0 age = "
                 << (profile.profile ? profile.profile->age : ageWithoutHearingLoss);
    }
    std::ostringstream text;
    text << configurationFirstLine << "\n"
         << "# from "
         << (profile.source.empty() ? "no profile (no hearing loss)" : commentText(profile.source))
         << ": " << commentText(profile.formText()) << ".\n"
         << "# Remove this file and restart PipeWire to undo it.\n"
         << "context.modules = [\n"
         << "  { name = libpipewire-module-filter-chain\n"
         << "    args = {\n"
         << "      node.description = \"" << deviceName << "\"\n"
         << "      media.name = \"" << deviceName << "\"\n"
         << "      filter.graph = {\n"
         << "        nodes = [\n"
         << "          { type = lv2 name = velomar plugin = \"" << pluginUri << "\"\n"
         << "            control = { " << controls.str() << " } }\n"
         << "        ]\n"
         << "        inputs = [ \"velomar:in_l\" \"velomar:in_r\" ]\n"
         << "        outputs = [ \"velomar:out_l\" \"velomar:out_r\" ]\n"
         << "      }\n"
         << "      audio.channels = 2\n"
         << "      audio.position = [ FL FR ]\n"
         << "      capture.props = { node.name = \"velomar_hearing_compensation\" media.class = "
            "Audio/Sink }\n"
         << "      playback.props = { node.name = \"velomar_hearing_compensation.output\" "
            "node.passive = true }\n"
         << "    }\n"
         << "  }\n"
         << "]\n";
    return text.str();
}

int exportPipewireCommand(const PipewireExportOptions& options) {
    const ProfileReading profile =
        options.profile.empty() ? readInstalledProfile() : readProfileFile(options.profile);
    for (const std::string& warning : profile.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", profile.source.c_str(), warning.c_str());
    if (!profile.profile)
        std::fprintf(stderr,
                     "no profile: the output uses the no-loss set-up, as the effect does\n");
    const std::string output = options.output.empty() ? defaultOutput() : options.output;
    const std::string bundle = installBundle();
    FileWrite how;
    how.createFolders = true;
    how.isOurs = isOurConfiguration;
    const FileWritten written = writeFileWhole(output, pipewireConfiguration(profile), how);
    if (!written.backup.empty())
        std::fprintf(stderr, "velomar: %s\n", written.backupNote().c_str());
    std::printf("wrote %s: %s, plugin in %s\n", output.c_str(), profile.formText().c_str(),
                bundle.c_str());
    std::printf(
        "restart PipeWire (systemctl --user restart pipewire) and choose \"%s\" as the output\n",
        deviceName);
    return 0;
}
