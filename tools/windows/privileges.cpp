#include "tools/windows/privileges.h"

#include "platform/win32.h"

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
    const bool backup = enablePrivilege(token, L"SeBackupPrivilege");
    const bool restore = enablePrivilege(token, L"SeRestorePrivilege");
    CloseHandle(token);
    return backup && restore;
}
