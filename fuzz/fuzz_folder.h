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

#include "tests/support/private_drive_c.h"

class FuzzFolder {
  public:
    explicit FuzzFolder(const char* purpose) : drive(std::string("fuzz-") + purpose) {
        drive.makeProfileFolder();
    }

    // The profile's Linux path.
    std::string profile() const { return drive.profile().string(); }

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
    PrivateDriveC drive;
};
