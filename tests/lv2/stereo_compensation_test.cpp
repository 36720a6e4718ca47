/*
 * Checks StereoCompensation by exact comparison of samples. Several tests send one fixed noise
 * input through it in host blocks of various sizes, send the same input through plain
 * ChannelProcessor objects in whole blocks of blockLength, and require the first output to be the
 * second delayed by latencyFrames. The bypass tests compare with the input itself, or with a run
 * that was never bypassed. In each run prepare comes before the first process call, and update or
 * enable, where used, comes just before the process call it is to affect.
 */
#include "lv2/stereo_compensation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A loud, varied signal: noise at full scale with a quieter middle, so that compressors and the
// limiter all work.
std::vector<float> testSignal(std::size_t count, uint32_t seed) {
    std::vector<float> samples(count);
    uint32_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        // A linear congruential step. Unsigned arithmetic wraps modulo 2^32 by definition, so a
        // seed gives the same sequence on each run.
        state = state * 1664525u + 1013904223u;
        // Stretches of 4096 frames go loud, quiet, loud, and repeat after 12288: frames 4096 to
        // 8191 are scaled by 0.05, and so are 16384 to 20479.
        const double amplitude = (i / 4096) % 3 == 1 ? 0.05 : 1.0;
        // The upper 24 bits, divided by 2^23 and lowered by 1, run from -1.0 to just below 1.0: 0
        // gives -1.0, 8388608 gives 0.0. The dropped low bits are the least random ones of such a
        // generator.
        samples[i] =
            static_cast<float>(amplitude * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
    }
    return samples;
}

// Form 1 selects the levels, so the age keeps its default. Both ears get one level in all five
// places, which lets the expected side use the same set-up for both channels.
CompensationControls audiogram(float level) {
    CompensationControls c;
    c.form = 1.0f;
    c.left = {level, level, level, level, level};
    c.right = {level, level, level, level, level};
    return c;
}

// Form 0 selects the age, and the levels keep their defaults. A control is a float, so years may
// carry a fraction or be NaN.
CompensationControls age(float years) {
    CompensationControls c;
    c.form = 0.0f;
    c.age = years;
    return c;
}

// The ears differ in four of the five levels, so swapped channels, or one ear's set-up used for
// both, would show in the comparisons.
const CompensationControls sloping = [] {
    CompensationControls c;
    c.form = 1.0f;
    c.left = {20, 25, 35, 50, 60};
    c.right = {15, 25, 30, 45, 55};
    return c;
}();

struct Stereo {
    std::vector<float> left, right;
};

// Runs the signal through a compensation prepared at rate, in host blocks of the given sizes
// (repeated), and returns the output.
Stereo run(const CompensationControls& controls, const Stereo& in, std::vector<uint32_t> blocks,
           double rate = 48000.0) {
    StereoCompensation compensation;
    // EXPECT and not ASSERT, because the fatal macros return without a value and do not compile in
    // a function that returns Stereo.
    EXPECT_TRUE(compensation.prepare(rate, controls));
    Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    std::size_t done = 0;
    // blocks must not be empty, as b % blocks.size() would divide by zero, and in.right must be at
    // least as long as in.left, whose length drives the loop. The last block is cut to what
    // remains: with blocks of 4096, 48000 frames make eleven full blocks and one of 2944.
    for (std::size_t b = 0; done < in.left.size(); ++b) {
        const auto n = static_cast<uint32_t>(
            std::min<std::size_t>(blocks[b % blocks.size()], in.left.size() - done));
        compensation.update(controls);
        compensation.process(&in.left[done], &in.right[done], &out.left[done], &out.right[done], n);
        done += n;
    }
    return out;
}

