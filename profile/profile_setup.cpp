/*
 * Turns a listener's audiogram or age into hearing levels for each channel processor and
 * configures the processors from them. Both forms of profile first become a full set of levels, by
 * levelsFromAudiogram or levelsFromAge, and then meet in setUpFromLevels. An audiogram can be
 * refused, and that is settled while the levels are still a local value, so no processor is
 * touched before the whole line has passed. An age is not checked here and cannot fail.
 */
#include "profile/profile_setup.h"

#include <cmath>

#include "processing/age_model.h"

namespace {

// Line 2 of an audiogram: values 1 to 5 are channel 0 at 250 Hz to 4 kHz, values 7 to 11
// channel 1; those frequencies are bands 2 to 6.
constexpr int firstAudiogramBand = 2;
constexpr int audiogramBandCount = 5;
// An index from 0, so it is value 7 of the line. Indexes 5 and 11 (values 6 and 12) are neither
// judged nor used.
constexpr int channel1FirstValue = 6;

// Bands outside 2 to 6 keep their initial zero. With firstValue 6, k = 4 takes line[10], value 11,
// into band 6.
HearingLevels audiogramLevels(const std::array<float, 12>& line, int firstValue) {
    HearingLevels levels{};
    for (int k = 0; k < audiogramBandCount; ++k)
        levels[firstAudiogramBand + k] = static_cast<double>(line[firstValue + k]);
    return levels;
}

// The first value of line 2 (from 1) that the processors cannot use, or 0.
int firstUnusableValue(const std::array<float, 12>& line, const char*& reason) {
    for (int first : {0, channel1FirstValue}) {
        for (int k = first; k < first + audiogramBandCount; ++k) {
            const Judgement level = judgeLevel(static_cast<double>(line[k]));
            // Any verdict but refused lets the level through.
            reason = level.verdict == Verdict::refused ? level.reason : nullptr;
            if (reason != nullptr) return k + 1;
        }
    }
    return 0;
}

}  // namespace

bool levelsFromAudiogram(const std::array<float, 12>& line2, PrescribedLevels& levels,
                         ProfileFailure* failure) noexcept {
    const char* reason = nullptr;
    // Both channels are judged before the first write, so a refusal leaves the caller's levels
    // whole.
    if (const int value = firstUnusableValue(line2, reason); value != 0) {
        if (failure != nullptr)
            *failure = ProfileFailure{ProfileFailure::Kind::unusableLevel, 2, value, reason};
        return false;
    }
    levels[0] = audiogramLevels(line2, 0);
    levels[1] = audiogramLevels(line2, channel1FirstValue);
    for (std::size_t p = 2; p < levels.size(); ++p)
        levels[p] = ageHearingLevels(ageWithoutHearingLoss);
    return true;
}

PrescribedLevels levelsFromAge(std::int32_t age) noexcept {
    PrescribedLevels levels{};
    levels.fill(ageHearingLevels(static_cast<double>(age)));
    return levels;
}

void setUpFromLevels(ChannelProcessors& processors, const PrescribedLevels& levels,
                     double sampleRate, SetUpStart start) noexcept {
    for (std::size_t p = 0; p < processors.size(); ++p) {
        processors[p].hearingLevels = levels[p];
        processors[p].configure(sampleRate, processors[p].hearingLevels, start);
    }
}

bool setUpFromAudiogram(ChannelProcessors& processors, const std::array<float, 12>& line2,
                        double sampleRate, ProfileFailure* failure, SetUpStart start) noexcept {
    PrescribedLevels levels{};
    if (!levelsFromAudiogram(line2, levels, failure)) return false;
    setUpFromLevels(processors, levels, sampleRate, start);
    return true;
}

void setUpFromAge(ChannelProcessors& processors, std::int32_t age, double sampleRate,
                  SetUpStart start) noexcept {
    setUpFromLevels(processors, levelsFromAge(age), sampleRate, start);
}

bool setUpFromProfile(ChannelProcessors& processors, const ListenerProfile& profile,
                      double sampleRate) noexcept {
    if (!profile.isAudiogram()) {
        setUpFromAge(processors, profile.age, sampleRate);
        return true;
    }
    // Rebuilds the file's layout: left[0] goes to index 0, right[0] to index 6, and values 6 and
    // 12 stay 0.
    std::array<float, 12> line2{};
    for (std::size_t i = 0; i < profile.left.size(); ++i) {
        line2[i] = profile.left[i];
        line2[channel1FirstValue + i] = profile.right[i];
    }
    return setUpFromAudiogram(processors, line2, sampleRate);
}
