#include "processing/pass_through_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The bookkeeping below is ChannelProcessor::processSamples step for step, with a copy in place
// of processBlock: the two must deliver on the same calls for the channels to stay aligned.
namespace {
constexpr std::int64_t maxWaiting = std::int64_t{queueCapacity} + queueCapacity - blockLength;

void dropFront(float* queue, std::int32_t& count, std::int32_t taken) {
    count -= taken;
    std::memmove(queue, queue + taken, sizeof(float) * static_cast<std::size_t>(count));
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
}

void PassThroughChannel::processSamples(const double* src, double* dst, std::int32_t n) noexcept {
    if (!inputFifo || !outputFifo || n <= 0) return;
    const std::int64_t blocksReady = (std::int64_t{inputCount} + n) / blockLength;
    const bool delivers = outputCount + blocksReady * blockLength >= n;
    if (delivers || std::int64_t{inputCount} + outputCount + n <= maxWaiting) {
        runCall(src, dst, n, delivers);
        return;
    }
    for (std::int32_t done = 0; done < n;) {
        const std::int32_t piece = std::min(n - done, queueCapacity);
        processSamples(src + done, dst + done, piece);
        done += piece;
    }
}

void PassThroughChannel::runCall(const double* src, double* dst, std::int32_t n,
                                 bool delivers) noexcept {
    std::int32_t taken = 0;
    std::int32_t written = 0;
    for (;;) {
        if (delivers && written < n && outputCount > 0) {
            const std::int32_t count = std::min(outputCount, n - written);
            std::copy(outputFifo.get(), outputFifo.get() + count, dst + written);
            written += count;
            dropFront(outputFifo.get(), outputCount, count);
        }
        if (inputCount >= blockLength && outputCount <= queueCapacity - blockLength) {
            std::copy(inputFifo.get(), inputFifo.get() + blockLength,
                      outputFifo.get() + outputCount);
            outputCount += blockLength;
            dropFront(inputFifo.get(), inputCount, blockLength);
            continue;
        }
        if (taken < n && inputCount < queueCapacity) {
            const std::int32_t count = std::min(n - taken, queueCapacity - inputCount);
            std::transform(src + taken, src + taken + count, inputFifo.get() + inputCount,
                           [](double sample) { return enteringSample(sample); });
            taken += count;
            inputCount += count;
            continue;
        }
        break;
    }
}
