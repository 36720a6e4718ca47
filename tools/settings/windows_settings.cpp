/*
 * Answers the settings page's Windows requests as JSON: a snapshot of playback endpoints and
 * status, attaching or detaching one endpoint, and an elevated start of this program. Refusals
 * such as missing rights come back as done or started false with a message, while a malformed
 * request or an unknown endpoint throws ApiError. No state is kept between calls, so the page sees
 * a change by asking for the snapshot again.
 */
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

json devicesJson() {
    std::string reason;
    const std::vector<Endpoint> endpoints = readRenderEndpoints(defaultRenderEndpoint(&reason));
    json devices = json::array();
    // Also the devices not present now: their endpoints stay, and what is attached to them applies
    // when they are connected again.
    for (const Endpoint& e : endpoints) {
        devices.push_back({{"id", e.guid},
                           {"name", e.name},
                           {"state", stateName(e.state)},
                           {"active", e.active()},
                           {"attached", e.attached},
                           {"attachmentLost", e.lost()},
                           {"enhancementsDisabled", e.enhancementsDisabled},
                           {"default", e.isDefault},
                           {"effect", e.effectNow},
                           {"attachChanges", e.attachChanges}});
    }
    return devices;
}

// Restarts the audio service and words the outcome, so it is an action and not a query: it belongs
// after the endpoint has been changed, once per change, and is not called where nothing changed.
std::string appliedWhen() {
    return restartAudioService() == RestartOutcome::restarted
               ? "the Windows Audio service was restarted: the change applies now"
               : "this system has no Windows Audio service: the change applies after a restart "
                 "of Windows";
}

}  // namespace

json windowsSettingsJson() {
    // The status carries its facts as JSON text, parsed below so that they nest as an object and
    // not as a quoted string. The devices are read afterwards, so a change in between shows in
    // them only.
    const StatusReport status = statusReport();
    return {{"devices", devicesJson()},
            {"status",
             {{"lines", status.lines},
              {"facts", json::parse(status.json)},
              {"working", status.working}}},
            {"elevated", processIsElevated()}};
}

json changeAttachment(const json& body) {
    // contains has to come before operator[]: on a const json, looking up a missing key is
    // undefined behaviour.
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string() ||
        !body.contains("attach") || !body["attach"].is_boolean())
        throw ApiError(400, "the request names an endpoint id and whether to attach");
    const std::optional<std::string> guid = endpointGuidFromId(body["id"].get<std::string>());
    // An empty guid must be ruled out before it is dereferenced. A well-formed GUID is still
    // looked up, as the page may list a device removed since.
    if (!guid || !readRenderEndpoint(*guid, "").has_value())
        throw ApiError(400, "this playback device is no longer in Windows: reload the page",
                       "endpoint " + body["id"].get<std::string>());
    const bool attach = body["attach"].get<bool>();
    // This comes before the endpoint is touched, so both refusals below leave it as it was. Only
    // the run without elevation answers elevationNeeded, since a new elevated run could help
    // there.
    if (!enableBackupAndRestorePrivileges()) {
        // An elevated run that still lacks the rights gains nothing from another elevated run.
        if (processIsElevated())
            return {{"done", false},
                    {"message",
                     "Windows does not give this account the backup and restore rights that "
                     "changing a sound device's effects needs"},
                    {"details", "SeBackupPrivilege and SeRestorePrivilege not held"}};
        return {{"done", false},
                {"elevationNeeded", true},
                {"message", std::string(attach ? "Attaching" : "Detaching") +
                                " changes the system's audio settings and needs administrator "
                                "rights: open this page as administrator"}};
    }
    const std::string name = readRenderEndpoint(*guid, "")->name;
    if (attach) {
        // An endpoint that was already attached returns before appliedWhen, which spares the
        // listener a restart of the audio service.
        if (attachEndpoint(*guid) == AttachOutcome::alreadyAttached)
            return {{"done", true}, {"message", name + ": already attached, nothing changed"}};
        return {{"done", true}, {"message", name + ": attached; " + appliedWhen()}};
    }
    const DetachOutcome outcome = detachEndpoint(*guid);
    removeEmptyRecordKeys();
    switch (outcome.result) {
        case DetachResult::notAttached:
            return {{"done", true}, {"message", name + ": not attached, nothing changed"}};
        case DetachResult::incomplete: {
            // Properties from both lists are reported together: readable words go into the
            // message, raw names into the details. With properties A and B the details end in " A
            // B", each name bringing its own leading space. The audio service is not restarted on
            // this path.
            std::vector<std::wstring> names = outcome.leftAsSet;
            names.insert(names.end(), outcome.stillNamingEffect.begin(),
                         outcome.stillNamingEffect.end());
            std::string words;
            std::string keys;
            for (const std::wstring& property : names) {
                words += (words.empty() ? "" : ", ") + propertyWords(property);
                keys += " " + toUtf8(property);
            }
            return {{"done", false},
                    {"message", name + ": not fully detached: Windows or the driver changed its " +
                                    words +
                                    " since Velomar was attached; nothing is lost, and "
                                    "velomar detach --repair settles it"},
                    {"details", "endpoint " + *guid + keys}};
        }
        default:
            break;
    }
    return {
        {"done", true},
        {"message", name + ": detached, Velomar is no longer in its effects; " + appliedWhen()}};
}

json relaunchElevated() {
    std::wstring program(MAX_PATH, L'\0');
    // A return equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call repeats. MAX_PATH is 260: a path of 300 characters first returns 260, then 300 from a
    // buffer of 520, and the string is trimmed to 300.
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0)
            return {{"started", false},
                    {"message",
                     "Windows did not say where this program is, so it cannot open "
                     "the page as administrator."},
                    {"details", "GetModuleFileNameW: " + systemMessage(::GetLastError())}};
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
    // The HINSTANCE is a status number and no real handle: values above 32 mean success. The error
    // code is fetched at once, before other calls can overwrite it.
    if (reinterpret_cast<INT_PTR>(result) <= 32) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_CANCELLED)
            return {{"started", false},
                    {"message",
                     "You answered no when Windows asked, so this page stays without "
                     "administrator rights."}};
        return {{"started", false},
                {"message", "Windows did not open the page as administrator."},
                {"details", "ShellExecuteW runas: " + systemMessage(error)}};
    }
    return {{"started", true},
            {"message",
             "The page opens again as administrator in a new window once Windows "
             "has asked you; this one can be closed."}};
}
