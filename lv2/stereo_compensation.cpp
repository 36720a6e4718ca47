#include "lv2/stereo_compensation.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The audiogram's five frequencies are bands 2 to 6 of a processor.
constexpr int firstAudiogramBand = 2;
// The age with no age-related loss, which the effect gives every channel of a profile it cannot
// use.
constexpr double ageWithoutHearingLoss = 18.0;
// The top band's centre must lie below half the rate the bands are designed for.
constexpr double lowestOwnDesignRate = 32000.0;

// A level the effect would use: finite and no higher than any listener can have (the loader's
// rule).
bool levelsUsable(const HearingLevels& levels) {
    for (double level : levels)
        if (!std::isfinite(level) || level > 200.0) return false;
    return true;
}

HearingLevels levelsOf(const std::array<float, 5>& values) {
    HearingLevels levels{};
    for (std::size_t k = 0; k < values.size(); ++k)
        levels[firstAudiogramBand + k] = static_cast<double>(values[k]);
    return levels;
}

bool sameControls(const CompensationControls& a, const CompensationControls& b) {
    // Bitwise, so that a NaN the host keeps sending counts as unchanged.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

double StereoCompensation::designRateFor(double hostRate) {
    return std::isfinite(hostRate) && hostRate > lowestOwnDesignRate ? hostRate : designSampleRate;
}

bool StereoCompensation::prepare(double hostRate, const CompensationControls& controls) {
    rate = designRateFor(hostRate);
    setUp(controls);
    return processors[0].inputFifo && processors[1].inputFifo;
}

void StereoCompensation::update(const CompensationControls& controls) {
    if (!sameControls(controls, applied)) setUp(controls);
}

void StereoCompensation::setUp(const CompensationControls& controls) {
    applied = controls;
    bool usable = false;
    if (controls.form == 1.0f) {
        const HearingLevels left = levelsOf(controls.left);
        const HearingLevels right = levelsOf(controls.right);
        if (levelsUsable(left) && levelsUsable(right)) {
            processors[0].configure(rate, left);
            processors[1].configure(rate, right);
            usable = true;
        }
    } else if (controls.form == 0.0f && std::isfinite(controls.age)) {
        // A profile holds a whole number of years: the fraction a host may send is dropped as
        // reading "65.7" drops it, and a number no profile line can hold is not an age.
        const double years = std::trunc(static_cast<double>(controls.age));
        if (years >= std::numeric_limits<int32_t>::min() &&
            years <= std::numeric_limits<int32_t>::max()) {
            for (ChannelProcessor& p : processors) p.configureForAge(rate, years);
            usable = true;
        }
    }
    if (!usable)
        for (ChannelProcessor& p : processors) p.configureForAge(rate, ageWithoutHearingLoss);
    for (auto& block : ready) block.fill(0.0);
    position = 0;
}

void StereoCompensation::process(const float* inLeft, const float* inRight, float* outLeft,
                                 float* outRight, uint32_t n) {
    const float* in[2] = {inLeft, inRight};
    float* out[2] = {outLeft, outRight};
    uint32_t done = 0;
    while (done < n) {
        const uint32_t step = std::min(n - done, latencyFrames - position);
        for (int c = 0; c < 2; ++c) {
            for (uint32_t i = 0; i < step; ++i) {
                // Read before write: the host may pass one buffer as both.
                const double sample = static_cast<double>(in[c][done + i]);
                out[c][done + i] = static_cast<float>(ready[c][position + i]);
                gathering[c][position + i] = sample;
            }
        }
        position += step;
        done += step;
        if (position == latencyFrames) {
            // A whole block in: the processors deliver it at once, so the delay stays one block.
            for (int c = 0; c < 2; ++c) {
                ready[c].fill(0.0);
                processors[c].processSamples(gathering[c].data(), ready[c].data(),
                                             static_cast<int32_t>(blockLength));
            }
            position = 0;
        }
    }
}
