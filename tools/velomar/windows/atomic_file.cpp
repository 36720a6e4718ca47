// replaceFileAtomically on Windows: the temporary file is moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), one rename that a folder watcher sees as
// one change, and that returns only once the move is on disk.
#include "tools/velomar/atomic_file.h"

#include <atomic>
#include <cstdio>

#include "platform/win32.h"
#include "tools/velomar/tool_failure.h"
#include "tools/velomar/windows/privileges.h"
#include "tools/velomar/windows/profile_folder.h"
#include "tools/velomar/windows/wide_string.h"

namespace {

ToolFailure failure(const std::string& path, const std::string& step, DWORD error) {
    // The profile folder is written by administrators; say what gets past the refusal.
    const std::string advice =
        error == ERROR_ACCESS_DENIED ? std::string(" (") + elevationNeeded + ")" : std::string();
    return badInput(path + ": " + step + ": " + systemMessage(error) + advice);
}

std::wstring folderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring fileNameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A name no other writer uses: the process id and a count, created only if new.
HANDLE createTemporary(const std::wstring& folder, const std::wstring& name, std::wstring* path) {
    static std::atomic<unsigned> count{0};
    AudioEngineReadable access(false);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = folder + L"\\." + name + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                std::to_wstring(count++) + L".tmp";
        HANDLE file = CreateFileW(path->c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void replaceFileAtomically(const std::string& path, const std::string& text, bool createFolders,
                           const std::string& temporaryFolder) {
    const std::wstring target = toWide(path);
    const std::wstring folder = folderOf(target);
    if (createFolders) createFolderForAudioEngine(folder);
    const std::wstring temporaryIn = temporaryFolder.empty() ? folder : toWide(temporaryFolder);

    std::wstring temporary;
    HANDLE file = createTemporary(temporaryIn, fileNameOf(target), &temporary);
    if (file == INVALID_HANDLE_VALUE)
        throw failure(path, "cannot create a temporary file in " + toUtf8(temporaryIn),
                      GetLastError());
    DWORD written = 0;
    const bool wrote =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
    if (wrote && !FlushFileBuffers(file)) error = GetLastError();
    CloseHandle(file);
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        throw failure(path, "cannot write", error);
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(temporary.c_str());
        throw failure(path, "cannot replace", error);
    }
}
