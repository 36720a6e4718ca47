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
        // The controls as an audiogram's line 2: values 1 to 5 left, 7 to 11 right.
        std::array<float, 12> line2{};
        std::copy(controls.left.begin(), controls.left.end(), line2.begin());
        std::copy(controls.right.begin(), controls.right.end(), line2.begin() + 6);
        usable = setUpFromAudiogram(processors, line2, rate);
    } else if (controls.form == 0.0f && std::isfinite(controls.age)) {
        // A profile holds a whole number of years: the fraction a host may send is dropped as
        // reading "65.7" drops it, and a number no profile line can hold is not an age.
        const double years = std::trunc(static_cast<double>(controls.age));
        if (years >= std::numeric_limits<int32_t>::min() &&
            years <= std::numeric_limits<int32_t>::max()) {
            setUpFromAge(processors, static_cast<int32_t>(years), rate);
            usable = true;
        }
    }
    // What the effect does with a profile it cannot use.
    if (!usable) setUpFromAge(processors, static_cast<int32_t>(ageWithoutHearingLoss), rate);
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
