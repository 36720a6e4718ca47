#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "profile/listener_profile.h"

// How a profile's value is judged, the same for every face (the loader, the command line, the
// page, the plugin, the export): refused where the effect's loader refuses it, so that the effect
// would fall back to no loss; warned where the effect reads it but audiology would not give it;
// accepted otherwise.
enum class Verdict { accepted, warned, refused };

// No audiometer measures beyond about 130 dB HL. A level far above that prescribes gains that
// lift the noise floor to full scale, and from about 13000 dB HL on a gain no double holds, which
// turns even silence into full-scale DC: such a profile cannot be a listener's.
inline constexpr double highestUsableLevel = 200.0;
// The range of a clinical audiogram.
inline constexpr double lowestAudiometricLevel = -10.0;
inline constexpr double highestAudiometricLevel = 120.0;
// The ages the age model estimates a loss for; it counts every other age as 18.
inline constexpr std::int32_t youngestModelledAge = 18;
inline constexpr std::int32_t oldestModelledAge = 98;

// The reasons, as every face words them after the value: "130 dB HL is outside ...".
inline constexpr char levelNotFinite[] = "not a finite hearing level";
inline constexpr char levelAboveAnyListeners[] =
    "above 200 dB HL, beyond any listener's hearing level";
inline constexpr char levelOutsideAudiometricRange[] =
    "outside the audiometric range -10 to 120 dB HL";
inline constexpr char ageOutsideModel[] =
    "outside 18 to 98: the effect treats it as 18 (no age-related loss)";
inline constexpr char notANumber[] = "not a number";

struct Judgement {
    Verdict verdict = Verdict::accepted;
    const char* reason = nullptr;  // null when accepted
};

// A hearing level in dB HL.
Judgement judgeLevel(double level) noexcept;
// An age in years.
Judgement judgeAge(std::int64_t years) noexcept;
// True for the ages the age model gives no loss for: 18 or less, and above 98 (counted as 18).
bool ageGivesNoLoss(std::int64_t years) noexcept;

// What the table says of one value of a profile.
struct ProfileFinding {
    Verdict verdict = Verdict::accepted;
    bool isLevel = false;
    bool rightEar = false;
    int frequencyIndex = 0;  // into audiogramFrequenciesHz
    const char* reason = nullptr;
    std::string value;  // "130 dB HL", "age 12"

    // "130 dB HL is outside the audiometric range -10 to 120 dB HL".
    std::string words() const { return value + " is " + reason; }
    // "left ear at 4000 Hz" or "age".
    std::string where() const;
    // The value's place in a profile file's line 2 ("line 2, value 5"), or of the age ("line 2").
    std::string placeInFile() const;
};

// Every value of profile that is not accepted, the first refused one first, then the warnings in
// the order of the values (left ear, right ear, from 250 Hz up).
struct ProfileJudgement {
    Verdict verdict = Verdict::accepted;
    std::vector<ProfileFinding> findings;
    const ProfileFinding* refusal() const;
};
ProfileJudgement judgeProfile(const ListenerProfile& profile);

// The shortest decimal text of value that reads back (stof) as exactly value.
std::string shortestFloatText(float value);
