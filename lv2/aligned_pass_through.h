#pragma once
#include <array>
#include <cstdint>

#include "lv2/stereo_compensation.h"

// One channel passed by the compensation unprocessed, as the effect passes its channels beyond
// the fifth: each output sample is the input of StereoCompensation::latencyFrames samples
// earlier, so that it stays aligned with the processed channels beside it, held to full scale
// (a non-finite sample counts as 0) like a processed channel's.
class AlignedPassThrough {
  public:
    static constexpr uint32_t latencyFrames = StereoCompensation::latencyFrames;

    // Starts a new stream from silence.
    void restart();

    // Passes n samples; in and out may be the same buffer. Allocation-free.
    void process(const float* in, float* out, uint32_t n);

  private:
    std::array<float, latencyFrames> waiting{};  // the last latencyFrames samples, a ring
    uint32_t position = 0;                       // the oldest of them
};
