#include "tools/velomar/windows_verbs.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <vector>

#include "profile/profile_place.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_failure.h"
#include "tools/reports/windows_status.h"
#include "tools/windows/attachment.h"
#include "tools/windows/audio_service.h"
#include "tools/windows/default_endpoint.h"
#include "tools/windows/effect_module.h"
#include "tools/windows/endpoint_keys.h"
#include "tools/windows/endpoints.h"
#include "tools/windows/privileges.h"
#include "tools/windows/wide_string.h"

namespace {

// A name may hold anything a driver wrote; the tab listing is one line per endpoint.
std::string oneField(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

std::string defaultGuid() {
    std::string reason;
    return defaultRenderEndpoint(&reason);
}

int listDevices(bool allStates, bool json, bool tab) {
    std::vector<Endpoint> endpoints = readRenderEndpoints(defaultGuid());
    std::vector<Endpoint> shown;
    for (const Endpoint& endpoint : endpoints)
        if (allStates || endpoint.state != deviceStateNotPresent) shown.push_back(endpoint);
    if (json) {
        std::string text = "[";
        for (const Endpoint& e : shown) {
            text += (text.size() > 1 ? ",\n " : "\n ");
            text += "{\"id\": " + jsonString(e.guid) + ", \"name\": " + jsonString(e.name) +
                    ", \"state\": " + jsonString(stateName(e.state)) +
                    ", \"attached\": " + jsonBool(e.attached) +
                    ", \"enhancementsDisabled\": " + jsonBool(e.enhancementsDisabled) +
                    ", \"default\": " + jsonBool(e.isDefault) + "}";
        }
        text += shown.empty() ? "]\n" : "\n]\n";
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (tab) {
        for (const Endpoint& e : shown)
            std::printf("%s\t%s\t%s\t%s\t%s\n", e.guid.c_str(), oneField(e.name).c_str(),
                        stateName(e.state).c_str(), yesNo(e.attached), yesNo(e.isDefault));
        return 0;
    }
    if (shown.empty()) {
        std::printf(allStates ? "no render endpoints\n"
                              : "no render endpoints (velomar devices --all also lists those not "
                                "present)\n");
        return 0;
    }
    for (const Endpoint& e : shown) {
        char columns[128];
        std::snprintf(columns, sizeof columns, "%s  %-11s  %-15s  %-16s  %-7s  ", e.guid.c_str(),
                      stateName(e.state).c_str(),
                      e.attached ? "attached" : (e.lost() ? "attachment lost" : "not attached"),
                      e.enhancementsDisabled ? "enhancements off" : "enhancements on",
                      e.isDefault ? "default" : "");
        printLine(columns + e.name);
    }
    return 0;
}

void requireElevation() {
    if (!enableBackupAndRestorePrivileges()) throw badInput(elevationNeeded);
}

std::string endpointFromId(const std::string& id) {
    const std::optional<std::string> guid = endpointGuidFromId(id);
    if (!guid)
        throw badUsage(id +
                       ": not an endpoint id (a GUID in braces, as velomar devices lists "
                       "them)");
    return *guid;
}

// The endpoints attach works on: one, the default one, or every active one.
std::vector<std::string> attachTargets(const std::string& id, bool defaultEndpoint, bool all) {
    if (defaultEndpoint) {
        std::string reason;
        const std::string guid = defaultRenderEndpoint(&reason);
        if (guid.empty()) throw badInput(reason);
        return {endpointFromId(guid)};
    }
    if (!all) return {endpointFromId(id)};
    std::vector<std::string> guids;
    for (const Endpoint& endpoint : readRenderEndpoints(""))
        if (endpoint.active()) guids.push_back(endpoint.guid);
    if (guids.empty()) throw badInput("no active render endpoint to attach to");
    return guids;
}

int attachVerb(const std::string& id, bool defaultEndpoint, bool all, bool restart) {
    const std::vector<std::string> targets = attachTargets(id, defaultEndpoint, all);
    requireElevation();
    bool changed = false;
    for (const std::string& guid : targets) {
        if (attachEndpoint(guid) == AttachOutcome::attached) {
            std::printf("%s: attached\n", guid.c_str());
            changed = true;
        } else {
            std::printf("%s: already attached, nothing changed\n", guid.c_str());
        }
    }
    if (changed) applyEndpointChanges(restart);
    return 0;
}

// Detaches each of guids; true when any endpoint changed.
bool detachAll(const std::vector<std::string>& guids) {
    bool changed = false;
    for (const std::string& guid : guids) {
        const DetachOutcome outcome = detachEndpoint(guid);
        if (outcome.restored) {
            std::printf("%s: detached, its effects restored as they were%s\n", guid.c_str(),
                        outcome.emptyKeyLeft ? " (but for the empty FxProperties key attach made, "
                                               "which Windows did not let go)"
                                             : "");
            changed = true;
            continue;
        }
        std::string names;
        for (const std::string& name : outcome.replaced)
            names += (names.empty() ? "" : ", ") + name;
        std::printf(
            "%s: nothing restored: Windows or the driver replaced %s since velomar attach; "
            "left as they are now\n",
            guid.c_str(), names.c_str());
    }
    return changed;
}

int detachVerb(const std::string& id, bool all, bool restart) {
    std::vector<std::string> guids;
    if (all) {
        guids = recordedEndpoints();
        if (guids.empty()) {
            std::printf("velomar attach has no record of any endpoint: nothing to detach\n");
            return 0;
        }
    } else {
        guids.push_back(endpointFromId(id));
    }
    requireElevation();
    const bool changed = detachAll(guids);
    removeEmptyRecordKeys();
    if (changed) applyEndpointChanges(restart);
    return 0;
}

int installVerb() {
    requireElevation();
    callRegistrationExport(false);
    std::printf("registered %s\n", effectModuleBesideTool().c_str());
    const std::string folder = personsPath(profileFolderPath);
    if (createProfileFolder())
        std::printf("created %s (readable by the audio engine)\n", folder.c_str());
    else
        std::printf("kept %s as it is\n", folder.c_str());
    return 0;
}

int uninstallVerb(bool restart) {
    requireElevation();
    const bool changed = detachAll(recordedEndpoints());
    removeEmptyRecordKeys();
    if (callRegistrationExport(true))
        std::printf("unregistered %s\n", effectModuleBesideTool().c_str());
    else
        std::printf("%s was not registered\n", effectModuleBesideTool().c_str());
    if (changed) applyEndpointChanges(restart);
    return 0;
}

}  // namespace

WindowsVerbs::WindowsVerbs(CLI::App& app) {
    devices = app.add_subcommand("devices", "List the render endpoints and the effect on each");
    devices->add_flag("--all", allStates, "Also the endpoints that are not present");
    devices->add_flag("--json", json, "One JSON array of objects");
    devices->add_flag("--tab", tab, "One line per endpoint: id, name, state, attached, default");
    devices->group("Verbs");

    attach = app.add_subcommand("attach", "Make the effect an endpoint's stream effect");
    attach->add_option("ENDPOINT-ID", endpointId, "An endpoint as velomar devices lists it");
    attach->add_flag("--default", defaultEndpoint, "The default playback endpoint");
    attach->add_flag("--all", everyEndpoint, "Every active render endpoint");
    attach->add_flag("--no-restart", noRestart, "Leave the Windows Audio service running");
    attach->group("Verbs");

    detach = app.add_subcommand("detach", "Restore an endpoint's effects as attach found them");
    detach->add_option("ENDPOINT-ID", endpointId, "An endpoint as velomar devices lists it");
    detach->add_flag("--all", everyEndpoint, "Every endpoint velomar attach recorded");
    detach->add_flag("--no-restart", noRestart, "Leave the Windows Audio service running");
    detach->group("Verbs");

    status = app.add_subcommand(
        "status", "Is the effect installed, attached and enabled, and what profile does it read");
    status->add_flag("--json", json, "The same facts as one JSON object");
    status->group("Verbs");

    install = app.add_subcommand(
        "install", "Register the effect module beside this program and create the profile folder");
    install->group("Verbs");
    uninstall = app.add_subcommand(
        "uninstall", "Detach every endpoint velomar attach recorded and unregister the module");
    uninstall->add_flag("--no-restart", noRestart, "Leave the Windows Audio service running");
    uninstall->group("Verbs");
}

std::optional<int> WindowsVerbs::run() const {
    if (devices->parsed()) {
        if (json && tab) throw badUsage("devices: --json or --tab, not both");
        return listDevices(allStates, json, tab);
    }
    if (attach->parsed()) {
        const int ways =
            (endpointId.empty() ? 0 : 1) + (defaultEndpoint ? 1 : 0) + (everyEndpoint ? 1 : 0);
        if (ways != 1) throw badUsage("attach: which endpoint? an ENDPOINT-ID, --default or --all");
        return attachVerb(endpointId, defaultEndpoint, everyEndpoint, !noRestart);
    }
    if (detach->parsed()) {
        if (endpointId.empty() == !everyEndpoint)
            throw badUsage("detach: which endpoint? an ENDPOINT-ID or --all");
        return detachVerb(endpointId, everyEndpoint, !noRestart);
    }
    if (status->parsed()) return statusCommand(json);
    if (install->parsed()) return installVerb();
    if (uninstall->parsed()) return uninstallVerb(!noRestart);
    return std::nullopt;
}
