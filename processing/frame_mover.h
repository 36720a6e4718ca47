#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "processing/channel_processor.h"
#include "processing/pass_through_channel.h"

// Moves interleaved 32-bit float frames through one processor per channel and back. The working
// memory is obtained by prepare, ahead of processing, so that process never allocates.
struct FrameMover {
    // A channel's samples on their way in, capacity doubles; on their way out they go straight
    // into the engine's buffer.
    std::unique_ptr<double[]> src;
    std::uint32_t capacity = 0;                           // frames the working array holds
    std::unique_ptr<PassThroughChannel[]> extraChannels;  // channels 5 and on
    std::uint32_t extraChannelCount = 0;
    std::uint32_t preparedChannelCount = 0;  // as prepare was asked
    std::uint32_t wantedFrames = 0;

    // Obtains a working array for up to maxFrames frames (at most maxPreparedFrames) and empty
    // pass-through channels for a stream of channelCount channels (1 to 4096). What cannot be
    // obtained stays empty: without the working array every call is silence, and extra channels
    // without a queue are silence.
    void prepare(std::uint32_t channelCount, std::uint32_t maxFrames) noexcept;
    // Tries again for what prepare could not obtain, keeping what it did. Not for the audio
    // thread: it may allocate.
    void obtainMissing() noexcept;
    // Holds everything prepare asked for.
    bool ready() const noexcept;
    // Empties the pass-through channels, as a set-up empties the processors' queues.
    void restart() noexcept;
    // Gives all working memory back.
    void release() noexcept;

    // Runs frames interleaved frames of channelCount channels from input through the processors
    // (channels 0 to 4) and the pass-through channels (5 on) into output. Each channel is read in
    // full before it is written, so input and output may be the same buffer. A channel whose
    // processor or queue has nothing ready for the call, or whose working array cannot be had,
    // is 0.0 for the call. A call of more frames than were prepared runs as consecutive calls of
    // at most the prepared count. Samples below the smallest normal float leave as 0. Both
    // buffers hold frames * channelCount floats.
    void process(ChannelProcessors& processors, std::uint32_t channelCount, const float* input,
                 float* output, std::uint32_t frames) noexcept;

    // Beyond this, calls run in pieces of this many frames.
    static constexpr std::uint32_t maxPreparedFrames = 1u << 20;

  private:
    void processPiece(ChannelProcessors& processors, std::uint32_t channelCount, const float* input,
                      float* output, std::uint32_t frames) noexcept;
};
