/*
 * Creates a uniquely named folder for the lifetime of the object and deletes it with its contents
 * in the destructor.
 */
#include <cstdlib>
#include <system_error>

#include "tools/common/tool_failure.h"
#include "tools/settings/private_folder.h"

PrivateFolder::PrivateFolder(const std::string& prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    // mkdtemp makes the folder with mode 0700.
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's, so pattern is the real path once it succeeds.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw badInput(pattern + ": cannot create a temporary folder");
    folder = pattern;
}

PrivateFolder::~PrivateFolder() {
    // Given an error code, remove_all reports failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
