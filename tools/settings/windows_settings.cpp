#include "tools/settings/windows_settings.h"

#include <windows.h>
// shellapi.h needs what windows.h declares first.
#include <shellapi.h>

#include <string>
#include <vector>

#include "tools/reports/windows_status.h"
#include "tools/settings/settings_api.h"
#include "tools/windows/attachment.h"
#include "tools/windows/audio_service.h"
#include "tools/windows/default_endpoint.h"
#include "tools/windows/endpoint_keys.h"
#include "tools/windows/endpoints.h"
#include "tools/windows/privileges.h"
#include "tools/windows/wide_string.h"

namespace {

using nlohmann::json;

bool processIsElevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool known =
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

json devicesJson() {
    std::string reason;
    const std::vector<Endpoint> endpoints = readRenderEndpoints(defaultRenderEndpoint(&reason));
    json devices = json::array();
    for (const Endpoint& e : endpoints) {
        if (e.state == deviceStateNotPresent && !e.recorded) continue;
        devices.push_back({{"id", e.guid},
                           {"name", e.name},
                           {"state", stateName(e.state)},
                           {"active", e.active()},
                           {"attached", e.attached},
                           {"attachmentLost", e.lost()},
                           {"enhancementsDisabled", e.enhancementsDisabled},
                           {"default", e.isDefault}});
    }
    return devices;
}

std::string appliedWhen() {
    return restartAudioService() == RestartOutcome::restarted
               ? "the Windows Audio service was restarted: the change applies now"
               : "this system has no Windows Audio service: the change applies after a restart "
                 "of Windows";
}

}  // namespace

json windowsSettingsJson() {
    const StatusReport status = statusReport();
    return {{"devices", devicesJson()},
            {"status",
             {{"lines", status.lines},
              {"facts", json::parse(status.json)},
              {"working", status.working}}},
            {"elevated", processIsElevated()}};
}

json changeAttachment(const json& body) {
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string() ||
        !body.contains("attach") || !body["attach"].is_boolean())
        throw ApiError(400, "the request names an endpoint id and whether to attach");
    const std::optional<std::string> guid = endpointGuidFromId(body["id"].get<std::string>());
    if (!guid || !readRenderEndpoint(*guid, "").has_value())
        throw ApiError(400, "no such render endpoint");
    const bool attach = body["attach"].get<bool>();
    if (!enableBackupAndRestorePrivileges())
        return {{"done", false},
                {"elevationNeeded", true},
                {"message", std::string(attach ? "Attaching" : "Detaching") +
                                " changes the system's audio settings and needs administrator "
                                "rights: open this page as administrator"}};
    if (attach) {
        if (attachEndpoint(*guid) == AttachOutcome::alreadyAttached)
            return {{"done", true}, {"message", *guid + ": already attached, nothing changed"}};
        return {{"done", true}, {"message", *guid + ": attached; " + appliedWhen()}};
    }
    const DetachOutcome outcome = detachEndpoint(*guid);
    removeEmptyRecordKeys();
    if (!outcome.restored) {
        std::string names;
        for (const std::string& name : outcome.replaced)
            names += (names.empty() ? "" : ", ") + name;
        return {{"done", true},
                {"message", *guid + ": nothing restored: Windows or the driver replaced " + names +
                                " since it was attached; left as they are now"}};
    }
    return {{"done", true},
            {"message", *guid + ": detached, its effects restored as they were; " + appliedWhen()}};
}

json relaunchElevated() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return {{"started", false}, {"message", "cannot find this program"}};
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    // "runas" asks Windows for the administrator's rights (the consent prompt); the new run
    // picks a port and a token of its own and opens its own page.
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"runas", program.c_str(), L"ui", nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(result) <= 32)
        return {{"started", false},
                {"message", "Windows did not start the page as administrator: " +
                                systemMessage(::GetLastError())}};
    return {{"started", true},
            {"message",
             "The page opens again as administrator in a new window once Windows "
             "has asked you; this one can be closed."}};
}
