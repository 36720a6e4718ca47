// The tool's one writer on Windows: the temporary file is moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), one rename that a folder watcher sees as
// one change, and that returns only once the move is on disk. A replaced file keeps the security
// of the temporary file, which is made with the target's access: the profile's own list in the
// profile folder (tools/windows/profile_folder.h), else what the folder hands down plus read
// access for the audio engine's account.
#include <atomic>
#include <cstdio>

#include "platform/win32.h"
#include "tools/common/tool_failure.h"
#include "tools/files/backup_name.h"
#include "tools/files/file_writer.h"
#include "tools/windows/privileges.h"
#include "tools/windows/profile_folder.h"
#include "tools/windows/wide_string.h"

namespace {

// The longest component NTFS takes, in UTF-16 units.
constexpr std::size_t longestName = 255;

ToolFailure failure(const std::string& path, const std::string& step, DWORD error) {
    // The profile folder lets whoever is signed in at this PC save; a refusal there means the
    // folder's access is not what install sets, which install puts right.
    std::string advice;
    if (error == ERROR_ACCESS_DENIED && inProfileFolder(toWide(path)))
        advice = " (the profile folder does not let this account save: install Velomar again)";
    else if (error == ERROR_ACCESS_DENIED && !processIsElevated())
        advice = " (this account may not write there: choose another folder)";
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

std::wstring cutWideName(const std::wstring& name, std::size_t size) {
    if (name.size() <= size) return name;
    std::size_t end = size;
    if (end > 0 && name[end] >= 0xDC00 && name[end] <= 0xDFFF) --end;  // not inside a pair
    return name.substr(0, end);
}

// The regular file to write: target itself, or the file its link leads to. A folder or a device
// there is refused.
std::wstring writtenPath(const std::wstring& target, const std::string& typed) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return target;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        throw badUsage(typed + ": exists and is not a regular file; name a file to write");
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return target;
    HANDLE file =
        CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return target;
    wchar_t resolved[32768];
    const DWORD length = GetFinalPathNameByHandleW(file, resolved, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (length == 0 || length >= 32768) return target;
    return std::wstring(resolved, length);
}

// A name no other writer uses: the process id and a count, created only if new.
HANDLE createTemporary(const std::wstring& folder, const std::wstring& target,
                       const std::wstring& accessOf, std::wstring* path) {
    const std::wstring name = fileNameOf(target);
    static std::atomic<unsigned> count{0};
    // The target's access: the temporary file is what the rename puts in its place.
    NewObjectAccess access = NewObjectAccess::forFile(accessOf);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring unique = L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                                    std::to_wstring(count++) + L".tmp";
        *path = folder + L"\\." + cutWideName(name, longestName - 1 - unique.size()) + unique;
        HANDLE file = CreateFileW(path->c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Keeps path beside itself as NAME.bak (or NAME.bak.2 ... when that is taken), a copy that
// keeps its attributes.
std::wstring keepBeside(const std::wstring& path, const std::string& typed) {
    const std::wstring folder = folderOf(path) + L"\\";
    // NTFS counts UTF-16 units, UTF-8 as many bytes or more: a name cut to fit in bytes fits.
    const std::string name =
        keepBesideAs(typed, toUtf8(fileNameOf(path)), longestName, [&](const std::string& backup) {
            const std::wstring made = folder + toWide(backup);
            if (CopyFileW(path.c_str(), made.c_str(), TRUE)) return true;
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                throw failure(typed, "cannot keep the file there as " + toUtf8(made), error);
            return false;
        });
    return folder + toWide(name);
}

}  // namespace

FileWritten writeFileWhole(const std::string& typed, std::string_view text, const FileWrite& how) {
    if (how.createFolders) createFolderForAudioEngine(folderOf(toWide(typed)));
    const std::wstring target = writtenPath(toWide(typed), typed);
    const std::wstring temporaryIn =
        how.temporaryFolder.empty() ? folderOf(target) : toWide(how.temporaryFolder);

    std::wstring temporary;
    HANDLE file = createTemporary(
        temporaryIn, target, how.accessLike.empty() ? target : toWide(how.accessLike), &temporary);
    if (file == INVALID_HANDLE_VALUE)
        throw failure(typed, "cannot create a temporary file in " + toUtf8(temporaryIn),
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
        throw failure(typed, "cannot write", error);
    }
    FileWritten result;
    result.path = toUtf8(target);
    try {
        if (how.isOurs && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
            !how.isOurs(result.path))
            result.backup = toUtf8(keepBeside(target, typed));
    } catch (...) {
        DeleteFileW(temporary.c_str());
        throw;
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(temporary.c_str());
        throw failure(typed, "cannot replace", error);
    }
    return result;
}
