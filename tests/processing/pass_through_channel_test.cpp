/*
 * Checks that a pass-through channel keeps time with a ChannelProcessor while leaving the sound
 * alone. One test drives both with the same calls and compares which samples each writes; the
 * others feed the channel alone. Output buffers start out filled with a value beyond full scale,
 * so a sample still holding it was not written.
 */
#include "processing/pass_through_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "processing/channel_processor.h"

namespace {

// For every call size, a passed-through channel must hand samples back on exactly the calls a
// processor does, so that the channels of one stream stay aligned, and must hand back its input
// unchanged, in order, with nothing lost.
TEST(PassThroughChannel, DeliversOnTheSameCallsAsAProcessorAndLosesNothing) {
    // The last pattern changes size from call to call and includes an empty call.
    const std::vector<std::vector<std::int32_t>> callPatterns = {
        {480}, {512},  {441},  {300},  {100},  {1},
        {960}, {2048}, {4096}, {5000}, {9000}, {480, 1, 7000, 0, 33, 4097, 512},
    };
    for (const std::vector<std::int32_t>& pattern : callPatterns) {
        SCOPED_TRACE(::testing::PrintToString(pattern));
        ChannelProcessor processor;
        processor.configureForAge(designSampleRate, 18.0);
        PassThroughChannel channel;
        ASSERT_TRUE(channel.prepare());

        std::vector<double> fed;
        std::vector<double> delivered;
        double next = 1.0;
        for (int call = 0; call < 40; ++call) {
            const std::int32_t n = pattern[call % pattern.size()];
            std::vector<double> src(n);
            // Rising steps of 1e-6 keep the samples distinct even as floats, so a lost, repeated
            // or swapped one shows. The longest run, 40 calls of 9000, ends near 0.36, short of
            // full scale and the sentinel.
            for (double& sample : src) sample = (next += 1.0) * 1e-6;
            const double sentinel = 7.0;
            std::vector<double> processed(n, sentinel);
            std::vector<double> passed(n, sentinel);
            processor.processSamples(src.data(), processed.data(), n);
            channel.processSamples(src.data(), passed.data(), n);
            fed.insert(fed.end(), src.begin(), src.end());
            for (std::int32_t j = 0; j < n; ++j) {
                ASSERT_EQ(processed[j] == sentinel, passed[j] == sentinel)
                    << "call " << call << " sample " << j;
                if (passed[j] != sentinel) delivered.push_back(passed[j]);
            }
        }
        ASSERT_LE(delivered.size(), fed.size());
        // The output must be a prefix of the input, rounded to float; the rest may still be
        // queued.
        for (std::size_t k = 0; k < delivered.size(); ++k)
            ASSERT_EQ(delivered[k], static_cast<double>(static_cast<float>(fed[k]))) << k;
    }
}

TEST(PassThroughChannel,
     SamplesAreHeldToFullScaleNonFiniteOnesCountAsZeroAndARestartDropsWhatWaits) {
    PassThroughChannel channel;
    ASSERT_TRUE(channel.prepare());
    const double src[] = {std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::infinity(),
                          0.5,
                          1.0,
                          -1.0,
                          1.5,
                          -3.0e30};
    // One whole block is delivered at once, so out[i] answers block[i].
    std::vector<double> block(512, 0.25);
    std::copy(std::begin(src), std::end(src), block.begin());
    std::vector<double> out(512, 9.0);
    channel.processSamples(block.data(), out.data(), 512);
    const double expected[] = {0.0, 0.0, 0.5, 1.0, -1.0, 1.0, -1.0};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(out[i], expected[i]) << i;
    EXPECT_EQ(out[511], 0.25);

    // These 100 samples stay queued. Without the restart, 100 + 480 would complete a block of 512
    // and the next call would deliver.
    channel.processSamples(block.data(), out.data(), 100);
    channel.restart();
    std::fill(out.begin(), out.end(), 9.0);
    channel.processSamples(block.data(), out.data(), 480);
    EXPECT_EQ(out[0], 9.0);  // as after the first set-up: the first call of 480 waits
}

TEST(PassThroughChannel, WithoutQueuesItLeavesTheOutputAsPassed) {
    PassThroughChannel channel;
    std::vector<double> src(512, 0.5);
    std::vector<double> out(512, 9.0);
    // A prepared channel would deliver on this very call, as 512 samples fill a block.
    channel.processSamples(src.data(), out.data(), 512);
    EXPECT_EQ(out, std::vector<double>(512, 9.0));
}

}  // namespace
