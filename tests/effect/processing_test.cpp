#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "effect_test_support.h"
#include "processing/queue_memory.h"

namespace {

// What one processor set up like the effect's makes of a channel's calls, as floats.
std::vector<float> referenceCall(ChannelProcessor& processor, const std::vector<float>& samples) {
    std::vector<double> src(samples.begin(), samples.end());
    std::vector<double> dst(samples.size(), 0.0);
    processor.processSamples(src.data(), dst.data(), static_cast<std::int32_t>(samples.size()));
    return std::vector<float>(dst.begin(), dst.end());
}

bool allZero(const std::vector<float>& samples) {
    for (float sample : samples)
        if (sample != 0.0f) return false;
    return true;
}

class Processing : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
        profiles.writeProfile(ageProfile(70));
    }
    void TearDown() override {
        for (VelomarAPO* effect : effects) {
            configurationOf(effect)->UnlockForProcess();
            effect->NonDelegatingRelease();
        }
    }
    VelomarAPO* lockedEffect(Stream& stream) {
        VelomarAPO* effect = constructEffect();
        effects.push_back(effect);
        EXPECT_EQ(stream.lock(effect), S_OK);
        return effect;
    }
    ProfileFolder profiles;
    std::vector<VelomarAPO*> effects;
};

TEST_F(Processing, TheFirstPeriodIsSilentAndEachLaterOneCarriesThePeriodBefore) {
    Stream stream(2, 480);
    VelomarAPO* effect = lockedEffect(stream);
    ChannelProcessor reference[] = {configuredForAge(70), configuredForAge(70)};

    for (UINT32 period = 0; period < 4; ++period) {
        const std::vector<float> input = toneFrames(2, 480, 480 * period);
        const std::vector<float> output = stream.process(effect, input);
        EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 480u);
        EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_VALID);
        if (period == 0) {
            EXPECT_TRUE(allZero(output));
        }
        for (UINT32 c = 0; c < 2; ++c) {
            const std::vector<float> expected = referenceCall(reference[c], channelOf(input, 2, c));
            EXPECT_EQ(channelOf(output, 2, c), expected) << "period " << period << " channel " << c;
            if (period > 0) {
                EXPECT_FALSE(allZero(expected));
            }
        }
    }
}

TEST_F(Processing, SilentInputSkipsTheProcessorsAndLeavesTheOutputBufferAlone) {
    Stream stream(2, 480);
    VelomarAPO* effect = lockedEffect(stream);
    ChannelProcessor reference[] = {configuredForAge(70), configuredForAge(70)};
    const std::vector<float> first = toneFrames(2, 480, 0);
    stream.process(effect, first);
    for (UINT32 c = 0; c < 2; ++c) referenceCall(reference[c], channelOf(first, 2, c));

    std::fill_n(stream.outputBuffer(), 960, 0.25f);
    const std::vector<float> untouched =
        stream.process(effect, toneFrames(2, 300, 480), BUFFER_SILENT);
    EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 300u);
    EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_SILENT);
    EXPECT_EQ(untouched, std::vector<float>(600, 0.25f));

    const std::vector<float> next = toneFrames(2, 480, 480);
    const std::vector<float> output = stream.process(effect, next);
    for (UINT32 c = 0; c < 2; ++c)
        EXPECT_EQ(channelOf(output, 2, c), referenceCall(reference[c], channelOf(next, 2, c)));
}

TEST_F(Processing, InvalidInputLeavesTheOutputRecordAndBufferAsTheyWere) {
    Stream stream(2, 480);
    VelomarAPO* effect = lockedEffect(stream);
    for (UINT32 flags : {0u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        stream.outProperty.u32ValidFrameCount = 77;
        stream.outProperty.u32BufferFlags = BUFFER_SILENT;
        std::fill_n(stream.outputBuffer(), 960, 0.25f);
        const std::vector<float> output = stream.process(effect, toneFrames(2, 480), flags);
        EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 77u) << flags;
        EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_SILENT) << flags;
        EXPECT_EQ(output, std::vector<float>(960, 0.25f)) << flags;
    }
}

TEST_F(Processing, NoFramesOrNoChannelsTouchNoSampleButSetTheOutputRecord) {
    Stream stream(2, 480);
    VelomarAPO* effect = lockedEffect(stream);
    std::fill_n(stream.outputBuffer(), 960, 0.25f);
    stream.process(effect, {});
    EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 0u);
    EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_VALID);

    effect->channelCount = 0;
    stream.inProperty.u32ValidFrameCount = 480;
    APO_CONNECTION_PROPERTY* in[] = {&stream.inProperty};
    APO_CONNECTION_PROPERTY* out[] = {&stream.outProperty};
    rtOf(effect)->APOProcess(1, in, 1, out);
    EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 480u);
    EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_VALID);
    EXPECT_EQ(std::vector<float>(stream.outputBuffer(), stream.outputBuffer() + 960),
              std::vector<float>(960, 0.25f));
}

