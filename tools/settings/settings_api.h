#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "profile/listener_profile.h"

// A request the page made that cannot be served as asked: answered with status and a sentence.
struct ApiError : std::runtime_error {
    ApiError(int status, const std::string& message)
        : std::runtime_error(message), status(status) {}
    int status;
};

// {"form":"audiogram","left":[5 levels],"right":[5 levels]} or {"form":"age","age":N}, judged
// by the profile's limits: what they refuse (or what is no number) is ApiError 400, saying which
// value and why in the words of every other face ("left ear at 250 Hz: 201 dB HL is above 200 dB
// HL, beyond any listener's hearing level").
ListenerProfile profileFromJson(const nlohmann::json& body);

// The profile's limits as the page judges a field by them: {"level": {"refusedAbove",
// "warnedBelow", "warnedAbove", the reasons}, "age": {"warnedBelow", "warnedAbove", "reason"},
// "notANumber"}, so that the page's verdicts and words are the table's.
nlohmann::json profileLimitsJson();

// The limits' warnings for profile, one sentence each ("age 12 is outside 18 to 98: ...").
nlohmann::json profileWarningsJson(const ListenerProfile& profile);

// The installed profile as the effect reads it, in the page's form ("form":"none" when there is
// none), with its warnings. Throws ToolFailure when the effect would refuse it.
nlohmann::json installedProfileJson();
// The same for the bytes the installed file held (none: no file), as while a profile is tried.
nlohmann::json installedProfileJson(const std::optional<std::string>& bytes);

// The fit of the two channels a listener hears most (0 left, 1 right) as the effect sets them
// up from this profile: for every band its centre, hearing level and whether the profile carries
// it, the prescribed gain and ratio, and the steady gain the processor measures for a tone at the
// band's centre at -60, -40 and -20 dBFS. {"profile", "warnings", "channels"}.
nlohmann::json fitJson(const ListenerProfile& profile);

// Writes profile as the installed profile, replacing it atomically, and reads it back as the
// effect does. Returns {"path", "backup" (an earlier file not written by velomar, kept beside;
// null when none), "profile", "warnings", "uses" (what now uses it, one sentence: on Linux the
// PipeWire export's running device, given the profile's values at once)}. Throws ToolFailure when
// the file cannot be written.
nlohmann::json saveInstalledProfile(const ListenerProfile& profile);
