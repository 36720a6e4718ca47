/*
 * Judges the values of a listener profile against fixed bounds and words the results for people.
 * judgeProfile passes each level, or the age, to judgeLevel or judgeAge and turns whatever is not
 * accepted into findings, whose methods tell where the value stands.
 */
#include "profile/profile_limits.h"

#include <charconv>
#include <cmath>

#include "processing/age_model.h"

// The model's own bounds, so that the warning and the set-up cannot drift apart.
static_assert(youngestModelledAge == referenceAge);
static_assert(oldestModelledAge + 1 == firstAgeOutsideModel);

std::string shortestFloatText(float value) {
    // The shortest form of a float takes well under 32 characters, so the conversion cannot run
    // out of room. to_chars writes no terminator, so its end pointer bounds the string.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

Judgement judgeLevel(double level) noexcept {
    // This comes first because a NaN fails the comparisons below and would be accepted. The limits
    // themselves pass: 120 is accepted, 120.5 and 200 are warned, 200.5 is refused.
    if (!std::isfinite(level)) return {Verdict::refused, levelNotFinite};
    if (level > highestUsableLevel) return {Verdict::refused, levelAboveAnyListeners};
    if (level < lowestAudiometricLevel || level > highestAudiometricLevel)
        return {Verdict::warned, levelOutsideAudiometricRange};
    return {};
}

Judgement judgeAge(std::int64_t years) noexcept {
    if (years < youngestModelledAge || years > oldestModelledAge)
        return {Verdict::warned, ageOutsideModel};
    return {};
}

// Not the same as a warning: 18 is accepted yet gives no loss. 98 returns false, 99 true.
bool ageGivesNoLoss(std::int64_t years) noexcept {
    return years <= youngestModelledAge || years > oldestModelledAge;
}

std::string ProfileFinding::where() const {
    if (!isLevel) return "age";
    return std::string(rightEar ? "right" : "left") + " ear at " +
           std::to_string(audiogramFrequenciesHz[static_cast<std::size_t>(frequencyIndex)]) + " Hz";
}

std::string ProfileFinding::placeInFile() const {
    if (!isLevel) return "line 2";
    // Line 2 holds the left ear as values 1 to 5 and the right ear as values 7 to 11.
    return "line 2, value " + std::to_string(frequencyIndex + (rightEar ? 7 : 1));
}

// The pointer leads into findings, so it holds only while that vector is unchanged.
const ProfileFinding* ProfileJudgement::refusal() const {
    for (const ProfileFinding& finding : findings)
        if (finding.verdict == Verdict::refused) return &finding;
    return nullptr;
}

ProfileJudgement judgeProfile(const ListenerProfile& profile) {
    ProfileJudgement judgement;
    auto add = [&](ProfileFinding finding) {
        if (finding.verdict == Verdict::accepted) return;
        // Only the first refusal goes to the front: the verdict it sets sends later ones to the
        // end, and no warning lowers it.
        if (finding.verdict == Verdict::refused && judgement.verdict != Verdict::refused) {
            judgement.findings.insert(judgement.findings.begin(), finding);
            judgement.verdict = Verdict::refused;
            return;
        }
        if (judgement.verdict == Verdict::accepted) judgement.verdict = Verdict::warned;
        judgement.findings.push_back(std::move(finding));
    };
    if (!profile.isAudiogram()) {
        const Judgement age = judgeAge(profile.age);
        add({age.verdict, false, false, 0, age.reason, "age " + std::to_string(profile.age)});
        return judgement;
    }
    for (const bool right : {false, true}) {
        const EarLevels& levels = right ? profile.right : profile.left;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const Judgement level = judgeLevel(static_cast<double>(levels[i]));
            add({level.verdict, true, right, static_cast<int>(i), level.reason,
                 shortestFloatText(levels[i]) + " dB HL"});
        }
    }
    return judgement;
}
