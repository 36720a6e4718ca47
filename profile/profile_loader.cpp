#include "profile/profile_loader.h"

#include <cmath>

namespace {

// Line 2 of an audiogram: values 1 to 5 are channel 0 at 250 Hz to 4 kHz, values 7 to 11
// channel 1; those frequencies are bands 2 to 6.
constexpr int firstAudiogramBand = 2;
constexpr int audiogramBandCount = 5;
constexpr int channel1FirstValue = 6;

constexpr char levelNotFinite[] = "not a finite hearing level";
constexpr char levelTooHigh[] = "above 200 dB HL, beyond any listener's hearing level";
constexpr char unreadable[] = "cannot be read";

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
            const double level = static_cast<double>(line[k]);
            reason = !std::isfinite(level)          ? levelNotFinite
                     : level > highestUsableLevel ? levelTooHigh
                                                   : nullptr;
            if (reason != nullptr) return k + 1;
        }
    }
    return 0;
}

// The whole profile is read and checked before any processor changes, so a profile that cannot
// be used leaves the running set-up alone.
ProfileFailure load(ChannelProcessors& processors, const std::string& path, ProfileLoad& found) {
    try {
        found.audiogram = isAudiogramProfile(path);
        if (found.audiogram) {
            const AudiogramLines lines = readAudiogram(path);
            const char* reason = nullptr;
            if (const int value = firstUnusableValue(lines.line2, reason); value != 0)
                return ProfileFailure{ProfileFailure::Kind::unusableLevel, 2, value, reason};
            processors[0].hearingLevels = audiogramLevels(lines.line2, 0);
            processors[0].configure(designSampleRate, processors[0].hearingLevels);
            processors[1].hearingLevels = audiogramLevels(lines.line2, channel1FirstValue);
            processors[1].configure(designSampleRate, processors[1].hearingLevels);
            for (std::size_t p = 2; p < processors.size(); ++p)
                processors[p].configureForAge(designSampleRate, ageWithoutHearingLoss);
        } else {
            found.age = readAgeProfile(path).age;
            for (ChannelProcessor& processor : processors)
                processor.configureForAge(designSampleRate, static_cast<double>(found.age));
        }
    } catch (const ProfileReadError& error) {
        return error.failure;
    } catch (...) {
        return ProfileFailure{ProfileFailure::Kind::invalidArgument, 0, 0, unreadable};
    }
    return ProfileFailure{};
}

}  // namespace

bool loadProfileInto(ChannelProcessors& processors, const std::string& path,
                     ProfileLoad* found) noexcept {
    ProfileLoad local;
    ProfileLoad& result = found != nullptr ? *found : local;
    result = ProfileLoad{};
    result.failure = load(processors, path, result);
    return result.failure.reason == nullptr;
}
