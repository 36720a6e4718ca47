#pragma once
#include <filesystem>
#include <string>

// A new folder in the temporary directory that only this account can open, removed with all it
// holds when the object goes. Throws ToolFailure when it cannot be made.
class PrivateFolder {
  public:
    explicit PrivateFolder(const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }

  private:
    std::filesystem::path folder;
};