// What the effect's signal path gives channel processor 0 and 1 set up by setUp, block by block
// from the start of the stream, without delay.
template <typename SetUp>
Stereo processedAsTheEffectDoes(const Stereo& in, SetUp setUp) {
    Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    const std::vector<float>* source[2] = {&in.left, &in.right};
    std::vector<float>* sink[2] = {&out.left, &out.right};
    for (int c = 0; c < 2; ++c) {
        // A new processor for each channel, so that nothing kept from the left stream reaches the
        // right one.
        ChannelProcessor processor;
        setUp(c, processor);
        std::vector<double> block(blockLength), processed(blockLength);
        // A remainder shorter than blockLength is not processed and keeps the zeros that out was
        // created with.
        for (std::size_t at = 0; at + blockLength <= in.left.size(); at += blockLength) {
            for (int i = 0; i < blockLength; ++i) block[i] = (*source[c])[at + i];
            // Cleared for each block, so that no sample of the previous one is still in the buffer
            // when processSamples runs.
            std::fill(processed.begin(), processed.end(), 0.0);
            processor.processSamples(block.data(), processed.data(), blockLength);
            for (int i = 0; i < blockLength; ++i)
                (*sink[c])[at + i] = static_cast<float>(processed[i]);
        }
    }
    return out;
}

// One second per channel at 48000 Hz, with different seeds so that the channels can be told apart.
// Tests share it and must not change it; those that process in place work on a copy.
const Stereo input{testSignal(48000, 1), testSignal(48000, 2)};
constexpr std::size_t latency = StereoCompensation::latencyFrames;

// Requires silence for the first by frames, then frame t of the reference at frame t + by, with no
// tolerance. The second loop stops at the last whole block, because the reference holds only zeros
// after it. An ASSERT failure leaves this helper at the first differing frame, but the calling
// test goes on.
void expectDelayedBy(const Stereo& delayed, const Stereo& reference, std::size_t by) {
    for (std::size_t t = 0; t < by; ++t) {
        ASSERT_EQ(delayed.left[t], 0.0f) << t;
        ASSERT_EQ(delayed.right[t], 0.0f) << t;
    }
    for (std::size_t t = 0; t + by < reference.left.size() / blockLength * blockLength; ++t) {
        ASSERT_EQ(delayed.left[t + by], reference.left[t]) << t;
        ASSERT_EQ(delayed.right[t + by], reference.right[t]) << t;
    }
}

TEST(StereoCompensation, GivesTheEffectsSamplesOneBlockLaterWhateverTheHostsBlockSize) {
    // The five levels of sloping stand at index 2 to 6, with two zeros on either side; c chooses
    // the ear, so index 2 is 20 for the left and 15 for the right. These numbers repeat sloping by
    // hand and have to change with it.
    const Stereo expected = processedAsTheEffectDoes(input, [](int c, ChannelProcessor& p) {
        p.configure(designSampleRate,
                    {0, 0, c ? 15. : 20., 25, c ? 30. : 35., c ? 45. : 50., c ? 55. : 60., 0, 0});
    });
    // One reference serves all host sizes. The mixed list shifts the host's block edges against
    // the processor's from call to call; its trace shows 0, as it has no single size.
    for (const std::vector<uint32_t>& blocks :
         {std::vector<uint32_t>{512}, {1}, {480}, {4096}, {7, 1000, 33, 1, 2048}}) {
        SCOPED_TRACE(blocks.size() == 1 ? blocks[0] : 0);
        expectDelayedBy(run(sloping, input, blocks), expected, latency);
    }
}

TEST(StereoCompensation, ProcessesInPlace) {
    Stereo inPlace = input;
    StereoCompensation compensation;
    ASSERT_TRUE(compensation.prepare(48000.0, sloping));
    for (std::size_t at = 0; at < inPlace.left.size(); at += 480) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(480, inPlace.left.size() - at));
        // Input and output are the same memory, so a frame overwritten before it was read would
        // spoil the result. No update is sent here, while run sends one before each block, so
        // equality also needs repeated, unchanged controls to leave the stream alone.
        compensation.process(&inPlace.left[at], &inPlace.right[at], &inPlace.left[at],
                             &inPlace.right[at], n);
    }
    const Stereo separate = run(sloping, input, {480});
    EXPECT_EQ(inPlace.left, separate.left);
    EXPECT_EQ(inPlace.right, separate.right);
}

