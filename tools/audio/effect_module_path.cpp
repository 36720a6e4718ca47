/*
 * Tries the candidate paths in turn and returns the first that qualifies; the environment's choice
 * and the built-in fallback are returned without checking that they exist.
 */
#include "tools/audio/effect_module_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr char moduleFileName[] = "libvelomar_apo.so";
constexpr char builtModulePath[] = VELOMAR_BUILT_APO_MODULE;

}  // namespace

std::string effectModulePath() {
    if (const char* chosen = std::getenv("VELOMAR_APO_MODULE");
        chosen != nullptr && *chosen != '\0')
        return chosen;
    std::error_code error;
    // The link names the running executable itself, so the search does not depend on the working
    // directory.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path() / moduleFileName;
        // With an error_code a failed lookup counts as false instead of throwing, and the search
        // goes on.
        if (std::filesystem::exists(beside, error)) return beside.string();
        // Installed: PREFIX/bin/velomar and PREFIX/lib/velomar/libvelomar_apo.so.
        const std::filesystem::path installed =
            program.parent_path().parent_path() / "lib" / "velomar" / moduleFileName;
        if (std::filesystem::exists(installed, error)) return installed.string();
    }
    return builtModulePath;
}
