#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        do {
            root = base / ("velomar-test-" + std::to_string(seed()) + std::to_string(seed()));
        } while (!std::filesystem::create_directory(root));
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes the bytes as they are (no line-end translation) and returns the file's path.
    std::string write(const std::string& name, std::string_view bytes) const {
        const auto path = root / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path.string();
    }

    std::string path(const std::string& name = {}) const { return (root / name).string(); }

  private:
    std::filesystem::path root;
};