TEST_F(Processing, OnlyTheFirstInputAndOutputConnectionAreUsed) {
    Stream stream(2, 480);
    Stream other(2, 480);
    VelomarAPO* effect = lockedEffect(stream);
    other.outProperty.u32ValidFrameCount = 5;
    APO_CONNECTION_PROPERTY* in[] = {&stream.inProperty, &other.inProperty};
    APO_CONNECTION_PROPERTY* out[] = {&stream.outProperty, &other.outProperty};
    for (UINT32 period = 0; period < 2; ++period) {
        const std::vector<float> input = toneFrames(2, 480, 480 * period);
        std::copy(input.begin(), input.end(), stream.input.begin());
        stream.inProperty.u32ValidFrameCount = 480;
        rtOf(effect)->APOProcess(2, in, 2, out);
    }
    EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 480u);
    EXPECT_FALSE(allZero(std::vector<float>(stream.output.begin(), stream.output.end())));
    EXPECT_EQ(other.outProperty.u32ValidFrameCount, 5u);
    EXPECT_TRUE(allZero(other.output));
}

TEST_F(Processing, InPlaceProcessingGivesWhatSeparateBuffersGive) {
    Stream apart(3, 441);
    Stream inPlace(3, 441, true);
    VelomarAPO* first = lockedEffect(apart);
    VelomarAPO* second = lockedEffect(inPlace);
    for (UINT32 period = 0; period < 6; ++period) {
        const std::vector<float> input = toneFrames(3, 441, 441 * period);
        EXPECT_EQ(apart.process(first, input), inPlace.process(second, input)) << period;
    }
}

TEST_F(Processing, ChannelsBeyondFivePassThroughWithTheSameDelayAndReadyNumbers) {
    constexpr UINT32 channels = 8;
    Stream stream(channels, 480);
    VelomarAPO* effect = lockedEffect(stream);
    ChannelProcessor reference = configuredForAge(70);
    std::vector<float> previous;
    for (UINT32 period = 0; period < 4; ++period) {
        std::vector<float> input = toneFrames(channels, 480, 480 * period);
        if (period == 1) {
            input[7 + channels * 3] = std::numeric_limits<float>::quiet_NaN();
            input[6 + channels * 4] = std::numeric_limits<float>::infinity();
        }
        const std::vector<float> output = stream.process(effect, input);
        EXPECT_EQ(channelOf(output, channels, 0),
                  referenceCall(reference, channelOf(input, channels, 0)));
        for (UINT32 c = 5; c < channels; ++c) {
            std::vector<float> expected(480, 0.0f);
            if (period > 0) expected = channelOf(previous, channels, c);
            for (float& sample : expected)
                if (!std::isfinite(sample)) sample = 0.0f;
            EXPECT_EQ(channelOf(output, channels, c), expected)
                << "period " << period << " channel " << c;
        }
        previous = input;
    }

    // A new set-up starts every channel over, passed-through ones included.
    {
        std::lock_guard<std::mutex> guard(effect->processingLock);
        ASSERT_TRUE(effect->loadProfile());
    }
    const std::vector<float> afterReload = stream.process(effect, toneFrames(channels, 480, 1920));
    EXPECT_TRUE(allZero(afterReload));
}

TEST_F(Processing, APeriodBeyondTheLockedFrameCountIsProcessedAlike) {
    Stream stream(2, 960);
    stream.inDescriptor.u32MaxFrameCount = 480;
    stream.outDescriptor.u32MaxFrameCount = 480;
    VelomarAPO* effect = lockedEffect(stream);
    ChannelProcessor reference[] = {configuredForAge(70), configuredForAge(70)};
    for (UINT32 frames : {480u, 960u, 700u}) {
        const std::vector<float> input = toneFrames(2, frames);
        const std::vector<float> output = stream.process(effect, input);
        EXPECT_EQ(stream.outProperty.u32ValidFrameCount, frames);
        for (UINT32 c = 0; c < 2; ++c)
            EXPECT_EQ(channelOf(output, 2, c), referenceCall(reference[c], channelOf(input, 2, c)))
                << frames << " frames, channel " << c;
    }
}

TEST_F(Processing, WithoutWorkingMemoryAPeriodIsSilenceAndNothingBreaks) {
    Stream stream(2, 960);
    stream.inDescriptor.u32MaxFrameCount = 480;
    stream.outDescriptor.u32MaxFrameCount = 480;
    VelomarAPO* effect = lockedEffect(stream);
    // From here the heap behind the signal path refuses every array.
    queueMemoryGate.store([](std::size_t) noexcept { return false; });
    struct GateReset {
        ~GateReset() { queueMemoryGate.store(nullptr); }
    } gateReset;

    stream.process(effect, toneFrames(2, 480, 0));
    std::fill_n(stream.outputBuffer(), 1920, 0.25f);
    const std::vector<float> oversize = stream.process(effect, toneFrames(2, 960, 480));
    EXPECT_TRUE(allZero(oversize));
    EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 960u);
    EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_VALID);
    // Periods within the locked frame count need no allocation and go on being processed.
    EXPECT_FALSE(allZero(stream.process(effect, toneFrames(2, 480, 1440))));
}

}  // namespace