// Runs the signal in place in host blocks of the given sizes (repeated), processing where
// processing(frame) says so for the block starting at frame.
template <typename Processing>
Stereo runInPlace(const Stereo& in, std::vector<uint32_t> blocks, Processing processing) {
    Stereo io = in;
    StereoCompensation compensation;
    // prepare is given the starting state because a stream that begins bypassed must match the
    // input from its first frame, with no crossfade out of processing. The first block asks
    // processing(0) again, so the answer for a frame must not change between calls.
    EXPECT_TRUE(compensation.prepare(48000.0, sloping, processing(0)));
    std::size_t done = 0;
    for (std::size_t b = 0; done < io.left.size(); ++b) {
        const auto n = static_cast<uint32_t>(
            std::min<std::size_t>(blocks[b % blocks.size()], io.left.size() - done));
        // A switch can fall only on the start of a host block. With blocks of 4096, a predicate
        // that turns false at frame 10000 takes effect at 12288.
        compensation.enable(processing(done));
        compensation.process(&io.left[done], &io.right[done], &io.left[done], &io.right[done], n);
        done += n;
    }
    return io;
}

const std::vector<std::vector<uint32_t>> hostBlocks = {{512}, {1}, {480}, {4096}, {7, 1000, 33, 1}};

TEST(StereoCompensation, BypassedGivesTheInputBitForBitOneBlockLaterInPlace) {
    Stereo odd = input;
    odd.left[100] = 1.5f;  // beyond full scale, subnormal and not a number, all as they came
    odd.left[101] = 1e-40f;
    odd.right[102] = nan;
    for (const std::vector<uint32_t>& blocks : hostBlocks) {
        SCOPED_TRACE(blocks.size() == 1 ? blocks[0] : 0);
        const Stereo out = runInPlace(odd, blocks, [](std::size_t) { return false; });
        for (std::size_t t = 0; t < latency; ++t) ASSERT_EQ(out.left[t], 0.0f) << t;
        for (std::size_t t = latency; t < odd.left.size(); ++t) {
            // Bytes are compared because NaN is unequal to itself and would fail an == check even
            // when passed on intact. This also tells 0.0 from -0.0.
            ASSERT_EQ(std::memcmp(&out.left[t], &odd.left[t - latency], sizeof(float)), 0) << t;
            ASSERT_EQ(std::memcmp(&out.right[t], &odd.right[t - latency], sizeof(float)), 0) << t;
        }
    }
}

// The processors run on while bypassed: once the crossfade back is over, the output is the
// stream that was never bypassed, sample for sample.
TEST(StereoCompensation, ProcessingAgainIsTheStreamThatNeverStoppedOnceTheCrossfadeIsOver) {
    // A single run in blocks of 480 serves as reference for all host sizes, which relies on the
    // output not depending on the block size.
    const Stereo never = runInPlace(input, {480}, [](std::size_t) { return true; });
    StereoCompensation prepared;
    ASSERT_TRUE(prepared.prepare(48000.0, sloping));
    EXPECT_EQ(prepared.crossfadeFrames(), 960u);  // 20 ms
    for (const std::vector<uint32_t>& blocks : hostBlocks) {
        SCOPED_TRACE(blocks.size() == 1 ? blocks[0] : 0);
        std::size_t back = 0;
        const Stereo out = runInPlace(input, blocks, [&](std::size_t t) {
            const bool processing = t < 10000 || t >= 20000;
            // back keeps the frame at which processing really resumes, the first block start from
            // 20000 on: 20000 for blocks of 1, 20160 for 480, 20480 for 512 and 4096. Zero can
            // mean "not yet", since no resuming frame is below 20000.
            if (processing && t >= 20000 && back == 0) back = t;
            return processing;
        });
        std::size_t differing = 0, differingBefore = 0;
        for (std::size_t t = 0; t < input.left.size(); ++t) {
            const bool same = out.left[t] == never.left[t] && out.right[t] == never.right[t];
            if (t >= back + 960) differing += !same;
            // With blocks of 4096 the bypass starts at 12288 and its crossfade ends at 13248, so
            // counting from 14096 sees only bypassed output. Without this count the test would
            // also pass if the bypass never took effect.
            if (t >= 10000 + 4096 && t < 20000) differingBefore += !same;
        }
        EXPECT_EQ(differing, 0u) << "from frame " << back + 960;
        EXPECT_GT(differingBefore, 0u) << "bypassed meanwhile";
    }
}

