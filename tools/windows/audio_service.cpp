/*
 * Restarts the Windows Audio service and tells the user when a changed endpoint takes effect.
 * Control runs from applyEndpointChanges to restartAudioService, which opens the manager and then
 * the service, and calls waitFor after the stop and again after the start. A missing service is an
 * ordinary result, while other failures leave as the ToolFailure that serviceFailure builds. Its
 * text says the change is already made, so the registry must be written before this code runs.
 */
#include "tools/windows/audio_service.h"

#include <cstdio>

#include "platform/win32.h"
#include "tools/common/tool_failure.h"
#include "tools/windows/wide_string.h"

namespace {

// The bound applies to each wait separately, so a restart may take about twice this long.
constexpr DWORD waitLimitMs = 30000;
constexpr DWORD pollMs = 100;

// Closes the handle on each way out, including the throws. In restartAudioService the service
// handle is declared after the manager's and is therefore closed first.
struct ServiceHandle {
    SC_HANDLE handle = nullptr;
    ~ServiceHandle() {
        if (handle != nullptr) CloseServiceHandle(handle);
    }
};

// The change is in the registry already; what failed is only when it applies. No advice to
// elevate: the change needed an administrator's rights already, and running it again would
// find nothing to change.
ToolFailure serviceFailure(const char* step, DWORD error) {
    return badInput(std::string("the change is made, but the Windows Audio service ") + step +
                        ": a restart of Windows applies it",
                    "Audiosrv: " + systemMessage(error));
}

// Polls until the service reports the wanted state. False means either that the query failed or
// that the time ran out; with a 100 ms step up to and including 30000 that is 301 queries.
bool waitFor(SC_HANDLE service, DWORD wanted) {
    for (DWORD waited = 0; waited <= waitLimitMs; waited += pollMs) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                  sizeof status, &needed))
            return false;
        if (status.dwCurrentState == wanted) return true;
        Sleep(pollMs);
    }
    return false;
}

}  // namespace

RestartOutcome restartAudioService() {
    ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (manager.handle == nullptr) throw serviceFailure("could not be reached", GetLastError());
    ServiceHandle service{OpenServiceW(manager.handle, L"Audiosrv",
                                       SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS)};
    if (service.handle == nullptr) {
        const DWORD error = GetLastError();
        // Read before anything else can overwrite the last error; only this code means that there
        // is nothing to restart.
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) return RestartOutcome::noService;
        throw serviceFailure("could not be opened", error);
    }
    SERVICE_STATUS status{};
    if (!ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        // A service that is already stopped is fine: the wait below succeeds at its first query
        // and the start follows.
        if (error != ERROR_SERVICE_NOT_ACTIVE) throw serviceFailure("did not stop", error);
    }
    // The stop request returns while the service may still be stopping, and a start sent then
    // would be refused.
    if (!waitFor(service.handle, SERVICE_STOPPED))
        throw serviceFailure("did not stop within 30 s", GetLastError());
    if (!StartServiceW(service.handle, 0, nullptr))
        throw serviceFailure("did not start again", GetLastError());
    if (!waitFor(service.handle, SERVICE_RUNNING))
        throw serviceFailure("did not start within 30 s", GetLastError());
    return RestartOutcome::restarted;
}

void applyEndpointChanges(bool restart) {
    if (!restart) {
        std::printf(
            "the audio engine applies the change once the Windows Audio service restarts "
            "(or Windows does)\n");
        return;
    }
    if (restartAudioService() == RestartOutcome::restarted)
        std::printf("restarted the Windows Audio service: the change applies now\n");
    else
        std::printf(
            "no Windows Audio service on this system: a restart of Windows applies the "
            "change\n");
}
