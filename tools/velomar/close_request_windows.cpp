#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "tools/velomar/close_request.h"

namespace {

// In the global namespace, so that setup reaches a page run in any session. The setup program
// and the uninstaller name the same event (packaging/windows/velomar.nsi).
constexpr wchar_t closeEventName[] = L"Global\\VelomarSettingsClose";
// SYSTEM and administrators may signal it; interactive users, the owner among them, may only
// wait on it and read who owns it.
constexpr wchar_t closeEventAccess[] =
    L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00120000;;;IU)(A;;0x00120000;;;OW)";

// Whether the event's owner is SYSTEM, the administrators, or this process's user or the owner
// its token gives new objects.
bool ownerIsTrusted(HANDLE event) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool trusted = IsWellKnownSid(owner, WinLocalSystemSid) ||
                   IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    HANDLE token = nullptr;
    if (!trusted && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            GetTokenInformation(token, which, nullptr, 0, &size);
            std::vector<unsigned char> buffer(size);
            if (size == 0 || !GetTokenInformation(token, which, buffer.data(), size, &size))
                continue;
            const PSID sid = which == TokenUser
                                 ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
            if (EqualSid(owner, sid)) trusted = true;
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return trusted;
}

}  // namespace

CloseRequestWatch::CloseRequestWatch() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(closeEventAccess, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        problem = "its access list cannot be made";
        return;
    }
    SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
    HANDLE handle = CreateEventW(&security, TRUE, FALSE, closeEventName);
    const DWORD created = GetLastError();
    LocalFree(descriptor);
    if (handle != nullptr && created != ERROR_ALREADY_EXISTS) {
        event = handle;
        return;
    }
    // Made by another run of velomar ui, whose access list lets this one only wait on it.
    if (handle == nullptr && created == ERROR_ACCESS_DENIED)
        handle = OpenEventW(SYNCHRONIZE | READ_CONTROL, FALSE, closeEventName);
    if (handle == nullptr) {
        problem = "another program holds the name of its request";
        return;
    }
    // Anyone may make an event of that name first; one a stranger made could close this page at
    // will, so only the system's, an administrator's or this user's own is used.
    if (!ownerIsTrusted(handle)) {
        CloseHandle(handle);
        problem = "another user's program holds the name of its request";
        return;
    }
    event = handle;
}

CloseRequestWatch::~CloseRequestWatch() {
    if (event != nullptr) CloseHandle(event);
}

bool CloseRequestWatch::requested() const {
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}
