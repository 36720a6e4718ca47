/*
 * Reports the state of the installed listener profile, as one line of text or one JSON object. The
 * command takes a ProfileStatus from readProfileStatus, which loads the profile with the effect's
 * own loader and keeps a ToolFailure as error text, so a refused profile is a result to show and
 * not an exception. Both formatters look at that error before anything else, because form, age and
 * levels still hold their defaults when it is set.
 */
#include "tools/velomar/profile_status.h"

#include <cstdio>
#include <memory>

#include "profile/profile_reader.h"
#include "tools/velomar/installed_profile.h"
#include "tools/velomar/json_text.h"
#include "tools/velomar/profile_text.h"
#include "tools/velomar/tool_failure.h"

namespace {

// Bands 2 to 6 are 250 Hz to 4 kHz, where an audiogram gives levels.
constexpr std::size_t firstAudiogramBand = 2;
constexpr std::size_t audiogramBands = 5;

// Narrowing to float first makes the text shortest at single precision: 12.3 held as a float and
// widened to double is about 12.3000002, yet it prints as 12.3.
std::string levelText(double level) {
    return shortestFloatText(static_cast<float>(level));
}

std::string levelsText(const HearingLevels& levels, const char* separator) {
    std::string text;
    for (std::size_t i = firstAudiogramBand; i < firstAudiogramBand + audiogramBands; ++i)
        text += (i == firstAudiogramBand ? "" : separator) + levelText(levels[i]);
    return text;
}

}  // namespace

ProfileStatus readProfileStatus() {
    ProfileStatus status;
    status.path = installedProfileFile();
    auto processors = std::make_unique<ChannelProcessors>();
    // Only ToolFailure becomes a status; other exceptions pass through to the caller.
    try {
        status.reading = loadInstalledProfile(*processors);
        status.left = (*processors)[0].hearingLevels;
        status.right = (*processors)[1].hearingLevels;
    } catch (const ToolFailure& failure) {
        status.error = failure.what();
    }
    // Outside the try block, so that warnings are collected for a refused profile too.
    for (const ProfileWarning& warning : profileWarnings(profilePath))
        status.warnings.push_back(warning.message);
    return status;
}

std::string profileStatusLine(const ProfileStatus& profile) {
    if (!profile.error.empty()) return "profile: " + profile.error;
    switch (profile.reading.form) {
        case ProfileForm::audiogram:
            return "profile " + profile.path + ": audiogram, left " +
                   levelsText(profile.left, " ") + ", right " + levelsText(profile.right, " ") +
                   " dB HL at 250 500 1000 2000 4000 Hz";
        case ProfileForm::age:
            return "profile " + profile.path + ": age " + std::to_string(profile.reading.age);
        case ProfileForm::none:
            break;
    }
    return "no profile: the effect uses the no-loss set-up (" + profile.path +
           " does not exist; velomar profile writes it)";
}

std::string profileStatusJson(const ProfileStatus& profile) {
    const ProfileReading& r = profile.reading;
    const bool readable = profile.error.empty();
    std::string text = "{\"path\": " + jsonString(profile.path);
    // An error counts as present: the loader reports a missing file as form none without failing,
    // so only that pair means there is no file.
    text += ", \"present\": " + jsonBool(!readable || r.form != ProfileForm::none);
    text += ", \"readable\": " + jsonBool(profile.read());
    text += ", \"form\": " + jsonString(readable ? formName(r.form) : "unreadable");
    text +=
        ", \"age\": " + (readable && r.form == ProfileForm::age ? std::to_string(r.age) : "null");
    // Levels are given only for an audiogram; for the other forms, and on an error, left and right
    // are null.
    const bool audiogram = readable && r.form == ProfileForm::audiogram;
    text += ", \"left\": " + (audiogram ? "[" + levelsText(profile.left, ", ") + "]" : "null");
    text += ", \"right\": " + (audiogram ? "[" + levelsText(profile.right, ", ") + "]" : "null");
    text += ", \"warnings\": [";
    for (std::size_t i = 0; i < profile.warnings.size(); ++i)
        text += (i ? ", " : "") + jsonString(profile.warnings[i]);
    text += "], \"error\": " + (readable ? "null" : jsonString(profile.error)) + "}";
    return text;
}

int profileStatusCommand(bool json) {
    const ProfileStatus profile = readProfileStatus();
    if (json) {
        // "working" and the exit status below both come from read(), so a script may go by either.
        std::printf("{\"profile\": %s, \"working\": %s}\n", profileStatusJson(profile).c_str(),
                    jsonBool(profile.read()).c_str());
    } else {
        std::printf("%s\n", profileStatusLine(profile).c_str());
        for (const std::string& warning : profile.warnings)
            std::printf("warning: %s\n", warning.c_str());
    }
    return profile.read() ? 0 : exitBadInput;
}
