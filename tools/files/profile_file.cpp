#include "tools/files/profile_file.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_open.h"
#include "profile/profile_text.h"
#include "tools/files/installed_profile.h"

namespace {

// A profile of ours: exactly the text velomar writes for the profile it holds.
bool isProfileFileAsWritten(const std::string& path) {
    std::string bytes;
    if (!readSharedFile(path, maxProfileBytes + 1, bytes) || bytes.size() > maxProfileBytes)
        return false;
    return isProfileAsWritten(bytes);
}

// The watched folder's parent, where a file meant for it is put together.
std::string besideWatchedFolder() {
    return std::filesystem::path(installedProfileFile()).parent_path().parent_path().string();
}

// True when path names a file inside folder or one of its subfolders (neither need exist).
bool insideFolder(const std::string& path, const std::string& folder) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return rootEnd == root.end() && fileAt != file.end();
}

}  // namespace

// An explicit file is written where it is asked for; the installed one gets its folder made. A
// file in the folder the effect watches is put together outside it, so that the effect sees one
// change (the file moved in) and reloads once.
FileWritten writeProfile(const std::string& output, const std::string& text) {
    const bool installed = output.empty();
    const std::string path = installed ? installedProfileFile() : output;
    const std::filesystem::path watched =
        std::filesystem::path(installedProfileFile()).parent_path();
    FileWrite how;
    how.isOurs = isProfileFileAsWritten;
    how.createFolders = installed;
    // Readable by every account, as the audio service reads the profile under an account of its
    // own.
    how.newFileMode = 0644;
    if (installed || insideFolder(path, watched.string()))
        how.temporaryFolder = watched.parent_path().string();
    return writeFileWhole(path, text, how);
}

bool isProfileAsWritten(std::string_view bytes) {
    if (bytes.size() > maxProfileBytes) return false;
    const ParsedProfile parsed = parseProfile(bytes);
    return parsed.profile && profileText(*parsed.profile) == bytes;
}

FileWritten writeInstalledProfileAsIs(std::string_view bytes) {
    FileWrite how;
    how.createFolders = true;
    how.newFileMode = 0644;
    how.temporaryFolder = besideWatchedFolder();
    return writeFileWhole(installedProfileFile(), bytes, how);
}
