/*
 * Judges whether the effect works on Windows from three things: its registration, the playback
 * devices it is attached to, and the installed profile. statusReport reads each of them once and
 * fills the JSON, the lines and the details from the same values, whichever output is wanted.
 * statusCommand then picks what to print, adds the access lists when asked for details, and turns
 * the verdict into the exit status.
 */
#include "tools/reports/windows_status.h"

#include <cstdio>
#include <string>
#include <vector>

#include "profile/profile_limits.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_failure.h"
#include "tools/reports/profile_status.h"
#include "tools/windows/default_endpoint.h"
#include "tools/windows/effect_module.h"
#include "tools/windows/endpoint_keys.h"
#include "tools/windows/endpoints.h"
#include "tools/windows/profile_folder.h"
#include "tools/windows/wide_string.h"
#include "velomar_version.h"

namespace {

// What a person does about a registration that is missing or broken, on the page or at a prompt.
constexpr char installAgain[] = "install Velomar again (velomar install)";

// The tests run from nothing registered to fully registered, and each relies on the earlier ones
// having returned: the path is looked at only once both keys are known to exist.
std::string moduleLine(const RegistrationFacts& module, const std::string& beside) {
    if (!module.classKey && !module.apoKey)
        return std::string("Velomar's effect is not registered with Windows: ") + installAgain;
    // Exactly one of the two keys is missing here, so classKey alone tells which: if it is
    // present, the engine's list entry is the missing one.
    if (!module.classKey || !module.apoKey)
        return std::string("Velomar's effect is registered only in part (") +
               (module.classKey ? "the audio engine does not list it" : "Windows cannot load it") +
               "): " + installAgain;
    if (!module.registeredFileExists)
        return "Velomar's effect is registered as " + module.registeredPath +
               ", which does not exist: " + installAgain;
    std::string line = "Velomar's effect: registered, " + module.registeredPath;
    line += module.besideTool ? " (beside this program)"
                              : " (not the module beside this program, " + beside + ")";
    line += module.version.empty() ? ", no version information" : ", version " + module.version;
    return line;
}

// Builds the line by appending, so the order of the tests is the order of the words: name, state,
// default, attachment, enhancements. A device without a name is identified by its GUID.
std::string endpointLine(const Endpoint& e) {
    std::string line =
        (e.name.empty() ? "the playback device " + e.guid : e.name) + ": " + stateName(e.state);
    if (e.isDefault) line += ", default";
    if (e.attached)
        line += ", attached";
    else if (e.lost())
        line +=
            ", attachment lost: Windows or the driver replaced the effect; run velomar attach "
            "again";
    else
        line += ", not attached";
    // On an attached device this setting stops the effect, so the line says how to turn it on
    // again; elsewhere it is only mentioned.
    if (e.enhancementsDisabled)
        line += e.attached ? ", enhancements off: the effect does not run; run velomar attach "
                             "again (it turns them on)"
                           : ", enhancements off";
    return line;
}

}  // namespace

