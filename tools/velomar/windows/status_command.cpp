/*
 * Reports whether the effect is set up on this Windows system, as lines of text or one JSON
 * object. The module's registration, the render endpoints and the installed profile are gathered
 * first, and nothing is printed until all are known. They combine into one verdict, which sets the
 * exit status the same way in both formats. The helpers above the command only turn these facts
 * into text; a profile that cannot be loaded is kept as a fact too, so the rest is still reported.
 */
#include "tools/velomar/windows/status_command.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "profile/profile_reader.h"
#include "tools/velomar/installed_profile.h"
#include "tools/velomar/profile_reading.h"
#include "tools/velomar/profile_text.h"
#include "tools/velomar/tool_failure.h"
#include "tools/velomar/windows/default_endpoint.h"
#include "tools/velomar/windows/effect_module.h"
#include "tools/velomar/windows/endpoint_keys.h"
#include "tools/velomar/windows/endpoints.h"
#include "tools/velomar/windows/json_text.h"

namespace {

// Holds one of three outcomes: loaded (error empty, a form set), absent (error empty, form none)
// or refused (error set). The levels mean something only in the first, so readers test error
// before the form.
struct ProfileFacts {
    std::string path;
    ProfileReading reading;
    HearingLevels left{};   // channel processor 0 as the effect set it up
    HearingLevels right{};  // channel processor 1
    std::string error;  // why the effect cannot use it; empty when it can
    std::vector<std::string> warnings;

