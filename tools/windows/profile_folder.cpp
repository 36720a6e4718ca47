#include "tools/windows/profile_folder.h"

#include <sddl.h>

#include "tools/common/tool_failure.h"
#include "tools/windows/privileges.h"
#include "tools/windows/wide_string.h"

namespace {

// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE for LOCAL SERVICE (LS).
constexpr wchar_t folderAccess[] = L"D:(A;OICI;0x1200a9;;;LS)";
constexpr wchar_t fileAccess[] = L"D:(A;;0x1200a9;;;LS)";

}  // namespace

AudioEngineReadable::AudioEngineReadable(bool forFolder) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            forFolder ? folderAccess : fileAccess, SDDL_REVISION_1, &descriptor, nullptr))
        throw badInput("cannot describe access for the audio engine: " +
                       systemMessage(GetLastError()));
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;
}

AudioEngineReadable::~AudioEngineReadable() {
    LocalFree(descriptor);
}

bool createFolderForAudioEngine(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    const std::size_t slash = folder.find_last_of(L"\\/");
    // Up to the drive ("C:") or the root: those exist or nothing can be made.
    if (slash != std::wstring::npos && slash > 2)
        createFolderForAudioEngine(folder.substr(0, slash));
    AudioEngineReadable access(true);
    if (CreateDirectoryW(folder.c_str(), access.attributes())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    if (error == ERROR_ACCESS_DENIED)
        throw badInput(toUtf8(folder) + ": cannot create the folder: " + elevationNeeded);
    throw badInput(toUtf8(folder) + ": cannot create the folder: " + systemMessage(error));
}
