#include <cmath>

#include "effect/velomar_apo.h"
#include "profile/profile_reader.h"

namespace {

// Line 2 of an audiogram: values 1 to 5 are channel 0 at 250 Hz to 4 kHz, values 7 to 11
// channel 1; those frequencies are bands 2 to 6.
constexpr int firstAudiogramBand = 2;
constexpr int audiogramBandCount = 5;
constexpr int channel1FirstValue = 6;

HearingLevels audiogramLevels(const std::array<float, 12>& line, int firstValue) {
    HearingLevels levels{};
    for (int k = 0; k < audiogramBandCount; ++k)
        levels[firstAudiogramBand + k] = static_cast<double>(line[firstValue + k]);
    return levels;
}

// No audiometer measures beyond about 130 dB HL. A level far above that prescribes gains that
// lift the noise floor to full scale, and from about 13000 dB HL on a gain no double holds, which
// turns even silence into full-scale DC: such a profile cannot be a listener's.
constexpr double highestUsableLevel = 200.0;

bool allUsable(const HearingLevels& levels) {
    for (double level : levels)
        if (!std::isfinite(level) || level > highestUsableLevel) return false;
    return true;
}

}  // namespace

bool VelomarAPO::loadProfile() noexcept {
    // The whole profile is read and checked before any processor changes, so a profile that
    // cannot be used leaves the running set-up alone.
    try {
        if (isAudiogramProfile()) {
            const AudiogramLines lines = readAudiogram();
            const HearingLevels left = audiogramLevels(lines.line2, 0);
            const HearingLevels right = audiogramLevels(lines.line2, channel1FirstValue);
            if (!allUsable(left) || !allUsable(right)) return false;
            channelProcessors[0].hearingLevels = left;
            channelProcessors[0].configure(designSampleRate, channelProcessors[0].hearingLevels);
            channelProcessors[1].hearingLevels = right;
            channelProcessors[1].configure(designSampleRate, channelProcessors[1].hearingLevels);
            for (std::size_t p = 2; p < channelProcessors.size(); ++p)
                channelProcessors[p].configureForAge(designSampleRate, ageWithoutHearingLoss);
        } else {
            const AgeLines lines = readAgeProfile();
            for (ChannelProcessor& processor : channelProcessors)
                processor.configureForAge(designSampleRate, static_cast<double>(lines.age));
        }
    } catch (...) {
        return false;
    }
    frameMover.restart();
    return true;
}
