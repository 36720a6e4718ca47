#include "tools/pipewire/plugin_copies.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "tools/pipewire/export_configuration.h"

namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> searchedFolders() {
    const std::string home = homeFolder();
    std::vector<std::string> folders;
    const char* path = std::getenv("LV2_PATH");
    if (path && *path) {
        std::istringstream words(path);
        for (std::string folder; std::getline(words, folder, ':');)
            if (!folder.empty())
                folders.push_back(folder[0] == '~' ? home + folder.substr(1) : folder);
    } else {
        folders = {home + "/.lv2", "/usr/lib/x86_64-linux-gnu/lv2", "/usr/lib/lv2",
                   "/usr/local/lib/lv2"};
    }
    folders.push_back(home + "/.local/lib/lv2");
    return folders;
}

// The version in the bundle's own ttl files, as lilv compares them.
std::string versionOf(const std::filesystem::path& bundle) {
    static const std::regex minor(R"(lv2:minorVersion\s+([0-9]+))");
    static const std::regex micro(R"(lv2:microVersion\s+([0-9]+))");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(bundle, error)) {
        if (entry.path().extension() != ".ttl") continue;
        const std::string text = fileText(entry.path());
        std::smatch a, b;
        if (std::regex_search(text, a, minor) && std::regex_search(text, b, micro))
            return a[1].str() + "." + b[1].str();
    }
    return "";
}

}  // namespace

std::vector<PluginCopy> otherPluginCopies(const std::string& except) {
    std::vector<PluginCopy> copies;
    std::error_code error;
    const std::filesystem::path own = std::filesystem::weakly_canonical(except, error);
    std::vector<std::filesystem::path> seen;
    for (const std::string& folder : searchedFolders()) {
        const std::filesystem::path at = std::filesystem::weakly_canonical(folder, error);
        if (error || at == own) continue;
        bool again = false;
        for (const auto& earlier : seen) again |= earlier == at;
        if (again) continue;
        seen.push_back(at);
        for (const auto& entry : std::filesystem::directory_iterator(at, error)) {
            const std::filesystem::path manifest = entry.path() / "manifest.ttl";
            if (!std::filesystem::is_regular_file(manifest, error)) continue;
            if (fileText(manifest).find(std::string("<") + pluginUri + ">") == std::string::npos)
                continue;
            copies.push_back(PluginCopy{entry.path().string(), versionOf(entry.path())});
        }
    }
    return copies;
}

std::string copyText(const PluginCopy& copy) {
    return copy.bundle +
           (copy.version.empty() ? " (no LV2 version)" : " (LV2 version " + copy.version + ")");
}
