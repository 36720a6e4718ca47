#include "processing/frame_mover.h"

#include <algorithm>
#include <limits>

#include "processing/queue_memory.h"

void FrameMover::prepare(std::uint32_t channelCount, std::uint32_t maxFrames) noexcept {
    release();
    const std::uint32_t frames = std::min(maxFrames, maxPreparedFrames);
    src.reset(allocateQueueMemory<double>(frames, true));
    dst.reset(allocateQueueMemory<double>(frames, true));
    if (src && dst) {
        capacity = frames;
    } else {
        src.reset();
        dst.reset();
    }
    if (channelCount > channelProcessorCount) {
        const std::uint32_t extra = channelCount - channelProcessorCount;
        extraChannels.reset(allocateQueueMemory<PassThroughChannel>(extra));
        if (extraChannels) {
            extraChannelCount = extra;
            for (std::uint32_t i = 0; i < extra; ++i) extraChannels[i].prepare();
        }
    }
}

void FrameMover::restart() noexcept {
    for (std::uint32_t i = 0; i < extraChannelCount; ++i) extraChannels[i].restart();
}

void FrameMover::release() noexcept {
    src.reset();
    dst.reset();
    capacity = 0;
    extraChannels.reset();
    extraChannelCount = 0;
}

void FrameMover::process(ChannelProcessors& processors, std::uint32_t channelCount,
                         const float* input, float* output, std::uint32_t frames) noexcept {
    if (frames == 0 || channelCount == 0) return;
    const std::size_t stride = channelCount;

    // A call beyond the prepared frame count brings its own pair of arrays, shared by its channels.
    double* in = src.get();
    double* out = dst.get();
    std::unique_ptr<double[]> ownIn;
    std::unique_ptr<double[]> ownOut;
    if (frames > capacity) {
        if (frames <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            // Both are written in full before they are read: no zero-fill is owed.
            ownIn.reset(allocateQueueMemory<double>(frames));
            ownOut.reset(allocateQueueMemory<double>(frames));
        }
        in = ownIn.get();
        out = ownOut.get();
        if (in == nullptr || out == nullptr) {
            std::fill_n(output, frames * stride, 0.0f);
            return;
        }
    }

    const auto n = static_cast<std::int32_t>(frames);
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        for (std::size_t j = 0; j < frames; ++j) in[j] = static_cast<double>(input[j * stride + c]);
        std::fill_n(out, frames, 0.0);
        if (c < channelProcessorCount) {
            processors[c].processSamples(in, out, n);
        } else if (c - channelProcessorCount < extraChannelCount) {
            extraChannels[c - channelProcessorCount].processSamples(in, out, n);
        }
        for (std::size_t j = 0; j < frames; ++j)
            output[j * stride + c] = static_cast<float>(out[j]);
    }
}
