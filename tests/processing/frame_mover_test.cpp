#include "processing/frame_mover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "processing/pass_through_channel.h"
#include "test_support.h"

namespace {

struct StreamCase {
    const char* name;
    std::uint32_t channels;
    std::uint32_t preparedFrames;
    std::vector<std::uint32_t> calls;  // frames of each call, in order
    bool inPlace;
    std::uint32_t silentFrom = UINT32_MAX;  // frames of sound before digital silence
};

// Every channel of the interleaved stream must come out as its own processor (channels 0 to 4)
// or pass-through channel (5 on) gives it when driven alone, converted back to float: the mover
// only moves samples, whatever the channel count, the buffers or the prepared frame count.
TEST(FrameMover, EachChannelComesOutAsItsOwnProcessorGivesIt) {
    const std::vector<StreamCase> cases = {
        {"mono", 1, 480, {480, 480, 480}, false},
        {"stereo in place", 2, 480, {480, 480, 480}, true},
        {"five channels, odd periods", 5, 441, {441, 441, 441, 441}, false},
        {"seven channels pass two through", 7, 480, {480, 480, 480}, false},
        {"seven channels in place", 7, 480, {480, 480, 480}, true},
        {"calls beyond the prepared frames", 3, 100, {480, 960, 100, 700}, false},
        {"nothing prepared", 2, 0, {480, 480}, true},
        {"stereo into long silence", 2, 480, std::vector<std::uint32_t>(40, 480), true, 4000},
        {"seven channels into silence", 7, 441, std::vector<std::uint32_t>(40, 441), false, 4410},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto processors = std::make_unique<ChannelProcessors>();
        auto reference = std::make_unique<ChannelProcessors>();
        for (std::uint32_t p = 0; p < channelProcessorCount; ++p) {
            (*processors)[p].configureForAge(designSampleRate, 60.0 + p);
            (*reference)[p].configureForAge(designSampleRate, 60.0 + p);
        }
        std::vector<PassThroughChannel> referencePassed(c.channels);
        for (PassThroughChannel& channel : referencePassed) ASSERT_TRUE(channel.prepare());
        FrameMover mover;
        mover.prepare(c.channels, c.preparedFrames);

        std::uint32_t start = 0;
        for (std::uint32_t frames : c.calls) {
            const std::size_t size = std::size_t{frames} * c.channels;
            const std::vector<double> signal = noise(size, 0.3, start + 1);
            std::vector<float> input(size);
            for (std::size_t k = 0; k < size; ++k) {
                const bool silent = start + k / c.channels >= c.silentFrom;
                input[k] = silent ? 0.0f : static_cast<float>(signal[k]);
            }
            std::vector<float> output(size, 0.5f);
            float* const out = c.inPlace ? input.data() : output.data();
            const std::vector<float> sent = input;
            mover.process(*processors, c.channels, input.data(), out, frames);

            for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
                std::vector<double> src(frames), dst(frames, 0.0);
                for (std::uint32_t j = 0; j < frames; ++j)
                    src[j] = static_cast<double>(sent[std::size_t{j} * c.channels + ch]);
                // A call beyond the prepared frames runs as calls of the prepared count; with
                // nothing prepared every call is silence.
                for (std::uint32_t done = 0; c.preparedFrames > 0 && done < frames;) {
                    const std::uint32_t piece = std::min(frames - done, c.preparedFrames);
                    const auto n = static_cast<std::int32_t>(piece);
                    if (ch < channelProcessorCount)
                        (*reference)[ch].processSamples(src.data() + done, dst.data() + done, n);
                    else
                        referencePassed[ch].processSamples(src.data() + done, dst.data() + done, n);
                    done += piece;
                }
                for (std::uint32_t j = 0; j < frames; ++j)
                    ASSERT_EQ(out[std::size_t{j} * c.channels + ch], static_cast<float>(dst[j]))
                        << "channel " << ch << ", frame " << start + j;
            }
            start += frames;
        }
        // Long enough a silence reaches the queues' counted form.
        if (c.silentFrom != UINT32_MAX) {
            EXPECT_TRUE((*processors)[0].queuesSilent);
        }
    }
}

// A set-up empties a processor's queues; restart does the same for the passed-through channels,
// so that all channels of a stream start over together.
TEST(FrameMover, RestartEmptiesThePassedThroughChannels) {
    constexpr std::uint32_t channels = 6;
    auto processors = std::make_unique<ChannelProcessors>();
    for (ChannelProcessor& p : *processors) p.configureForAge(designSampleRate, 18.0);
    FrameMover mover;
    mover.prepare(channels, 480);
    const std::vector<float> loud(480 * channels, 0.25f);
    std::vector<float> out(loud.size());
    mover.process(*processors, channels, loud.data(), out.data(), 480);
    mover.process(*processors, channels, loud.data(), out.data(), 480);
    ASSERT_EQ(out[5], 0.25f);

    for (ChannelProcessor& p : *processors) p.configureForAge(designSampleRate, 18.0);
    mover.restart();
    std::fill(out.begin(), out.end(), 1.0f);
    mover.process(*processors, channels, loud.data(), out.data(), 480);
    for (std::uint32_t j = 0; j < 480; ++j)
        ASSERT_EQ(out[std::size_t{j} * channels + 5], 0.0f) << j;
}

}  // namespace
