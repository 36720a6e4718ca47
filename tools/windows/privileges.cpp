/*
 * Switches on token privileges, tells whether the process is elevated and words Win32 errors as
 * ToolFailure values. requireAdministratorRights tries the privileges first and asks about
 * elevation only when they are lacking, to choose between two messages. A privilege enabled here
 * stays enabled in the process token, so it must happen before keys are opened with
 * KeyAccess::backupRestore.
 */
#include "tools/windows/privileges.h"

#include "platform/win32.h"
#include "tools/windows/wide_string.h"

namespace {

bool enablePrivilege(HANDLE token, const wchar_t* name) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return false;
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return false;
    // Success with ERROR_NOT_ALL_ASSIGNED means the token does not hold the privilege.
    return GetLastError() == ERROR_SUCCESS;
}

}  // namespace

bool enableBackupAndRestorePrivileges() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    // Both are tried before either result is tested, so a missing backup privilege does not keep
    // the restore privilege off.
    const bool backup = enablePrivilege(token, L"SeBackupPrivilege");
    const bool restore = enablePrivilege(token, L"SeRestorePrivilege");
    CloseHandle(token);
    return backup && restore;
}

bool processIsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool known =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

ToolFailure windowsRefusal(const std::string& words, const std::string& details,
                           unsigned long error) {
    // Only these two codes count as a refusal of rights. ERROR_FILE_NOT_FOUND, for one, is passed
    // on with refused false, whatever the elevation.
    const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD;
    return refusedByWindows(words, (details.empty() ? "" : details + ", ") + systemMessage(error),
                            refused, processIsElevated());
}

void requireAdministratorRights(const std::string& task) {
    if (enableBackupAndRestorePrivileges()) return;
    const bool elevated = processIsElevated();
    throw refusedByWindows(elevated ? "Windows does not give this account the backup and restore "
                                      "rights that " +
                                          task + " needs"
                                    : task + " needs an administrator's rights",
                           "SeBackupPrivilege and SeRestorePrivilege not held", true, elevated);
}
