#include "processing/pass_through_channel.h"

#include <algorithm>
#include <cmath>

#include "processing/channel_framing.h"
#include "processing/full_scale.h"
#include "processing/queue_memory.h"

namespace {

// What a processed channel could never send out, a pass-through channel does not either:
// non-finite samples count as 0.0 (as on entering a processor) and the rest is held to full
// scale (as the processors' limiter holds their sums).
float enteringSample(double sample) {
    if (!std::isfinite(sample)) return 0.0f;
    return static_cast<float>(heldToFullScale(sample));
}

}  // namespace

bool PassThroughChannel::prepare() noexcept {
    inputFifo.reset(allocateQueueMemory<float>(queueCapacity));
    outputFifo.reset(allocateQueueMemory<float>(queueCapacity));
    if (!inputFifo || !outputFifo) {
        inputFifo.reset();
        outputFifo.reset();
    }
    restart();
    return inputFifo != nullptr;
}

void PassThroughChannel::restart() noexcept {
    inputCount = 0;
    outputCount = 0;
    samplesReceived = 0;
    delivering = false;
}

namespace {
void copyBlock(const float* block, float* out) {
    std::copy(block, block + blockLength, out);
}
}  // namespace

void PassThroughChannel::processSamples(const double* src, double* dst, std::int32_t n) noexcept {
    frameSamples(*this, src, n, SampleArray{dst}, enteringSample, copyBlock);
}

void PassThroughChannel::processSamples(const double* src, std::int32_t n,
                                        const InterleavedFloats& dst) noexcept {
    frameSamples(*this, src, n, dst, enteringSample, copyBlock);
}
