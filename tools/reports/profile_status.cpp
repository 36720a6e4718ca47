/*
 * Reads the installed profile once into a ProfileStatus and words that status as a line, as the
 * rest of a sentence or as JSON. readProfileStatus turns a refused file into error text, so the
 * wording functions work from the status alone and do not open the file again. They look at error
 * before the reading, because after a failure the reading holds only its defaults.
 */
#include "tools/reports/profile_status.h"

#include <cstdio>
#include <memory>

#include "profile/profile_limits.h"
#include "profile/profile_parser.h"
#include "tools/common/json_text.h"
#include "tools/common/tool_failure.h"
#include "tools/files/installed_profile.h"

namespace {

// The separator suits the reader: levels 20 and 25 become "20 25" in a line and "20, 25" in a JSON
// array, whose brackets the caller adds.
std::string levelsText(const EarLevels& levels, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < levels.size(); ++i)
        text += (i == 0 ? "" : separator) + shortestFloatText(levels[i]);
    return text;
}

}  // namespace

// Catches ToolFailure only; other exceptions reach the caller.
ProfileStatus readProfileStatus() {
    ProfileStatus status;
    status.path = installedProfileFile();
    try {
        status.reading = readInstalledProfile();
        status.warnings = status.reading.warnings;
    } catch (const ToolFailure& failure) {
        // The throw came before the assignment, so reading is still default and the warnings have
        // to be fetched separately.
        status.error = failure.what();
        // A refused file still says how it is read: its encoding and line 1.
        for (const ProfileWarning& warning : profileWarnings(profilePath))
            status.warnings.push_back(warning.message);
    }
    return status;
}

std::string profileStatusLine(const ProfileStatus& profile) {
    if (!profile.error.empty()) return "profile: " + profile.error;
    // The condition tests whether the optional holds a profile, not the reference itself.
    if (const std::optional<ListenerProfile>& read = profile.reading.profile) {
        if (!read->isAudiogram())
            return "profile " + profile.path + ": age " + std::to_string(read->age);
        return "profile " + profile.path + ": audiogram, left " + levelsText(read->left, " ") +
               ", right " + levelsText(read->right, " ") + " dB HL at 250 500 1000 2000 4000 Hz";
    }
    // Reached with no error and no profile, which means that the file is missing.
    return "no profile: the effect uses the no-loss set-up (" + profile.path +
           " does not exist; velomar profile writes it)";
}

// The read() test comes first because the cases below dereference reading.profile, which read()
// guarantees to hold a value.
std::string shortfallWords(const ProfileStatus& profile) {
    if (!profile.read()) return "";
    constexpr char whatToDo[] =
        "save the listener's own audiogram or age with the settings page or velomar profile";
    const ProfileShortfall& shortfall = profile.reading.shortfall;
    switch (shortfall.kind) {
        case ProfileShortfall::Kind::none:
            break;
        case ProfileShortfall::Kind::ageWithoutLoss:
            // The limits 98 and 18 stand in the words as text while the test uses
            // oldestModelledAge, so a change of that constant needs a change here. An age that is
            // not above it is worded as 18 or less.
            return std::string("which asks for no compensation (age ") +
                   (profile.reading.profile->age > oldestModelledAge ? "above 98" : "18 or less") +
                   "): " + whatToDo;
        case ProfileShortfall::Kind::audiogramReadAsAge:
            return "which is read as age " + std::to_string(profile.reading.profile->age) +
                   " because line 1 is '" + shortfall.line1 +
                   "', not AUDIOGRAM: the audiogram in it is not used; " + whatToDo;
    }
    return "";
}

std::string profileStatusJson(const ProfileStatus& profile) {
    const ProfileReading& r = profile.reading;
    // Means only that there was no error, whereas "readable" in the JSON also needs a profile. A
    // missing file thus gives present false, readable false and error null; a refused one gives
    // present true, readable false and form "unreadable".
    const bool readable = profile.error.empty();
    std::string text = "{\"path\": " + jsonString(profile.path);
    text += ", \"present\": " + jsonBool(!readable || r.profile.has_value());
    text += ", \"readable\": " + jsonBool(profile.read());
    text += ", \"form\": " + jsonString(readable ? r.formName() : "unreadable");
    // An age and an audiogram exclude each other, so either "age" or the pair "left" and "right"
    // is null, and all three are without a usable profile.
    const bool age = readable && r.profile && !r.profile->isAudiogram();
    text += ", \"age\": " + (age ? std::to_string(r.profile->age) : "null");
    const bool audiogram = readable && r.profile && r.profile->isAudiogram();
    text += ", \"left\": " + (audiogram ? "[" + levelsText(r.profile->left, ", ") + "]" : "null");
    text += ", \"right\": " + (audiogram ? "[" + levelsText(r.profile->right, ", ") + "]" : "null");
    // Stays null when there is no shortfall to name, and is then written as JSON null.
    const char* shortfall = nullptr;
    if (profile.read() && r.shortfall.kind == ProfileShortfall::Kind::ageWithoutLoss)
        shortfall = "ageWithoutLoss";
    if (profile.read() && r.shortfall.kind == ProfileShortfall::Kind::audiogramReadAsAge)
        shortfall = "audiogramReadAsAge";
    text += ", \"shortfall\": " + (shortfall ? jsonString(shortfall) : std::string("null"));
    text += ", \"warnings\": [";
    for (std::size_t i = 0; i < profile.warnings.size(); ++i)
        text += (i ? ", " : "") + jsonString(profile.warnings[i]);
    text += "], \"error\": " + (readable ? "null" : jsonString(profile.error)) + "}";
    return text;
}

int profileStatusCommand(bool json) {
    const ProfileStatus profile = readProfileStatus();
    if (json) {
        std::printf("{\"profile\": %s, \"working\": %s}\n", profileStatusJson(profile).c_str(),
                    jsonBool(profile.compensates()).c_str());
    } else {
        std::printf("%s\n", profileStatusLine(profile).c_str());
        for (const std::string& warning : profile.warnings)
            std::printf("warning: %s\n", warning.c_str());
        if (const std::string words = shortfallWords(profile); !words.empty())
            std::printf("the effect reads its profile, %s\n", words.c_str());
    }
    // Stricter than being readable: a profile of age 18 that is marked ageWithoutLoss is read
    // without error, yet ends with exitBadInput.
    return profile.compensates() ? 0 : exitBadInput;
}
