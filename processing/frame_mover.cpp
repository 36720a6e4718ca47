/*
 * Runs interleaved float audio through per-channel processing, one channel at a time: samples are
 * gathered into the shared array src as doubles, and each channel's processor or pass-through
 * queue writes straight back into the interleaved output. Sizes are recorded first and memory is
 * obtained separately, so a failed allocation can be retried with the same request. Processing
 * works with whatever was obtained and gives silence for the rest.
 */
#include "processing/frame_mover.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "processing/queue_memory.h"

void FrameMover::prepare(std::uint32_t channelCount, std::uint32_t maxFrames) noexcept {
    release();
    preparedChannelCount = channelCount;
    wantedFrames = std::min(maxFrames, maxPreparedFrames);
    obtainMissing();
}

void FrameMover::obtainMissing() noexcept {
    if (!src) {
        src.reset(allocateQueueMemory<double>(wantedFrames, true));
        // Set only on success, so a capacity of 0 tells process that there is no working array.
        if (src) capacity = wantedFrames;
    }
    if (preparedChannelCount > channelProcessorCount && !extraChannels) {
        const std::uint32_t extra = preparedChannelCount - channelProcessorCount;
        extraChannels.reset(allocateQueueMemory<PassThroughChannel>(extra));
        if (extraChannels) {
            // The count follows the array, so loops bounded by it never index a null pointer. A
            // stream of 8 channels gives 3 extras.
            extraChannelCount = extra;
            for (std::uint32_t i = 0; i < extra; ++i) extraChannels[i].prepare();
        }
    }
}

bool FrameMover::ready() const noexcept {
    // A request for zero frames, as after release, counts as met.
    if (wantedFrames > 0 && capacity == 0) return false;
    if (preparedChannelCount > channelProcessorCount && !extraChannels) return false;
    for (std::uint32_t i = 0; i < extraChannelCount; ++i)
        if (!extraChannels[i].inputFifo) return false;
    return true;
}

void FrameMover::restart() noexcept {
    for (std::uint32_t i = 0; i < extraChannelCount; ++i) extraChannels[i].restart();
}

void FrameMover::release() noexcept {
    preparedChannelCount = 0;
    wantedFrames = 0;
    src.reset();
    capacity = 0;
    extraChannels.reset();
    extraChannelCount = 0;
}

void FrameMover::process(ChannelProcessors& processors, std::uint32_t channelCount,
                         const float* input, float* output, std::uint32_t frames) noexcept {
    if (frames == 0 || channelCount == 0) return;
    if (capacity == 0) {
        std::fill_n(output, static_cast<std::size_t>(frames) * channelCount, 0.0f);
        return;
    }
    // A call beyond the prepared frame count runs as calls of at most that many frames, so that
    // the audio thread never asks the heap for memory.
    const std::size_t stride = channelCount;
    // With a capacity of 512, 1200 frames run as 512, 512 and 176. The check above keeps capacity
    // nonzero, without which done would never advance.
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t piece = std::min(frames - done, capacity);
        processPiece(processors, channelCount, input + done * stride, output + done * stride,
                     piece);
        done += piece;
    }
}

void FrameMover::processPiece(ChannelProcessors& processors, std::uint32_t channelCount,
                              const float* input, float* output, std::uint32_t frames) noexcept {
    const std::size_t stride = channelCount;
    double* const in = src.get();
    // At most maxPreparedFrames, 2^20, so the count fits a signed 32-bit integer.
    const auto n = static_cast<std::int32_t>(frames);
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        // The channel is read in full before any of it is written.
        for (std::size_t j = 0; j < frames; ++j) in[j] = static_cast<double>(input[j * stride + c]);
        const InterleavedFloats out{output + c, stride};
        if (c < channelProcessorCount) {
            processors[c].processSamples(in, n, out);
        } else if (c - channelProcessorCount < extraChannelCount) {
            // Channel 5 uses entry 0; the branch above rules out a wrapping subtraction.
            extraChannels[c - channelProcessorCount].processSamples(in, n, out);
        } else {
            out.leave(0, n);
        }
    }
}
