#include <windows.h>

#include <system_error>

#include "tools/common/tool_failure.h"
#include "tools/settings/private_folder.h"
#include "tools/settings/session_token.h"
#include "tools/windows/wide_string.h"

PrivateFolder::PrivateFolder(const std::string& prefix) {
    // The account's own temporary folder, which only that account (and the administrators) may
    // open; a name no other program can guess, and one that must not exist yet.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) throw badInput("no temporary folder: " + error.message());
    const std::filesystem::path candidate = base / (prefix + "-" + newSessionToken().substr(0, 16));
    if (!::CreateDirectoryW(candidate.wstring().c_str(), nullptr))
        throw badInput(toUtf8(candidate.wstring()) +
                       ": cannot create a temporary folder: " + systemMessage(::GetLastError()));
    folder = candidate;
}

PrivateFolder::~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
