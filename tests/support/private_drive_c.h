#pragma once
// A drive C of its own for a test, a suite or a whole process on Linux: a fresh folder under the
// temporary folder (the profile's folder not made in it yet), set as the platform stand-in's
// VELOMAR_DRIVE_C for as long as it lives (the earlier setting restored after) and removed with
// all it holds. So a test never touches the user's own drive C or profile.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "profile/profile_place.h"

class PrivateDriveC {
  public:
    explicit PrivateDriveC(const std::string& purpose) {
        std::random_device seed;
        do {
            drive = std::filesystem::temp_directory_path() /
                    ("velomar-" + purpose + "-" + std::to_string(seed()) + std::to_string(seed()));
        } while (!std::filesystem::create_directory(drive));
        const char* previous = std::getenv("VELOMAR_DRIVE_C");
        hadDrive = previous != nullptr;
        if (hadDrive) savedDrive = previous;
        setenv("VELOMAR_DRIVE_C", drive.c_str(), 1);
    }
    ~PrivateDriveC() {
        if (hadDrive)
            setenv("VELOMAR_DRIVE_C", savedDrive.c_str(), 1);
        else
            unsetenv("VELOMAR_DRIVE_C");
        std::error_code ignored;
        std::filesystem::remove_all(drive, ignored);
    }
    PrivateDriveC(const PrivateDriveC&) = delete;
    PrivateDriveC& operator=(const PrivateDriveC&) = delete;

    const std::filesystem::path& root() const { return drive; }
    // Where the effect's profile and its folder lie on this drive.
    std::filesystem::path profileFolder() const { return drive / profileFolderOnDrive; }
    std::filesystem::path profile() const { return profileFolder() / profileFileName; }
    // Makes the profile's folder, for a test that starts with one.
    void makeProfileFolder() const { std::filesystem::create_directories(profileFolder()); }

  private:
    std::filesystem::path drive;
    std::string savedDrive;
    bool hadDrive = false;
};
