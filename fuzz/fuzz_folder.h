#pragma once
// A private drive C for one fuzzing process: made at start, removed at exit, so that runs never
// touch a real profile and several runs can go side by side.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

class FuzzFolder {
  public:
    explicit FuzzFolder(const char* purpose) {
        root = std::filesystem::temp_directory_path() /
               (std::string("velomar-fuzz-") + purpose + "-" + std::to_string(getpid()));
        profileFolder = root / "ProgramData" / "Velomar Workspace";
        std::filesystem::create_directories(profileFolder);
        setenv("VELOMAR_DRIVE_C", root.c_str(), 1);
    }
    ~FuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;

    // The profile's Linux path.
    std::string profile() const { return (profileFolder / "configuration.txt").string(); }

    // Writes the bytes as the profile, as they are; aborts when the disk refuses, since every
    // later result would be meaningless.
    void writeProfile(std::string_view bytes) const {
        std::FILE* file = std::fopen(profile().c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0)
            std::abort();
    }
    void removeProfile() const {
        std::error_code ignored;
        std::filesystem::remove(profile(), ignored);
    }

  private:
    std::filesystem::path root;
    std::filesystem::path profileFolder;
};
