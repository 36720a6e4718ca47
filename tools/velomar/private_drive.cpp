/*
 * Copies one profile into a fresh temporary folder and points an environment variable at it for as
 * long as the object lives. The variable belongs to the whole process, so objects alive together
 * must end in reverse order for the right value to come back. Destruction restores the variable
 * first, then deletes the folder.
 */
#include "tools/velomar/private_drive.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tools/velomar/installed_profile.h"
#include "tools/velomar/tool_failure.h"

namespace {

constexpr char driveVariable[] = "VELOMAR_DRIVE_C";

std::filesystem::path makeTemporaryFolder() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "velomar-drive-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern then holds the created folder's name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw badInput(pattern + ": cannot create a temporary drive");
    return pattern;
}

}  // namespace

PrivateDrive::PrivateDrive(const std::string& profileFile) {
    const std::filesystem::path drive = makeTemporaryFolder();
    folder = drive.string();
    try {
        const std::filesystem::path profileFolder = drive / profileFolderOnDrive;
        std::filesystem::create_directories(profileFolder);
        std::filesystem::copy_file(profileFile, profileFolder / profileFileName);
    } catch (const std::filesystem::filesystem_error& error) {
        // A constructor that throws gets no destructor call, so the folder must be removed here.
        std::error_code ignored;
        std::filesystem::remove_all(drive, ignored);
        throw badInput(profileFile +
                       ": cannot copy the profile to a temporary drive: " + error.code().message());
    }
    if (const char* earlier = std::getenv(driveVariable); earlier != nullptr) {
        // Kept apart from the text, because a variable set to nothing differs from an unset one.
        hadEarlierDrive = true;
        earlierDrive = earlier;
    }
    ::setenv(driveVariable, folder.c_str(), 1);
}

PrivateDrive::~PrivateDrive() {
    if (hadEarlierDrive)
        ::setenv(driveVariable, earlierDrive.c_str(), 1);
    else
        ::unsetenv(driveVariable);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
