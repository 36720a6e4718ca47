#include "lv2/stereo_compensation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The top band's centre must lie below half the rate the bands are designed for.
constexpr double lowestOwnDesignRate = 32000.0;

bool sameControls(const CompensationControls& a, const CompensationControls& b) {
    // Bitwise, so that a NaN the host keeps sending counts as unchanged.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Subnormal samples slow down every stage after the plugin; they are far below anything heard.
float withoutSubnormal(double sample) {
    const auto value = static_cast<float>(sample);
    return std::fabs(value) < std::numeric_limits<float>::min() ? 0.0f : value;
}

}  // namespace

double StereoCompensation::designRateFor(double hostRate) {
    return std::isfinite(hostRate) && hostRate > lowestOwnDesignRate ? hostRate : designSampleRate;
}

PrescribedLevels StereoCompensation::prescribedBy(const CompensationControls& controls) {
    if (controls.form == 1.0f) {
        // The controls as an audiogram's line 2: values 1 to 5 left, 7 to 11 right.
        std::array<float, 12> line2{};
        std::copy(controls.left.begin(), controls.left.end(), line2.begin());
        std::copy(controls.right.begin(), controls.right.end(), line2.begin() + 6);
        PrescribedLevels levels{};
        if (levelsFromAudiogram(line2, levels)) return levels;
    } else if (controls.form == 0.0f && std::isfinite(controls.age)) {
        // A profile holds a whole number of years: the fraction a host may send is dropped as
        // reading "65.7" drops it, and a number no profile line can hold is not an age.
        const double years = std::trunc(static_cast<double>(controls.age));
        if (years >= std::numeric_limits<int32_t>::min() &&
            years <= std::numeric_limits<int32_t>::max())
            return levelsFromAge(static_cast<int32_t>(years));
    }
    // What the effect does with a profile it cannot use.
    return levelsFromAge(static_cast<int32_t>(ageWithoutHearingLoss));
}

bool StereoCompensation::prepare(double hostRate, const CompensationControls& controls,
                                 bool processingFromStart) {
    rate = designRateFor(hostRate);
    const double frames = std::isfinite(hostRate) && hostRate > 0 ? hostRate * crossfadeSeconds : 0;
    fadeFrames = static_cast<uint32_t>(std::clamp(std::round(frames), 1.0, 1e6));
    processing = processingFromStart;
    fade = processing ? fadeFrames : 0;
    seen = controls;
    applied = prescribedBy(controls);
    setUpFromLevels(processors, applied, rate, SetUpStart::fresh);
    for (auto& block : ready) block.fill(0.0);
    for (auto& block : readyDry) block.fill(0.0f);
    position = 0;
    return processors[0].inputFifo && processors[1].inputFifo;
}

void StereoCompensation::update(const CompensationControls& controls) {
    if (sameControls(controls, seen)) return;
    seen = controls;
    const PrescribedLevels levels = prescribedBy(controls);
    if (levels == applied) return;
    applied = levels;
    // Blocks of 512 leave nothing waiting in the processors, so the set-up meets the stream
    // between two blocks: the block now gathering is the first to move towards it.
    setUpFromLevels(processors, applied, rate, SetUpStart::keepStream);
}

void StereoCompensation::enable(bool processingNow) {
    processing = processingNow;
}

void StereoCompensation::process(const float* inLeft, const float* inRight, float* outLeft,
                                 float* outRight, uint32_t n) {
    const float* in[2] = {inLeft, inRight};
    float* out[2] = {outLeft, outRight};
    uint32_t done = 0;
    while (done < n) {
        const uint32_t step = std::min(n - done, latencyFrames - position);
        const uint32_t target = processing ? fadeFrames : 0;
        if (fade == target) {
            for (int c = 0; c < 2; ++c) {
                for (uint32_t i = 0; i < step; ++i) {
                    // Read before write: the host may pass one buffer as both.
                    const float sample = in[c][done + i];
                    out[c][done + i] = processing ? withoutSubnormal(ready[c][position + i])
                                                  : readyDry[c][position + i];
                    gathering[c][position + i] = static_cast<double>(sample);
                }
            }
        } else {
            const uint32_t startFade = fade;
            for (int c = 0; c < 2; ++c) {
                fade = startFade;
                for (uint32_t i = 0; i < step; ++i) {
                    if (fade < target)
                        ++fade;
                    else if (fade > target)
                        --fade;
                    // Raised cosine: the two weights sum to 1 and start and end without a corner.
                    const double wet =
                        0.5 - 0.5 * std::cos(M_PI * static_cast<double>(fade) / fadeFrames);
                    const float sample = in[c][done + i];
                    // A sample the processors would take as 0 is not mixed in as it is either.
                    const double dry = static_cast<double>(readyDry[c][position + i]);
                    out[c][done + i] =
                        withoutSubnormal(wet * ready[c][position + i] +
                                         (1.0 - wet) * (std::isfinite(dry) ? dry : 0.0));
                    gathering[c][position + i] = static_cast<double>(sample);
                }
            }
        }
        position += step;
        done += step;
        if (position == latencyFrames) {
            // A whole block in: the processors deliver it at once, so the delay stays one block.
            for (int c = 0; c < 2; ++c) {
                // Floats widened to doubles: narrowed again, they are the samples as they came.
                for (uint32_t i = 0; i < latencyFrames; ++i)
                    readyDry[c][i] = static_cast<float>(gathering[c][i]);
                ready[c].fill(0.0);
                processors[c].processSamples(gathering[c].data(), ready[c].data(),
                                             static_cast<int32_t>(blockLength));
            }
            position = 0;
        }
    }
}