    // An absent profile is no error, yet it does not count as read.
    bool read() const { return error.empty() && reading.form != ProfileForm::none; }
};

ProfileFacts readProfileFacts() {
    ProfileFacts facts;
    facts.path = installedProfileFile();
    // The processors are needed only for the load; the two sets of levels are copied out before
    // they go.
    auto processors = std::make_unique<ChannelProcessors>();
    try {
        facts.reading = loadInstalledProfile(*processors);
        facts.left = (*processors)[0].hearingLevels;
        facts.right = (*processors)[1].hearingLevels;
    } catch (const ToolFailure& failure) {
        // Only ToolFailure becomes a reported fact; other exceptions leave the command. Warnings
        // are gathered below even after a refusal.
        facts.error = failure.what();
    }
    // What the effect reads differently from what the file seems to say.
    for (const ProfileWarning& warning : profileWarnings(profilePath))
        facts.warnings.push_back(warning.message);
    return facts;
}

// Bands 2 to 6 are 250 Hz to 4 kHz, where an audiogram gives levels.
constexpr std::size_t firstAudiogramBand = 2;
constexpr std::size_t audiogramBands = 5;

// Narrowing to single precision first gives the short form: about 20.1000004 is written as 20.1.
std::string levelText(double level) {
    return shortestFloatText(static_cast<float>(level));
}

std::string earLevels(const HearingLevels& levels) {
    std::string text;
    for (std::size_t i = firstAudiogramBand; i < firstAudiogramBand + audiogramBands; ++i)
        text += (text.empty() ? "" : " ") + levelText(levels[i]);
    return text;
}

// The separator depends on the index, not on empty text as in earLevels, because the text already
// starts with a bracket.
std::string jsonLevels(const HearingLevels& levels) {
    std::string text = "[";
    for (std::size_t i = firstAudiogramBand; i < firstAudiogramBand + audiogramBands; ++i)
        text += (i == firstAudiogramBand ? "" : ", ") + levelText(levels[i]);
    return text + "]";
}

// Goes from the most broken state to the soundest and returns at the first that applies, so each
// later test may rely on the earlier ones having passed.
std::string moduleLine(const RegistrationFacts& module, const std::string& beside) {
    if (!module.classKey && !module.apoKey)
        return "effect module: not registered; run velomar install";
    // Exactly one key is missing here, since both missing has already returned. A class key that
    // is present therefore means the audio engine entry is the absent one.
    if (!module.classKey || !module.apoKey)
        return std::string("effect module: registered in part (") +
               (module.classKey ? "no audio engine entry" : "no COM class") +
               "); run velomar install";
    if (!module.registeredFileExists)
        return "effect module: registered as " + module.registeredPath +
               ", which does not exist; run velomar install";
    std::string line = "effect module: registered, " + module.registeredPath;
    line += module.besideTool ? " (beside this program)"
                              : " (not the module beside this program, " + beside + ")";
    line += module.version.empty() ? ", no version information" : ", version " + module.version;
    return line;
}

// Builds one line from independent facts in a fixed order. Attached is tested before lost, so an
// endpoint gets just one of the three attachment phrases.
std::string endpointLine(const Endpoint& e) {
    std::string line = "endpoint " + e.guid + " " + e.name + ": " + stateName(e.state);
    if (e.isDefault) line += ", default";
    if (e.attached)
        line += ", attached";
    else if (e.lost())
        line += ", attachment lost: Windows or the driver replaced the effect; run velomar attach "
                "again";
    else
        line += ", not attached";
    // The same setting reads differently by attachment: on an attached endpoint it stops the
    // effect, so the line adds the remedy; elsewhere it is merely noted.
    if (e.enhancementsDisabled)
        line += e.attached ? ", enhancements off: the effect does not run; run velomar attach "
                             "again (it turns them on)"
                           : ", enhancements off";
    return line;
}

// The error is tested first because a refused load leaves the reading at its defaults, which must
// not be described as a profile.
std::string profileLine(const ProfileFacts& profile) {
    if (!profile.error.empty()) return "profile: " + profile.error;
    const ProfileReading& r = profile.reading;
    switch (r.form) {
        case ProfileForm::audiogram:
            return "profile " + profile.path + ": audiogram, left " + earLevels(profile.left) +
                   ", right " + earLevels(profile.right) + " dB HL at 250 500 1000 2000 4000 Hz";
        case ProfileForm::age:
            return "profile " + profile.path + ": age " + std::to_string(r.age);
        case ProfileForm::none:
            break;
    }
    return "no profile: the effect uses the no-loss set-up (" + profile.path +
           " does not exist; velomar profile writes it)";
}

std::string formName(ProfileForm form) {
    switch (form) {
        case ProfileForm::audiogram:
            return "audiogram";
        case ProfileForm::age:
            return "age";
        case ProfileForm::none:
            break;
    }
    return "none";
}

// Writes the same keys in every case, with null where a value does not apply. An absent profile
// gives present false, readable false and form "none"; a refused one gives present true, readable
// false and form "unreadable", with the reason in error; a loaded one gives true for both.
std::string profileJson(const ProfileFacts& profile) {
    const ProfileReading& r = profile.reading;
    std::string text = "{\"path\": " + jsonString(profile.path);
    text += ", \"present\": " + jsonBool(!profile.error.empty() || r.form != ProfileForm::none);
    text += ", \"readable\": " + jsonBool(profile.read());
    text += ", \"form\": " + jsonString(profile.error.empty() ? formName(r.form) : "unreadable");
    text += ", \"age\": " +
            (profile.error.empty() && r.form == ProfileForm::age ? std::to_string(r.age) : "null");
    // An age profile leaves both ears null, so levels are given only when the file itself carried
    // them.
    const bool audiogram = profile.error.empty() && r.form == ProfileForm::audiogram;
    text += ", \"left\": " + (audiogram ? jsonLevels(profile.left) : "null");
    text += ", \"right\": " + (audiogram ? jsonLevels(profile.right) : "null");
    text += ", \"warnings\": [";
    for (std::size_t i = 0; i < profile.warnings.size(); ++i)
        text += (i ? ", " : "") + jsonString(profile.warnings[i]);
    text += "], \"error\": " + (profile.error.empty() ? "null" : jsonString(profile.error)) + "}";
    return text;
}

}  // namespace

