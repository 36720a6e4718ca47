/*
 * Runs locked effects period by period and compares their output with separately built
 * ChannelProcessor objects fed the same samples, often to exact float equality. The fixture writes
 * an age 70 profile before a test constructs its effect, and the references are configured for
 * that same age. Processors carry state from call to call, so a reference has to see the same
 * samples in the same order as the effect's channel, and in calls of the same length where it goes
 * through referenceCall. Other tests measure the sound itself: steps, peaks, zero runs and lag
 * around a profile change, and subnormal samples in a decay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "effect_test_support.h"
#include "processing/queue_memory.h"
#include "tests/support/signals.h"

namespace {

// What one processor set up like the effect's makes of a channel's calls, as floats.
std::vector<float> referenceCall(ChannelProcessor& processor, const std::vector<float>& samples) {
    // Samples are widened to double for the processor and narrowed once at the end, so the result
    // can be compared with the effect's floats by ==. The processor keeps its state afterwards:
    // calling this twice with one period gives two different stretches of the stream.
    std::vector<double> src(samples.begin(), samples.end());
    std::vector<double> dst(samples.size(), 0.0);
    processor.processSamples(src.data(), dst.data(), static_cast<std::int32_t>(samples.size()));
    return std::vector<float>(dst.begin(), dst.end());
}

// An empty vector counts as zero, -0.0 does too, and a NaN does not.
bool allZero(const std::vector<float>& samples) {
    for (float sample : samples)
        if (sample != 0.0f) return false;
    return true;
}

class Processing : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp before writeProfile, so nothing is written when the folder
        // is not usable. TearDown still runs after a skip and finds no effects.
        if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
        profiles.writeProfile(ageProfile(70));
    }
    void TearDown() override {
        // Unlocks before giving up the reference, while the profile folder, a member of the
        // fixture, still exists. Effects made in a loop stay locked until here, so a test with
        // many cases holds many at once.
        for (VelomarAPO* effect : effects) {
            configurationOf(effect)->UnlockForProcess();
            effect->NonDelegatingRelease();
        }
    }
    VelomarAPO* lockedEffect(Stream& stream) {
        VelomarAPO* effect = constructEffect();
        // Recorded before the lock is tried: a failed lock is a non-fatal failure here, and the
        // effect is still released in TearDown.
        effects.push_back(effect);
        EXPECT_EQ(stream.lock(effect), S_OK);
        return effect;
    }
    ProfileFolder profiles;
    std::vector<VelomarAPO*> effects;
};

// The engine's periods on devices of several rates: once a period has carried sound every later
// one does, each channel is its processed stream exactly the framing's delay late, and the
// effect reports that delay as its latency.
TEST_F(Processing, EveryPeriodAfterTheFirstSoundCarriesSoundAndTheLatencyIsTheDelay) {
    struct Case {
        FLOAT rate;
        UINT32 period;
        UINT32 delay;  // frames
        // In units of 100 ns, the delay divided by the rate: 882 frames at 44100 Hz are 20 ms, or
        // 200000, and 256 frames at 48000 Hz are 5.3333 ms, or 53333 with the fraction dropped.
        HNSTIME latency;
    };
    const Case cases[] = {
        {44100, 441, 882, 200000}, {48000, 32, 480, 100000},  {48000, 100, 600, 125000},
        {48000, 128, 384, 80000},  {48000, 144, 576, 120000}, {48000, 256, 256, 53333},
        {48000, 441, 882, 183750}, {48000, 480, 480, 100000}, {48000, 512, 0, 0},
        {48000, 1024, 0, 0},       {48000, 2048, 0, 0},       {96000, 960, 960, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, periods of " << c.period);
        Stream stream(2, c.period, false, c.rate);
        VelomarAPO* effect = lockedEffect(stream);
        // Starts at a value no case expects, so a call that succeeds without writing the latency
        // fails the next check.
        HNSTIME latency = -1;
        EXPECT_EQ(apoOf(effect)->GetLatency(&latency), S_OK);
        EXPECT_EQ(latency, c.latency);

        // At least 12 periods, and about 9600 frames when periods are short: 300 periods of 32
        // frames, but 12 of 2048. The longest delay in the table, 882 frames, leaves plenty of
        // sound to compare.
        const UINT32 periods = std::max<UINT32>(12, 9600 / c.period);
        const std::vector<float> input = toneFrames(2, periods * c.period);
        std::vector<float> output;
        size_t silentPeriods = 0;
        for (UINT32 p = 0; p < periods; ++p) {
            // Samples are interleaved, so period p begins at p * period * 2; with 32 frames,
            // period 1 is samples 64 to 127.
            const std::vector<float> period(input.begin() + std::size_t{p} * c.period * 2,
                                            input.begin() + std::size_t{p + 1} * c.period * 2);
            const std::vector<float> out = stream.process(effect, period);
            if (allZero(out)) {
                // Holds just for silent periods at the very start. If periods 0 and 1 were silent,
                // the count is 2, and a silent period 5 fails because 5 is not 2.
                EXPECT_EQ(silentPeriods, p) << "a silent period after sound, period " << p + 1;
                ++silentPeriods;
            }
            output.insert(output.end(), out.begin(), out.end());
        }
        // The delay is a whole number of periods in each row, so the silent ones account for it
        // exactly: 15 periods of 32 make 480, 6 of 100 make 600, and a period of 512 has none.
        EXPECT_EQ(silentPeriods * c.period, c.delay);
        for (UINT32 ch = 0; ch < 2; ++ch) {
            // The processed stream, block by block, without any framing.
            ChannelProcessor reference = configuredForAge(70);
            const std::vector<float> in = channelOf(input, 2, ch);
            std::vector<double> block(blockLength), processed(blockLength);
            // Zeros for the delay come first, which puts the processed blocks where the effect
            // should emit them. A shift of a single frame breaks the equality below.
            std::vector<float> expected(c.delay, 0.0f);
            // Whole blocks only; a remainder shorter than blockLength is not processed and so not
            // compared.
            for (size_t at = 0; at + blockLength <= in.size(); at += blockLength) {
                std::copy(in.begin() + at, in.begin() + at + blockLength, block.begin());
                reference.processBlock(block.data(), processed.data());
                for (double v : processed) expected.push_back(static_cast<float>(v));
            }
            const std::vector<float> out = channelOf(output, 2, ch);
            // With a delay in front, the expectation can be longer than the output, whose last
            // processed frames are still held back; the comparison stops at the shorter of the
            // two.
            expected.resize(std::min(expected.size(), out.size()));
            EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + expected.size()), expected)
                << "channel " << ch;
        }
    }
}

// What a listener hears around a profile saved while the stream runs, channel by channel.
struct Transition {
    double largestStepAfter = 0;   // from the reload until the new steady state
    double largestSteadyStep = 0;  // in steady state before and after, the larger
    double peakAfter = 0;
    double steadyPeak = 0;
    size_t longestZeroRun = 0;  // after the first sound
    int bestLag = 0;            // late in the stream, against the new profile's own stream
};

// Largest jump between neighbouring samples in [from, to). The jump into from itself counts, so a
// range beginning at the reload includes the seam with the old profile's last sample. Starting at
// 1 at the earliest keeps k - 1 inside the vector.
double largestStep(const std::vector<float>& x, size_t from, size_t to) {
    double largest = 0;
    for (size_t k = std::max<size_t>(from, 1); k < to; ++k)
        largest = std::max(largest, std::fabs(double{x[k]} - double{x[k - 1]}));
    return largest;
}

double peak(const std::vector<float>& x, size_t from, size_t to) {
    double largest = 0;
    for (size_t k = from; k < to; ++k) largest = std::max(largest, std::fabs(double{x[k]}));
    return largest;
}

// The lag, within +-4 samples, at which a matches b best.
int bestLagOf(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    // A positive result means b is later than a: if a[100] looks like b[102], the lag is 2. The
    // caller must leave 4 samples of b on both sides of the range, because b is read at k + lag.
    int best = 0;
    double bestScore = -1;
    for (int lag = -4; lag <= 4; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t k = from; k < to; ++k) {
            const double x = a[k], y = b[static_cast<size_t>(static_cast<long>(k) + lag)];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // Dividing by both energies removes level, so streams of different loudness still compare,
        // with scores from -1 to 1. If either range is all zeros the score is NaN, no comparison
        // succeeds and the lag stays 0.
        const double score = ab / std::sqrt(aa * bb);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

TEST_F(Processing, AProfileSavedMidStreamNeitherDropsNorJumpsNorBursts) {
    const std::string marked = audiogramProfile("40 50 60 70 80 0 45 55 65 75 85 0");
    const std::string none = ageProfile(18);
    struct Case {
        const char* name;
        FLOAT rate;
        UINT32 period;
        bool noise;
        std::string from, to;
    };
    const Case cases[] = {
        {"tone, none to marked, 48000/480", 48000, 480, false, none, marked},
        {"tone, marked to none, 48000/480", 48000, 480, false, marked, none},
        {"tone, none to marked, 44100/441", 44100, 441, false, none, marked},
        {"noise, none to marked, 48000/480", 48000, 480, true, none, marked},
        {"noise, marked to none, 44100/441", 44100, 441, true, marked, none},
        {"tone, age 60 to marked, 48000/144", 48000, 144, false, ageProfile(60), marked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rate = static_cast<size_t>(c.rate);
        // Three seconds of stream with the save one second in: 300 periods of 480 at 48000 Hz,
        // reloading at period 100. Periods of 144 give 1000 and reload at 333, which is frame
        // 47952, just short of the second.
        const UINT32 periods = static_cast<UINT32>(3 * rate / c.period);
        const UINT32 reloadPeriod = periods / 3;
        // A 1 kHz tone at -20 dB full scale, or noise at -30 dB (mean power), which the marked
        // loss's gains leave short of full scale.
        std::vector<double> signal =
            c.noise ? signals::noise(size_t{periods} * c.period, 0.1 * std::sqrt(0.6), 7)
                    : signals::tone(size_t{periods} * c.period, 1000.0 * 48000.0 / c.rate,
                                    0.1 * std::sqrt(2.0));
        std::vector<float> input(signal.size() * 2);
        for (size_t k = 0; k < signal.size(); ++k)
            input[2 * k] = input[2 * k + 1] = static_cast<float>(signal[k]);

        // The stream with the save in the middle, and the new profile's own from the start.
        const auto run = [&](const std::string& first, const std::string* later) {
            profiles.writeProfile(first);
            Stream stream(2, c.period, false, c.rate);
            VelomarAPO* effect = lockedEffect(stream);
            std::vector<float> left;
            for (UINT32 p = 0; p < periods; ++p) {
                if (later != nullptr && p == reloadPeriod) {
                    profiles.writeProfile(*later);
                    // The reload is called directly, at a known period, with the processing lock
                    // held around it. The guard ends with this block, before the next period is
                    // processed. keepStream is what is under test: loadProfile without it starts
                    // the channels over and would put silence here.
                    std::lock_guard<std::mutex> guard(effect->processingLock);
                    EXPECT_TRUE(effect->loadProfile(SetUpStart::keepStream));
                }
                const std::vector<float> out = stream.process(
                    effect, std::vector<float>(input.begin() + std::size_t{p} * c.period * 2,
                                               input.begin() + std::size_t{p + 1} * c.period * 2));
                const std::vector<float> channel = channelOf(out, 2, 0);
                left.insert(left.end(), channel.begin(), channel.end());
            }
            return left;
        };
        const std::vector<float> saved = run(c.from, &c.to);
        const std::vector<float> fresh = run(c.to, nullptr);

        Transition t;
        const size_t reloadAt = size_t{reloadPeriod} * c.period;
        // Steady: the second before the save (its start-up aside) and the stream's last second;
        // between them, the second of the move from one prescription to the other.
        const size_t before = rate / 10, late = saved.size() - rate;
        t.largestStepAfter = largestStep(saved, reloadAt, late);
        t.peakAfter = peak(saved, reloadAt, late);
        t.largestSteadyStep =
            std::max(largestStep(saved, before, reloadAt), largestStep(saved, late, saved.size()));
        t.steadyPeak = std::max(peak(saved, before, reloadAt), peak(saved, late, saved.size()));
        size_t zeros = 0;
        bool sounded = false;
        for (float x : saved) {
            // Zeros before the first sound are the start delay and do not count; later a nonzero
            // sample resets the run. The samples 0, 0, 0.1, 0, 0, 0.2 give a longest run of 2.
            sounded = sounded || x != 0.0f;
            zeros = sounded && x == 0.0f ? zeros + 1 : 0;
            t.longestZeroRun = std::max(t.longestZeroRun, zeros);
        }
        // Ends 8 samples early so that b[k + 4] stays inside the fresh stream.
        t.bestLag = bestLagOf(saved, fresh, late, saved.size() - 8);

        std::cout << c.name << ": step " << t.largestStepAfter << " (steady " << t.largestSteadyStep
                  << "), peak " << t.peakAfter << " (steady " << t.steadyPeak << ", "
                  << 20 * std::log10(t.peakAfter / t.steadyPeak) << " dB), zero run "
                  << t.longestZeroRun << ", lag " << t.bestLag << "\n";
        // Steady figures come from the same stream, so the limits follow its level. A click at the
        // seam would exceed 1.5 times the usual step, and the peak may rise by 1 dB, a factor of
        // about 1.122: from 0.5 to 0.561 at most.
        EXPECT_LE(t.largestStepAfter, 1.5 * t.largestSteadyStep);
        EXPECT_LE(t.peakAfter, t.steadyPeak * std::pow(10.0, 1.0 / 20.0));
        // A lost period would show as hundreds of zeros; a couple in a row can occur in ordinary
        // signal.
        EXPECT_LE(t.longestZeroRun, 2u);
        // Noise shows a sample lost or gained at once; a tone's correlation is too flat to.
        if (c.noise) {
            EXPECT_EQ(t.bestLag, 0) << "the stream is as late after the save as before it";
        }
    }
}

// A click decaying through the filters passes the smallest normal float on its way to zero;
// such samples would slow every effect and mixer after this one, so they leave as 0.
TEST_F(Processing, NoOutputSampleIsSubnormal) {
    Stream stream(2, 480);
    VelomarAPO* effect = lockedEffect(stream);
    size_t subnormal = 0, tiny = 0;
    for (UINT32 period = 0; period < 200; ++period) {
        std::vector<float> input(960, 0.0f);
        // A loud click, whose decay ends in exact zeros once the bands have died away, and one
        // near the smallest normal float, whose decay runs through the subnormal range at once.
        if (period == 1) input[0] = input[1] = 0.5f;
        // 1e-36 is some 85 times the smallest normal float, about 1.18e-38. A hundred periods,
        // 48000 frames, separate it from the loud click, whose tail would otherwise cover it.
        if (period == 101) input[0] = input[1] = 1e-36f;
        for (float sample : stream.process(effect, input)) {
            // Exact zeros are excluded, since zero is what such samples are meant to become.
            if (sample != 0.0f && std::fabs(sample) < std::numeric_limits<float>::min())
                ++subnormal;
            if (sample != 0.0f && std::fabs(sample) < 1e-30f) ++tiny;
        }
    }
    EXPECT_EQ(subnormal, 0u);
    // The decay did come down that far: the test would see subnormal samples if they left.
    EXPECT_GT(tiny, 0u);
}

TEST_F(Processing, TheFirstPeriodIsSilentAndEachLaterOneCarriesThePeriodBefore) {
    Stream stream(2, 480);
    VelomarAPO* effect = lockedEffect(stream);
    // One reference for each channel: a shared one would run the second channel through the filter
    // state left by the first.
    ChannelProcessor reference[] = {configuredForAge(70), configuredForAge(70)};

    for (UINT32 period = 0; period < 4; ++period) {
        // The third argument is the starting frame, so the tone runs on across periods without a
        // break.
        const std::vector<float> input = toneFrames(2, 480, 480 * period);
        const std::vector<float> output = stream.process(effect, input);
        EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 480u);
        EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_VALID);
        if (period == 0) {
            EXPECT_TRUE(allZero(output));
        }
        for (UINT32 c = 0; c < 2; ++c) {
            // No delay is added here, because processSamples called with whole periods brings its
            // own; the expected first period is therefore silent too.
            const std::vector<float> expected = referenceCall(reference[c], channelOf(input, 2, c));
            EXPECT_EQ(channelOf(output, 2, c), expected) << "period " << period << " channel " << c;
            if (period > 0) {
                // Keeps the equality above from passing on two silent vectors.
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

    // A marker value the effect would not produce, so any write to the buffer shows.
    std::fill_n(stream.outputBuffer(), 960, 0.25f);
    // The frames hold a real tone, flagged silent: the flag decides, not the samples. The record
    // still takes the period's own 300 frames, whose 600 samples keep the marker.
    const std::vector<float> untouched =
        stream.process(effect, toneFrames(2, 300, 480), BUFFER_SILENT);
    EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 300u);
    EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_SILENT);
    EXPECT_EQ(untouched, std::vector<float>(600, 0.25f));

    // The references were not given the silent period, so equality here means the effect's
    // processors stood still during it and resume with the state that the first period left.
    const std::vector<float> next = toneFrames(2, 480, 480);
    const std::vector<float> output = stream.process(effect, next);
    for (UINT32 c = 0; c < 2; ++c)
        EXPECT_EQ(channelOf(output, 2, c), referenceCall(reference[c], channelOf(next, 2, c)));
}

TEST_F(Processing, InvalidInputLeavesTheOutputRecordAndBufferAsTheyWere) {
    Stream stream(2, 480);
    VelomarAPO* effect = lockedEffect(stream);
    // Values outside the two usable flags, BUFFER_VALID (1) and BUFFER_SILENT (2): 0 is
    // BUFFER_INVALID, 3 lies just past the enumeration, and the last two are the largest signed
    // and unsigned numbers. The record is marked anew in each round with 77 frames and
    // BUFFER_SILENT, so an effect that wrote 480 frames and BUFFER_VALID would be seen.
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

    // Set on the locked effect, with the stream still laid out for two channels. APOProcess is
    // called directly so that the frame count can be 480 without handing over samples. The buffer
    // is not refilled in between, so the last check covers both calls.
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
    // An unlikely frame count as a marker: writing to the second output's record would replace the
    // 5.
    other.outProperty.u32ValidFrameCount = 5;
    APO_CONNECTION_PROPERTY* in[] = {&stream.inProperty, &other.inProperty};
    APO_CONNECTION_PROPERTY* out[] = {&stream.outProperty, &other.outProperty};
    // Two periods, because the first is silent by the framing's delay and would leave the sound
    // check below nothing to find.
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
    // The third argument makes input and output share one buffer, so output written before its
    // input was read would corrupt the result. Three channels and 441 frames also try an odd
    // layout; the table of delays has this period two periods late, which leaves four of the six
    // with sound.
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
            // Interleaved index is channel + channels * frame, so this is channel 7 at frame 3,
            // and the next is channel 6 at frame 4. Both arrive in period 1 and should leave as 0
            // in period 2.
            input[7 + channels * 3] = std::numeric_limits<float>::quiet_NaN();
            input[6 + channels * 4] = std::numeric_limits<float>::infinity();
        }
        const std::vector<float> output = stream.process(effect, input);
        EXPECT_EQ(channelOf(output, channels, 0),
                  referenceCall(reference, channelOf(input, channels, 0)));
        for (UINT32 c = 5; c < channels; ++c) {
            std::vector<float> expected(480, 0.0f);
            // Passed-through channels are the previous period unchanged, so they stay aligned with
            // the processed channels, which are also one period late.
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
        // Without keepStream, the period waiting in the queues is dropped: the next output is
        // silent although the input before it was not.
        ASSERT_TRUE(effect->loadProfile());
    }
    const std::vector<float> afterReload = stream.process(effect, toneFrames(channels, 480, 1920));
    EXPECT_TRUE(allZero(afterReload));
}

// A period beyond the locked frame count runs as consecutive periods of the locked count, with
// the working memory obtained at lock time: the heap is never asked for more on the audio
// thread, even when it would refuse.
TEST_F(Processing, APeriodBeyondTheLockedFrameCountRunsAsLockedPeriodsWithoutMemory) {
    Stream stream(2, 1200);
    // The buffers hold 1200 frames, but the effect is locked for 480. The descriptors must be
    // lowered before the lock, which is when the working memory is sized.
    stream.inDescriptor.u32MaxFrameCount = 480;
    stream.outDescriptor.u32MaxFrameCount = 480;
    VelomarAPO* effect = lockedEffect(stream);
    ChannelProcessor reference[] = {configuredForAge(70), configuredForAge(70)};
    // Closed only after the lock, which needs memory itself. From here a request for queue memory
    // is refused, so matching output shows that the locked amount was enough.
    queueMemoryGate.store([](std::size_t) noexcept { return false; });
    // The gate is global, so it is reopened on whatever way the test ends; otherwise later tests
    // could not lock.
    struct GateReset {
        ~GateReset() { queueMemoryGate.store(nullptr); }
    } gateReset;
    UINT32 start = 0;
    for (UINT32 frames : {480u, 960u, 700u, 1200u, 480u}) {
        const std::vector<float> input = toneFrames(2, frames, start);
        std::fill_n(stream.outputBuffer(), std::size_t{frames} * 2, 0.25f);
        const std::vector<float> output = stream.process(effect, input);
        EXPECT_EQ(stream.outProperty.u32ValidFrameCount, frames);
        EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_VALID);
        for (UINT32 c = 0; c < 2; ++c) {
            const std::vector<float> channel = channelOf(input, 2, c);
            std::vector<float> expected;
            // The reference gets the same pieces as the effect should make: 960 frames as 480 +
            // 480, 700 as 480 + 220, 1200 as 480 + 480 + 240. The short pieces shift later periods
            // off the 480 grid, so the last 480 frames also check that the state carries on
            // correctly.
            for (std::size_t done = 0; done < channel.size(); done += 480) {
                const std::size_t piece = std::min<std::size_t>(480, channel.size() - done);
                const std::vector<float> part = referenceCall(
                    reference[c],
                    std::vector<float>(channel.begin() + done, channel.begin() + done + piece));
                expected.insert(expected.end(), part.begin(), part.end());
            }
            EXPECT_EQ(channelOf(output, 2, c), expected) << frames << " frames, channel " << c;
            if (start > 0) {
                EXPECT_FALSE(allZero(expected));
            }
        }
        start += frames;
    }
}

}  // namespace
