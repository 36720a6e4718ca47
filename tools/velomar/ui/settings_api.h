#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tools/velomar/profile_text.h"

// A request the page made that cannot be served as asked: answered with status and a sentence.
struct ApiError : std::runtime_error {
    ApiError(int status, const std::string& message)
        : std::runtime_error(message), status(status) {}
    int status;
};

// A profile as the page edits it: an audiogram of both ears at 250 Hz to 4 kHz, or an age.
struct ProfileChoice {
    bool audiogram = true;
    EarLevels left{};   // channel 0
    EarLevels right{};  // channel 1
    int age = 0;
};

inline constexpr float lowestLevelDbHl = -10.0f;
inline constexpr float highestLevelDbHl = 120.0f;
inline constexpr int lowestAge = 0;
inline constexpr int highestAge = 130;

// {"form":"audiogram","left":[5 levels],"right":[5 levels]} or {"form":"age","age":N}. Levels lie
// within -10 to 120 dB HL and ages within 0 to 130, else ApiError 400 says which value is wrong.
ProfileChoice profileFromJson(const nlohmann::json& body);

// The text velomar profile writes for this choice.
std::string profileTextOf(const ProfileChoice& choice);

// The installed profile as the effect loads it, in the page's form ("form":"none" when there is
// none). Throws ToolFailure when the effect would refuse it.
nlohmann::json installedProfileJson();

// The fit of the two channels a listener hears most (0 left, 1 right) as the effect sets them
// up from a file holding this profile's text, loaded by the effect's own loader: for every band
// its centre, hearing level and whether the profile carries it, the prescribed gain and ratio,
// and the steady gain the processor measures for a tone at the band's centre at -60, -40 and
// -20 dBFS.
nlohmann::json fitJson(const ProfileChoice& choice);

// Writes choice as the installed profile, replacing it atomically, and reads it back as the
// effect does. Returns {"path", "profile"}. Throws ToolFailure when the file cannot be written.
nlohmann::json saveInstalledProfile(const ProfileChoice& choice);
