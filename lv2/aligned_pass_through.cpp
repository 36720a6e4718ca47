/*
 * Delays one channel by a fixed number of samples through a ring whose current slot holds the
 * oldest sample until the newest replaces it; restart empties the ring for a new stream.
 */
#include "lv2/aligned_pass_through.h"

#include <cmath>

#include "processing/full_scale.h"

void AlignedPassThrough::restart() {
    waiting.fill(0.0f);
    position = 0;
}

void AlignedPassThrough::process(const float* in, float* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        // Read before write: the host may pass one buffer as both.
        const float sample = in[i];
        out[i] = waiting[position];
        waiting[position] = std::isfinite(sample)
                                ? static_cast<float>(heldToFullScale(static_cast<double>(sample)))
                                : 0.0f;
        position = position + 1 == latencyFrames ? 0 : position + 1;
    }
}