StatusReport statusReport() {
    StatusReport report;
    std::string reason;
    std::string reasonDetails;
    // Comes before the endpoints are read, because that call takes the default's GUID. An empty
    // result means that no default was found; reason and reasonDetails are kept for the lines
    // further down.
    const std::string defaultGuid = defaultRenderEndpoint(&reason, &reasonDetails);
    const RegistrationFacts module = readRegistration();
    const std::vector<Endpoint> endpoints = readRenderEndpoints(defaultGuid);
    const ProfileStatus profile = readProfileStatus();
    int attachedActive = 0;
    for (const Endpoint& e : endpoints)
        // With enhancements off the engine runs no system effect there, ours included.
        if (e.attached && e.active() && !e.enhancementsDisabled) ++attachedActive;
    // Empty both when the profile compensates and when none is read, so the closing lines below
    // have to tell these cases apart.
    const std::string noCompensation = shortfallWords(profile);
    // All three parts must hold. If the only attached device has its enhancements off,
    // attachedActive is 0 and the verdict is false even with a good profile.
    const bool working = module.installed() && attachedActive > 0 && profile.compensates();
    report.working = working;

    {
        std::string text = "{\"version\": " + jsonString(velomar::versionText) +
                           ", \"installed\": " + jsonBool(module.installed());
        text += ", \"module\": {\"classKey\": " + jsonBool(module.classKey) +
                ", \"apoKey\": " + jsonBool(module.apoKey) +
                ", \"path\": " + jsonString(module.registeredPath) +
                ", \"exists\": " + jsonBool(module.registeredFileExists) +
                ", \"besideTool\": " + jsonBool(module.besideTool) +
                ", \"version\": " + (module.version.empty() ? "null" : jsonString(module.version)) +
                "}";
        text += ", \"endpoints\": [";
        // Lists every endpoint, including the ones that the lines below leave out.
        for (std::size_t i = 0; i < endpoints.size(); ++i) {
            const Endpoint& e = endpoints[i];
            text += (i ? ", " : "") + std::string("{\"id\": ") + jsonString(e.guid) +
                    ", \"name\": " + jsonString(e.name) +
                    ", \"state\": " + jsonString(stateName(e.state)) +
                    ", \"attached\": " + jsonBool(e.attached) +
                    ", \"attachmentLost\": " + jsonBool(e.lost()) +
                    ", \"enhancementsDisabled\": " + jsonBool(e.enhancementsDisabled) +
                    ", \"default\": " + jsonBool(e.isDefault) + "}";
        }
        text += "], \"attachedActive\": " + std::to_string(attachedActive);
        text += ", \"profile\": " + profileStatusJson(profile);
        text += ", \"compensates\": " + jsonBool(profile.compensates());
        // The newline is part of the text because statusCommand writes it with fputs, which adds
        // none.
        text += ", \"working\": " + jsonBool(working) + "}\n";
        report.json = text;
    }

    std::vector<std::string>& lines = report.lines;
    lines.push_back(std::string("velomar ") + velomar::versionText + " (this program)");
    lines.push_back(moduleLine(module, effectModuleBesideTool()));
    if (endpoints.empty()) lines.push_back("no playback devices in this system");
    // A device that is not present is shown only if it is recorded, which keeps other absent
    // devices out of the list. The GUID goes to the details, apart from the line for everyday
    // reading.
    for (const Endpoint& e : endpoints)
        if (e.state != deviceStateNotPresent || e.recorded) {
            lines.push_back(endpointLine(e));
            report.details.push_back("details: " + e.name + " is endpoint " + e.guid);
        }
    if (defaultGuid.empty()) {
        lines.push_back(reason);
        if (!reasonDetails.empty()) report.details.push_back("details: " + reasonDetails);
    }
    lines.push_back(profileStatusLine(profile));
    for (const std::string& warning : profile.warnings) lines.push_back("warning: " + warning);
    // At most one closing line is added, for the first condition that holds. Two active endpoints
    // with a profile of age 18 marked as a shortfall reach the third branch; one active endpoint
    // without a usable profile reaches the last. If the module is not installed no branch applies,
    // and moduleLine has already described the registration.
    if (working)
        lines.push_back("the effect is installed, attached to " + std::to_string(attachedActive) +
                        " active endpoint" + (attachedActive == 1 ? "" : "s") +
                        " and reads its profile");
    else if (module.installed() && attachedActive == 0)
        lines.push_back(
            "the effect runs on no playback device: attach it to one (a device's switch in "
            "Velomar Settings, or velomar attach)");
    else if (module.installed() && attachedActive > 0 && !noCompensation.empty())
        lines.push_back("the effect is installed, attached to " + std::to_string(attachedActive) +
                        " active endpoint" + (attachedActive == 1 ? "" : "s") +
                        " and reads its profile, " + noCompensation);
    else if (module.installed() && attachedActive > 0)
        lines.push_back(
            "the effect runs with the no-loss set-up: write a profile with velomar profile");
    return report;
}

// The exit status follows report.working in both output forms, so a script can rely on it without
// parsing the text.
int statusCommand(bool json, bool verbose) {
    const StatusReport report = statusReport();
    if (json) {
        std::fputs(report.json.c_str(), stdout);
    } else {
        for (const std::string& line : report.lines) printLine(line);
    }
    // Details are left out with json, so that standard output stays a single JSON object.
    if (verbose && !json) {
        for (const std::string& line : report.details) printLine(line);
        printLine("details: who may read and change the profile, as icacls lists it, now:");
        const std::string folderNow = accessListText(profileFolder());
        const bool filePresent =
            GetFileAttributesW(profileFile().c_str()) != INVALID_FILE_ATTRIBUTES;
        // Without a profile file both fileNow and fileSet stay empty, so the comparison below
        // covers the folder alone.
        const std::string fileNow = filePresent ? accessListText(profileFile()) : "";
        std::fputs((folderNow + fileNow).c_str(), stdout);
        const std::string folderSet = profileAccessText(true);
        const std::string fileSet = filePresent ? profileAccessText(false) : "";
        // Compares the texts character by character. profileAccessText must therefore word and
        // order its entries as accessListText does; otherwise equal rights would be shown as
        // different.
        if (folderNow + fileNow == folderSet + fileSet) {
            printLine("details: as velomar install sets it");
        } else {
            printLine("details: velomar install sets (run it again to set this):");
            std::fputs((folderSet + fileSet).c_str(), stdout);
        }
    }
    return report.working ? 0 : exitBadInput;
}
