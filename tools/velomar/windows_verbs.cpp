/*
 * Turns the command line verbs of this tool into calls on the endpoint, attachment and
 * registration helpers, and prints what came of them. The constructor binds each option to a
 * field, parsing fills the fields, and run() checks their combination and hands plain values to a
 * function of the unnamed namespace. Attach and detach first settle the list of endpoint ids, ask
 * for administrator rights before the first write, then work through the ids in turn.
 * applyEndpointChanges comes once, after the last endpoint, and only when something changed. The
 * int passed back is the exit status; wrong usage or input leaves as an exception.
 */
#include "tools/velomar/windows_verbs.h"

#include <fcntl.h>
#include <io.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <vector>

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
#include "tools/windows/profile_folder.h"
#include "tools/windows/wide_string.h"

namespace {

// A name may hold anything a driver wrote; the tab listing is one line per endpoint.
std::string oneField(std::string text) {
    // Each tab, line feed or carriage return becomes one space, so "USB\tDAC" is listed as "USB
    // DAC" and cannot push the later columns out of place.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// Drops the reason text, because a list of devices is still worth printing when there is no
// default one. attachTargets keeps the reason, since there a missing default ends the command.
std::string defaultGuid() {
    std::string reason;
    return defaultRenderEndpoint(&reason);
}

// The forms are tried in the order JSON, tab, plain text. Each returns 0 for an empty list too, so
// a calling program has to look at the output, "[]" or no lines at all, to learn that there are no
// devices.
int listDevices(bool allStates, bool json, bool tab, bool utf16) {
    std::vector<Endpoint> endpoints = readRenderEndpoints(defaultGuid());
    std::vector<Endpoint> shown;
    // Without --all only the state "not present" is filtered out; an endpoint in another inactive
    // state is still listed. The filter holds for all three forms.
    for (const Endpoint& endpoint : endpoints)
        if (allStates || endpoint.state != deviceStateNotPresent) shown.push_back(endpoint);
    if (json) {
        std::string text = "[";
        for (const Endpoint& e : shown) {
            // Before the first object the text is just the bracket, of length 1, so the comma goes
            // in front of the second object and those after it.
            text += (text.size() > 1 ? ",\n " : "\n ");
            text += "{\"id\": " + jsonString(e.guid) + ", \"name\": " + jsonString(e.name) +
                    ", \"state\": " + jsonString(stateName(e.state)) +
                    ", \"attached\": " + jsonBool(e.attached) +
                    ", \"enhancementsDisabled\": " + jsonBool(e.enhancementsDisabled) +
                    ", \"default\": " + jsonBool(e.isDefault) +
                    ", \"effect\": " + jsonString(e.effectNow) + "}";
        }
        text += shown.empty() ? "]\n" : "\n]\n";
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (tab) {
        std::string text;
        // The column order is the format its readers depend on: id, name, state, attached,
        // default. The UTF-16 form needs its CR written here, because it goes out in binary mode,
        // where the runtime adds none.
        for (const Endpoint& e : shown)
            text += e.guid + "\t" + oneField(e.name) + "\t" + stateName(e.state) + "\t" +
                    yesNo(e.attached) + "\t" + yesNo(e.isDefault) + (utf16 ? "\r\n" : "\n");
        if (!utf16) {
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        // For the setup program, whose FileReadUTF16LE reads names in any script; the ANSI
        // FileRead would turn "Kopfhörer" into the code page's guess. Bytes as they are: no
        // line-end translation of the C runtime's text mode.
        const std::wstring wide = L"\xFEFF" + toWide(text);
        // Text still in the buffer must go out before the mode changes, or it would be written
        // without the line-end translation it was meant to have.
        std::fflush(stdout);
        // In text mode a CR byte would be put before each 0x0A byte. A UTF-16 unit is two bytes,
        // so that single byte would shift everything after it by half a character.
        _setmode(_fileno(stdout), _O_BINARY);
        std::fwrite(wide.data(), sizeof(wchar_t), wide.size(), stdout);
        return 0;
    }
    if (shown.empty()) {
        std::printf(allStates ? "no playback devices\n"
                              : "no playback devices connected (velomar devices --all also lists "
                                "those not present)\n");
        return 0;
    }
    // The name first, as Windows' sound settings show it; the id, which attach and detach also
    // take, on the line below.
    for (const Endpoint& e : shown) {
        std::string facts = stateName(e.state);
        if (e.isDefault) facts += ", default";
        // Attached is asked first, so a lost attachment is mentioned only for an endpoint the
        // effect is not attached to now.
        facts += e.attached ? ", attached" : (e.lost() ? ", attachment lost" : ", not attached");
        facts += e.enhancementsDisabled ? ", enhancements off" : ", enhancements on";
        printLine((e.name.empty() ? "(no name)" : e.name) + ": " + facts +
                  "; effect now: " + e.effectNow);
        printLine("  id " + e.guid);
    }
    return 0;
}

// Compares without regard to case and without language rules, so "speakers" matches "Speakers"
// under every locale. The length -1 makes the call read up to the terminating zero; the temporary
// wide strings live until the comparison is done.
bool sameName(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(toWide(a).c_str(), -1, toWide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The endpoint's key from what a person gives: its id as velomar devices lists it (or the
// MMDevice form), or its name when no other endpoint has that name. A name only ever selects
// one of the keys the registry lists.
std::string endpointFromId(const std::string& given) {
    if (const std::optional<std::string> guid = endpointGuidFromId(given)) return *guid;
    // Text accepted as an id never gets here, so an id wins over a name. The search covers
    // endpoints that are not present too: if "Speakers" names a connected and an absent one, two
    // are found and the id is asked for. Endpoints without a name are passed over, so that empty
    // text cannot select one.
    std::vector<std::string> named;
    for (const Endpoint& endpoint : readRenderEndpoints(""))
        if (!endpoint.name.empty() && sameName(endpoint.name, given))
            named.push_back(endpoint.guid);
    if (named.size() == 1) return named.front();
    if (named.empty())
        throw badUsage("no playback device is named \"" + given +
                       "\" (velomar devices --all lists their names and ids)");
    throw badUsage(std::to_string(named.size()) + " playback devices are named \"" + given +
                   "\": give the id of the one you mean (velomar devices lists them)");
}

// What a person types to name the endpoint in a command: its name in quotes where that names
// it alone, else its id.
std::string commandWord(const std::string& guid) {
    const std::optional<Endpoint> endpoint = readRenderEndpoint(guid, "");
    // A quote inside the name would end the quoted word early on the command line, so such a name
    // is replaced by the id.
    if (!endpoint || endpoint->name.empty() || endpoint->name.find('"') != std::string::npos)
        return guid;
    // The count includes the endpoint itself, so 1 means the name is unique. With two endpoints
    // named "Speakers" it is 2, and the id is given, since endpointFromId would refuse the name.
    int same = 0;
    for (const Endpoint& other : readRenderEndpoints(""))
        if (sameName(other.name, endpoint->name)) ++same;
    return same == 1 ? "\"" + endpoint->name + "\"" : guid;
}

// The endpoints attach works on: one, the default one, every active one, or every one Windows
// knows (a device unplugged or not present keeps its endpoint, and what is attached to it, for
// when it comes back).
std::vector<std::string> attachTargets(const std::string& id, bool defaultEndpoint, bool all,
                                       bool known) {
    // run() lets exactly one way of choosing through, so the order of these branches settles no
    // conflict there.
    if (defaultEndpoint) {
        std::string reason;
        std::string details;
        const std::string guid = defaultRenderEndpoint(&reason, &details);
        if (guid.empty()) throw badInput(reason, details);
        // Passed through endpointFromId like typed text, so that the default endpoint's id takes
        // the same form as one given by hand.
        return {endpointFromId(guid)};
    }
    if (!all && !known) return {endpointFromId(id)};
    // With known the state is not looked at; otherwise only active endpoints are taken. An empty
    // result is an error, so that attaching to nothing does not pass for success.
    std::vector<std::string> guids;
    for (const Endpoint& endpoint : readRenderEndpoints(""))
        if (known || endpoint.active()) guids.push_back(endpoint.guid);
    if (guids.empty())
        throw badInput(known ? "Windows knows no playback device to attach to"
                             : "no playback device is connected to attach to (velomar devices "
                               "--all lists the others)");
    return guids;
}

// Joins the words as a sentence would: one name stands alone, two are joined by "and", three give
// "a, b and c".
std::string wordsOf(const std::vector<std::wstring>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + propertyWords(names[i]);
    return text;
}

// A space goes before each name, so the result can follow the endpoint's id directly and adds
// nothing when the list is empty.
std::string keysOf(const std::vector<std::wstring>& names) {
    std::string text;
    for (const std::wstring& name : names) text += " " + toUtf8(name);
    return text;
}

int attachVerb(const std::string& id, bool defaultEndpoint, bool all, bool known, bool restart,
               bool dryRun) {
    // The whole list is settled before the first write, so an unknown or ambiguous name ends the
    // command with no endpoint touched.
    const std::vector<std::string> targets = attachTargets(id, defaultEndpoint, all, known);
    // Answered before administrator rights are asked for, since this branch only reads and prints.
    if (dryRun) {
        for (const std::string& guid : targets) {
            const std::optional<Endpoint> endpoint = readRenderEndpoint(guid, "");
            if (!endpoint)
                throw badInput("no playback device has the id " + guid +
                               " (velomar devices --all lists them all)");
            std::printf(
                "%s: %s (effect now: %s)\n", deviceName(guid).c_str(),
                endpoint->attached ? "already attached, nothing would change" : "would be attached",
                endpoint->effectNow.c_str());
            for (const std::string& change : endpoint->attachChanges)
                std::printf("  %s\n", change.c_str());
            std::printf("  details: endpoint %s\n", guid.c_str());
        }
        std::printf("nothing written (--dry-run)\n");
        return 0;
    }
    requireAdministratorRights("changing a sound device's effects");
    bool changed = false;
    for (const std::string& guid : targets) {
        // Read before attaching, because attachChanges tells what attaching would change from the
        // present state. Once the values are written, that description can no longer be had.
        const std::optional<Endpoint> before = readRenderEndpoint(guid, "");
        if (attachEndpoint(guid) == AttachOutcome::attached) {
            std::printf("%s: attached\n", deviceName(guid).c_str());
            if (before)
                for (const std::string& change : before->attachChanges)
                    std::printf("  %s\n", change.c_str());
            changed = true;
        } else {
            std::printf("%s: already attached, nothing changed\n", deviceName(guid).c_str());
        }
        std::printf("  details: endpoint %s\n", guid.c_str());
    }
    // Skipped when each target was attached already, so repeating the command has no effect on the
    // audio service.
    if (changed) applyEndpointChanges(restart);
    return 0;
}

// The two flags are independent: changed decides whether applyEndpointChanges is called, complete
// decides the exit status. One endpoint may be changed and still have something left over.
struct DetachSummary {
    bool changed = false;  // any endpoint's values changed
    bool complete = true;  // nothing is left to put back
};

// Detaches each of guids (with repair, see detachEndpoint), saying what happened to each.
DetachSummary detachAll(const std::vector<std::string>& guids, bool repair) {
    DetachSummary summary;
    for (const std::string& guid : guids) {
        const std::string name = deviceName(guid);
        const DetachOutcome outcome = detachEndpoint(guid, repair);
        // Added up over the endpoints: one that changed is enough, and a later unchanged one does
        // not clear the flag.
        summary.changed = summary.changed || outcome.changed;
        switch (outcome.result) {
            case DetachResult::notAttached:
                std::printf("%s: not attached, nothing changed\n", name.c_str());
                break;
            case DetachResult::endpointGone:
                std::printf(
                    "%s: no longer in Windows (its driver was removed or replaced); nothing "
                    "there can use Velomar, and the record of it is removed\n",
                    name.c_str());
                break;
            case DetachResult::restored:
                std::printf("%s: detached, Velomar is no longer in its effects%s\n", name.c_str(),
                            outcome.leftAsSet.empty()
                                ? ", which are as they were before velomar attach"
                                : "");
                // Filled in this case only after a repair; without repair, one value left as set
                // makes the result incomplete.
                if (!outcome.leftAsSet.empty())
                    std::printf("  kept as Windows or the driver set it since: its %s\n",
                                wordsOf(outcome.leftAsSet).c_str());
                if (outcome.emptyKeyLeft)
                    std::printf(
                        "  the empty effects key attach made stays: Windows did not "
                        "let it go\n");
                break;
            case DetachResult::incomplete:
                // The loop goes on with the next endpoint; detachVerb turns the flag into a
                // failing exit status at the end. Both messages below can appear for the same
                // endpoint, as they speak of different properties.
                summary.complete = false;
                if (!outcome.leftAsSet.empty())
                    std::printf(
                        "%s: not fully detached: Windows or the driver changed its %s since "
                        "velomar attach; left as it is now, and what was there before is still "
                        "saved\n",
                        name.c_str(), wordsOf(outcome.leftAsSet).c_str());
                if (!outcome.stillNamingEffect.empty())
                    std::printf(
                        "%s: Velomar is still in its %s, put there by other means or left "
                        "after a partial change; velomar has no saved form of it\n",
                        name.c_str(), wordsOf(outcome.stillNamingEffect).c_str());
                // commandWord gives a quoted name or an id that endpointFromId accepts, so the
                // line can be typed as printed.
                printLine("  velomar detach --repair " + commandWord(guid) +
                          " takes Velomar out of all its effects and keeps what Windows or the "
                          "driver set");
                break;
        }
        // The temporary string lives until the printf statement ends, so its c_str() is valid for
        // the call.
        std::printf("  details: endpoint %s%s\n", guid.c_str(),
                    keysOf(outcome.leftAsSet).append(keysOf(outcome.stillNamingEffect)).c_str());
    }
    return summary;
}

// Every endpoint velomar attach recorded and every one whose effects name Velomar, once each.
std::vector<std::string> everyAttachment() {
    // The recorded endpoints come first and keep the spelling of their record key. Ids are
    // compared with sameClsid, not as plain strings, because the record and the endpoint's own key
    // may spell the same id differently, and a plain comparison would detach it twice.
    std::vector<std::string> guids = recordedEndpoints();
    for (const std::string& guid : endpointsNamingEffect()) {
        bool listed = false;
        for (const std::string& known : guids)
            listed = listed || sameClsid(toWide(known), toWide(guid));
        if (!listed) guids.push_back(guid);
    }
    return guids;
}

int detachVerb(const std::string& id, bool all, bool repair, bool restart) {
    std::vector<std::string> guids;
    if (all) {
        guids = everyAttachment();
        // Returns before administrator rights are asked for, as there is nothing to write.
        if (guids.empty()) {
            std::printf("Velomar is attached to no device: nothing changed\n");
            return 0;
        }
    } else {
        guids.push_back(endpointFromId(id));
    }
    requireAdministratorRights("changing a sound device's effects");
    const DetachSummary summary = detachAll(guids, repair);
    // Must follow detachAll: only when the records of the endpoints are gone can the keys above
    // them be empty.
    removeEmptyRecordKeys();
    if (summary.changed) applyEndpointChanges(restart);
    // The exit status tells of failure if even one endpoint has something left, although the
    // others are detached.
    return summary.complete ? 0 : exitBadInput;
}

int installVerb() {
    requireAdministratorRights("installing Velomar");
    // False asks for registration; uninstallVerb passes true to undo it. A failure thrown here
    // comes before the profile folder is touched.
    callRegistrationExport(false);
    std::printf("registered %s\n", effectModuleBesideTool().c_str());
    // True for a new folder. For one that was there already the message says "set" instead of
    // "created".
    const bool created = createProfileFolder();
    std::printf(
        "%s %s: whoever is signed in at this PC can save the profile there, the audio "
        "engine can read it\n",
        created ? "created" : "set", toUtf8(profileFolder()).c_str());
    return 0;
}

int uninstallVerb(bool restart) {
    requireAdministratorRights("uninstalling Velomar");
    // The class goes: no endpoint may keep naming it, recorded or not.
    const bool changed = detachAll(everyAttachment(), true).changed;
    removeEmptyRecordKeys();
    if (callRegistrationExport(true))
        std::printf("unregistered %s\n", effectModuleBesideTool().c_str());
    else
        std::printf("%s was not registered\n", effectModuleBesideTool().c_str());
    // Left until the endpoint values and the registration are both dealt with, so that one call
    // covers the two.
    if (changed) applyEndpointChanges(restart);
    return 0;
}

}  // namespace

// The parser keeps references to the fields, so this object must stay where it is until parsing is
// done. Some fields serve several verbs, such as endpointId for attach and detach or noRestart for
// three of them; run() reads them for the verb it finds first.
WindowsVerbs::WindowsVerbs(CLI::App& app) {
    devices = app.add_subcommand("devices", "List the render endpoints and the effect on each");
    devices->add_flag("--all", allStates, "Also the endpoints that are not present");
    devices->add_flag("--json", json, "One JSON array of objects");
    devices->add_flag("--tab", tab, "One line per endpoint: id, name, state, attached, default");
    devices->add_flag("--utf16", utf16,
                      "With --tab: UTF-16 LE with a byte-order mark and CR LF, as the setup "
                      "program reads it");
    devices->group("Verbs");

    attach = app.add_subcommand("attach", "Make the effect an endpoint's stream effect");
    // The parser does not demand the word, since a flag can take its place; run() checks that
    // exactly one way of choosing was given.
    attach->add_option("DEVICE", endpointId,
                       "A playback device's name or id, as velomar devices lists them");
    attach->add_flag("--default", defaultEndpoint, "The default playback endpoint");
    attach->add_flag("--all", everyEndpoint, "Every active render endpoint");
    attach->add_flag("--known", knownEndpoints,
                     "Every render endpoint Windows knows, also those unplugged, disabled or not "
                     "present now, so that Velomar is there when they are connected again");
    attach->add_flag("--no-restart", noRestart, "Leave the Windows Audio service running");
    attach->add_flag("--dry-run", dryRun,
                     "Say what attaching would switch off or on; write nothing");
    attach->group("Verbs");

    detach = app.add_subcommand("detach", "Restore an endpoint's effects as attach found them");
    detach->add_option("DEVICE", endpointId,
                       "A playback device's name or id, as velomar devices lists them");
    detach->add_flag("--all", everyEndpoint,
                     "Every endpoint velomar attach recorded or whose effects name Velomar");
    detach->add_flag("--repair", repair,
                     "Take Velomar out of every effect of the endpoint, also where nothing is "
                     "saved, and keep what Windows or the driver set since");
    detach->add_flag("--no-restart", noRestart, "Leave the Windows Audio service running");
    detach->group("Verbs");

    status = app.add_subcommand(
        "status", "Is the effect installed, attached and enabled, and what profile does it read");
    status->add_flag("--json", json, "The same facts as one JSON object");
    status->add_flag("--verbose", verbose, "Also who may read and change the profile");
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
        // The parser takes these flags independently of each other, so combinations that make no
        // sense are refused here, before any device is read.
        if (json && tab) throw badUsage("devices: --json or --tab, not both");
        if (utf16 && !tab) throw badUsage("devices: --utf16 goes with --tab");
        return listDevices(allStates, json, tab, utf16);
    }
    if (attach->parsed()) {
        // Counts the ways given: "attach" alone makes 0, "attach Speakers --all" makes 2, and both
        // are refused. Empty text for the device counts as not given.
        const int ways = (endpointId.empty() ? 0 : 1) + (defaultEndpoint ? 1 : 0) +
                         (everyEndpoint ? 1 : 0) + (knownEndpoints ? 1 : 0);
        if (ways != 1)
            throw badUsage("attach: which device? its name or id, --default, --all or --known");
        return attachVerb(endpointId, defaultEndpoint, everyEndpoint, knownEndpoints, !noRestart,
                          dryRun);
    }
    if (detach->parsed()) {
        // True when neither is given (true == true) and when both are (false == false), so exactly
        // one of name and --all gets past.
        if (endpointId.empty() == !everyEndpoint)
            throw badUsage("detach: which device? its name or id, or --all");
        return detachVerb(endpointId, everyEndpoint, repair, !noRestart);
    }
    if (status->parsed()) return statusCommand(json, verbose);
    if (install->parsed()) return installVerb();
    if (uninstall->parsed()) return uninstallVerb(!noRestart);
    // None of these verbs was given, which leaves the command to the caller.
    return std::nullopt;
}