// Controls at and beyond the edges of what a profile holds: each gives what the effect gives a
// profile with those values, the no-loss set-up where the effect could not use such a profile,
// and never more than full scale.
TEST(StereoCompensation, ControlsAtTheEdgesAreTreatedAsTheEffectTreatsSuchAProfile) {
    // The set-up expected for refused controls is that of age 18.
    const auto noLoss = [](int, ChannelProcessor& p) { p.configureForAge(designSampleRate, 18.0); };
    const auto levels = [](double level) {
        // level is captured by value, because the returned lambda outlives the parameter.
        return [level](int, ChannelProcessor& p) {
            p.configure(designSampleRate, {0, 0, level, level, level, level, level, 0, 0});
        };
    };
    const auto years = [](double y) {
        return [y](int, ChannelProcessor& p) { p.configureForAge(designSampleRate, y); };
    };
    struct Case {
        const char* what;
        CompensationControls controls;
        Stereo expected;
    };
    // The cases sit on both sides of the limits: 200 is used as given while 200.5 is refused. Age
    // 65.7 is cut to 65, not rounded to 66, and 3e9 is above 2147483647, the largest signed 32-bit
    // integer.
    const Case cases[] = {
        {"every level -10 dB HL", audiogram(-10), processedAsTheEffectDoes(input, levels(-10))},
        {"every level 120 dB HL", audiogram(120), processedAsTheEffectDoes(input, levels(120))},
        {"every level 200 dB HL", audiogram(200), processedAsTheEffectDoes(input, levels(200))},
        {"a level above 200 dB HL", audiogram(200.5f), processedAsTheEffectDoes(input, noLoss)},
        {"a NaN level", audiogram(nan), processedAsTheEffectDoes(input, noLoss)},
        {"an infinite level", audiogram(inf), processedAsTheEffectDoes(input, noLoss)},
        {"age 17", age(17), processedAsTheEffectDoes(input, years(17))},
        {"age 18", age(18), processedAsTheEffectDoes(input, years(18))},
        {"age 98", age(98), processedAsTheEffectDoes(input, years(98))},
        {"age 99", age(99), processedAsTheEffectDoes(input, years(99))},
        {"age 65.7 as the whole years a profile holds", age(65.7f),
         processedAsTheEffectDoes(input, years(65))},
        {"a NaN age", age(nan), processedAsTheEffectDoes(input, noLoss)},
        {"an age no profile line holds", age(3e9f), processedAsTheEffectDoes(input, noLoss)},
        {"a NaN form",
         [] {
             // The levels stay usable, so only the form can cause the refusal. NaN equals neither
             // 0 nor 1.
             CompensationControls c = sloping;
             c.form = nan;
             return c;
         }(),
         processedAsTheEffectDoes(input, noLoss)},
        {"a form between the two",
         [] {
             CompensationControls c = sloping;
             // Halfway is not rounded to either form; it is refused like NaN.
             c.form = 0.5f;
             return c;
         }(),
         processedAsTheEffectDoes(input, noLoss)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Stereo out = run(c.controls, input, {480});
        for (std::size_t t = 0; t < out.left.size(); ++t) {
            // Covers each output frame, while expectDelayedBy compares only up to the last whole
            // block.
            ASSERT_TRUE(std::isfinite(out.left[t]) && std::fabs(out.left[t]) <= 1.0f) << t;
            ASSERT_TRUE(std::isfinite(out.right[t]) && std::fabs(out.right[t]) <= 1.0f) << t;
        }
        expectDelayedBy(out, c.expected, latency);
    }
}

// A change goes on as the effect's reload does: the block gathering when it comes is the first
// processed with the new set-up, kept on from the stream so far, and the delay stays one block.
TEST(StereoCompensation, AChangeOfControlsGoesOnAsTheEffectsReloadDoes) {
    StereoCompensation compensation;
    ASSERT_TRUE(compensation.prepare(48000.0, sloping));
    Stereo out{std::vector<float>(input.left.size()), std::vector<float>(input.left.size())};
    constexpr std::size_t change = 10 * 480;
    for (std::size_t at = 0; at < input.left.size(); at += 480) {
        // The age first arrives at frame 4800 and is then repeated before each later block. The
        // reference is reloaded once, so the repeats must not start another change. As 48000 is
        // 100 times 480, no last block needs cutting.
        compensation.update(at < change ? sloping : age(70));
        compensation.process(&input.left[at], &input.right[at], &out.left[at], &out.right[at], 480);
    }

    // The effect's processors, reloaded before the block the change falls in.
    Stereo expected{std::vector<float>(input.left.size()), std::vector<float>(input.left.size())};
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& source = c ? input.right : input.left;
        std::vector<float>& sink = c ? expected.right : expected.left;
        ChannelProcessor p;
        p.configure(designSampleRate,
                    {0, 0, c ? 15. : 20., 25, c ? 30. : 35., c ? 45. : 50., c ? 55. : 60., 0, 0});
        std::vector<double> block(blockLength), processed(blockLength);
        for (std::size_t at = 0; at + blockLength <= source.size(); at += blockLength) {
            // Rounds the change down to the start of the block that contains it; a block length of
            // 512, say, would give 9 * 512 = 4608. The same processor is reloaded in mid-stream,
            // not replaced by a new one.
            if (at == change / blockLength * blockLength)
                p.configureForAge(designSampleRate, 70.0, SetUpStart::keepStream);
            for (int i = 0; i < blockLength; ++i) block[i] = source[at + i];
            std::fill(processed.begin(), processed.end(), 0.0);
            p.processSamples(block.data(), processed.data(), blockLength);
            for (int i = 0; i < blockLength; ++i) sink[at + i] = static_cast<float>(processed[i]);
        }
    }
    expectDelayedBy(out, expected, latency);
}

TEST(StereoCompensation, DesignsTheBandsAtTheHostsRateWhereTheTopBandFits) {
    struct Case {
        // Rates from 44100 Hz up are kept. 32000 and 22050 fall back to 48000, and so do 0 and
        // NaN, which are no rates at all.
        double host, design;
    } const cases[] = {{48000, 48000}, {44100, 44100}, {96000, 96000}, {192000, 192000},
                       {32000, 48000}, {22050, 48000}, {0, 48000},     {std::nan(""), 48000}};
    for (const Case& c : cases)
        EXPECT_EQ(StereoCompensation::designRateFor(c.host), c.design) << c.host;

    // At 44100 Hz the bands sit at their prescribed centres: the 1 kHz band's filter is the one
    // designed for 44100 Hz.
    StereoCompensation compensation;
    ASSERT_TRUE(compensation.prepare(44100.0, sloping));
    BandFilter expected;
    expected.design(44100.0, 1000.0);
    // Exact equality with a filter designed for 44100 Hz ties the processor to the host's rate and
    // not to the 48000 Hz fallback.
    EXPECT_EQ(compensation.processor(0).filters[4].b0, expected.b0);
}

}  // namespace