int statusCommand(bool json) {
    std::string reason;
    // The default endpoint is looked up first because the endpoint list is read with its id. The
    // reason is printed only in the text form, when no id was found.
    const std::string defaultGuid = defaultRenderEndpoint(&reason);
    const RegistrationFacts module = readRegistration();
    const std::vector<Endpoint> endpoints = readRenderEndpoints(defaultGuid);
    const ProfileFacts profile = readProfileFacts();
    int attachedActive = 0;
    // An endpoint that is attached but not active does not count.
    for (const Endpoint& e : endpoints)
        if (e.attached && e.active()) ++attachedActive;
    // All three parts are required. A registered module attached to two active endpoints but
    // without a profile is not working by this test, although the effect then runs with its
    // no-loss set-up.
    const bool working = module.installed() && attachedActive > 0 && profile.read();

    if (json) {
        std::string text = "{\"installed\": " + jsonBool(module.installed());
        text += ", \"module\": {\"classKey\": " + jsonBool(module.classKey) +
                ", \"apoKey\": " + jsonBool(module.apoKey) +
                ", \"path\": " + jsonString(module.registeredPath) +
                ", \"exists\": " + jsonBool(module.registeredFileExists) +
                ", \"besideTool\": " + jsonBool(module.besideTool) +
                ", \"version\": " + (module.version.empty() ? "null" : jsonString(module.version)) + "}";
        text += ", \"endpoints\": [";
        // Every endpoint is listed here, including those the text form leaves out.
        for (std::size_t i = 0; i < endpoints.size(); ++i) {
            const Endpoint& e = endpoints[i];
            text += (i ? ", " : "") + std::string("{\"id\": ") + jsonString(e.guid) +
                    ", \"name\": " + jsonString(e.name) + ", \"state\": " + jsonString(stateName(e.state)) +
                    ", \"attached\": " + jsonBool(e.attached) +
                    ", \"attachmentLost\": " + jsonBool(e.lost()) +
                    ", \"enhancementsDisabled\": " + jsonBool(e.enhancementsDisabled) +
                    ", \"default\": " + jsonBool(e.isDefault) + "}";
        }
        text += "], \"attachedActive\": " + std::to_string(attachedActive);
        text += ", \"profile\": " + profileJson(profile);
        text += ", \"working\": " + jsonBool(working) + "}\n";
        // Written with fputs, so a percent sign in a device name or path is not taken as a format.
        std::fputs(text.c_str(), stdout);
        return working ? 0 : exitBadInput;
    }

    std::printf("%s\n", moduleLine(module, effectModuleBesideTool()).c_str());
    if (endpoints.empty()) std::printf("no render endpoints in this system\n");
    // A device that is not present is shown only if it is recorded, which keeps old, unrelated
    // devices out of the list.
    for (const Endpoint& e : endpoints)
        if (e.state != deviceStateNotPresent || e.recorded) std::printf("%s\n", endpointLine(e).c_str());
    if (defaultGuid.empty()) std::printf("default endpoint: %s\n", reason.c_str());
    std::printf("%s\n", profileLine(profile).c_str());
    for (const std::string& warning : profile.warnings) std::printf("warning: %s\n", warning.c_str());
    // The last line gives the verdict or the next step. With the module not installed no branch
    // prints, as the module line has already said what to run. The third branch is reached only
    // when the profile was not read, because the other two conditions hold there.
    if (working)
        std::printf("the effect is installed, attached to %d active endpoint%s and reads its "
                    "profile\n",
                    attachedActive, attachedActive == 1 ? "" : "s");
    else if (module.installed() && attachedActive == 0)
        std::printf("the effect runs on no endpoint: run velomar attach --default (or an id from "
                    "velomar devices)\n");
    else if (module.installed() && attachedActive > 0)
        std::printf("the effect runs with the no-loss set-up: write a profile with velomar profile\n");
    // Scripts can rely on the status alone: 0 only when everything works, in text and JSON alike.
    return working ? 0 : exitBadInput;
}
