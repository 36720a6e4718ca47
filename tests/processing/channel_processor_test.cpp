#include "processing/channel_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "processing/channel_framing.h"
#include "test_support.h"

namespace {
// Outside [-1, +1], so no processed sample can look like it.
constexpr double untouched = 7.0;

const HearingLevels listener{10, 20, 35, 40, 45, 50, 60, 70, 80};

ChannelProcessor setUp(const HearingLevels& levels = listener) {
    ChannelProcessor p;
    p.configure(designSampleRate, levels);
    return p;
}

// The processed form of signal, block by block, straight from processBlock.
std::vector<double> processedStream(const std::vector<double>& signal) {
    ChannelProcessor p = setUp();
    std::vector<double> stream(signal.size() / blockLength * blockLength);
    for (size_t offset = 0; offset < stream.size(); offset += blockLength) {
        p.processBlock(signal.data() + offset, stream.data() + offset);
    }
    return stream;
}

enum class Call { silent, delivered, partial };

struct CallsResult {
    std::vector<Call> calls;
    std::vector<double> output;     // every call's dst, untouched samples as 0
    std::vector<double> delivered;  // only the processed samples, in order
};

CallsResult runInCalls(ChannelProcessor& p, const std::vector<double>& signal,
                       const std::vector<int32_t>& sizes) {
    CallsResult result;
    size_t offset = 0;
    for (int32_t n : sizes) {
        std::vector<double> dst(n, untouched);
        p.processSamples(signal.data() + offset, dst.data(), n);
        offset += n;
        const auto kept = std::count(dst.begin(), dst.end(), untouched);
        result.calls.push_back(kept == n   ? Call::silent
                               : kept == 0 ? Call::delivered
                                           : Call::partial);
        for (double sample : dst) {
            result.output.push_back(sample == untouched ? 0.0 : sample);
            if (sample != untouched) result.delivered.push_back(sample);
        }
    }
    return result;
}

// Each call processes the samples it brings, so a block runs in the spans its calls cut it into
// and rounds a little otherwise than in one piece: the same samples to within this.
constexpr double spanRounding = 1e-12;

template <class A, class B>
bool sameSamples(A first, A last, B other) {
    return std::equal(first, last, other,
                      [](double a, double b) { return std::fabs(a - b) <= spanRounding; });
}

bool sameSamples(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && sameSamples(a.begin(), a.end(), b.begin());
}

std::vector<int32_t> repeated(int32_t n, size_t calls) {
    return std::vector<int32_t>(calls, n);
}

size_t totalOf(const std::vector<int32_t>& sizes) {
    size_t total = 0;
    for (int32_t n : sizes) total += static_cast<size_t>(n);
    return total;
}

// The delay at which calls of n never run dry, from its definition: the least whole number of
// calls that covers what an incomplete block can hold back.
int64_t steadyDelay(int64_t n) {
    int64_t delay = 0;
    while (delay < blockLength - std::gcd(n, int64_t{blockLength})) delay += n;
    return delay;
}

// Queues of unbounded length: true when the call delivers. A stream delivers once a call finds n
// samples ready and it has received the steady delay of that call's size before it; with
// startsAtOnce, as soon as a call finds n samples ready (which leaves later silent calls for
// some sizes).
struct UnboundedFraming {
    bool startsAtOnce = false;
    int64_t inputCount = 0;
    int64_t outputCount = 0;
    int64_t received = 0;
    bool delivering = false;
    bool call(int64_t n) {
        const bool waited = delivering || startsAtOnce || received >= steadyDelay(n);
        received += n;
        inputCount += n;
        const int64_t blocks = inputCount / blockLength;
        inputCount -= blocks * blockLength;
        outputCount += blocks * blockLength;
        if (outputCount < n || !waited) return false;
        outputCount -= n;
        delivering = true;
        return true;
    }
};

struct DelayCase {
    int32_t n;
    std::vector<size_t> silentCalls;  // counted from 1
    size_t delay;
};

TEST(ChannelProcessorFraming, SilentCallsAndDelayForEachCallSize) {
    std::vector<DelayCase> cases{
        {512, {}, 0},
        {1024, {}, 0},
        {1536, {}, 0},
        {2048, {}, 0},
        {2560, {}, 0},
        {3072, {}, 0},
        {3584, {}, 0},
        {4096, {}, 0},
        {480, {1}, 480},
        {256, {1}, 256},
        {960, {1}, 960},
        {441, {1, 2}, 882},
        {300, {1, 2}, 600},
        {144, {1, 2, 3, 4}, 576},
        {100, {1, 2, 3, 4, 5, 6}, 600},
        {128, {1, 2, 3}, 384},
        // Beyond what the queues hold at once: run in pieces, with the same result as queues
        // without bounds.
        {3000, {1}, 3000},
        {5000, {1}, 5000},
        {7000, {1}, 7000},
    };
    DelayCase single{1, {}, 511};
    for (size_t call = 1; call <= 511; ++call) single.silentCalls.push_back(call);
    cases.push_back(single);
    DelayCase small{32, {}, 480};
    for (size_t call = 1; call <= 15; ++call) small.silentCalls.push_back(call);
    cases.push_back(small);

    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<int32_t> sizes = repeated(c.n, std::max<size_t>(8, 25600 / c.n));
        const std::vector<double> signal = noise(totalOf(sizes), 0.8);
        ChannelProcessor p = setUp();
        const CallsResult result = runInCalls(p, signal, sizes);

        std::vector<size_t> silent;
        for (size_t i = 0; i < result.calls.size(); ++i) {
            ASSERT_NE(result.calls[i], Call::partial) << "call " << i + 1;
            if (result.calls[i] == Call::silent) silent.push_back(i + 1);
        }
        EXPECT_EQ(silent, c.silentCalls);

        // Silent calls stay zero; every other call hands back the next n processed samples.
        const std::vector<double> stream = processedStream(signal);
        std::vector<double> expected;
        auto next = stream.begin();
        for (size_t call = 1; call <= sizes.size(); ++call) {
            if (std::find(silent.begin(), silent.end(), call) != silent.end()) {
                expected.insert(expected.end(), c.n, 0.0);
            } else {
                ASSERT_GE(stream.end() - next, c.n);
                expected.insert(expected.end(), next, next + c.n);
                next += c.n;
            }
        }
        EXPECT_TRUE(sameSamples(result.output, expected));
        EXPECT_EQ(static_cast<size_t>(next - stream.begin()) + c.delay, result.output.size());
        EXPECT_EQ(framingDelay(c.n), static_cast<int64_t>(c.delay));

        // Once a stream that starts at the first call able to deliver has had its last silent
        // call, it is this stream sample for sample: only the start differs.
        UnboundedFraming atOnce{true};
        size_t lastSilent = 0;
        for (size_t call = 1; call <= sizes.size(); ++call)
            if (!atOnce.call(c.n)) lastSilent = call;
        size_t at = lastSilent * static_cast<size_t>(c.n);
        ASSERT_GE(at, c.delay);
        EXPECT_TRUE(sameSamples(result.output.begin() + at, result.output.end(),
                                stream.begin() + (at - c.delay)));
    }
}

TEST(ChannelProcessorFraming, EverySizeWithinTheQueuesKeepsTheFramingOfUnboundedQueues) {
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= 2048; ++n) sizes.push_back(n);
    for (int32_t n = 2560; n <= queueCapacity; n += blockLength) sizes.push_back(n);
    const std::vector<double> signal = noise(32 * queueCapacity, 0.8);
    const std::vector<double> stream = processedStream(signal);

    for (int32_t n : sizes) {
        SCOPED_TRACE(n);
        ChannelProcessor p = setUp();
        UnboundedFraming model;
        // Waiting samples never shrink, and with this many waiting no call can be silent again.
        const int64_t steadyWaiting = blockLength - std::gcd(n, blockLength);
        std::vector<double> dst(n);
        size_t offset = 0;
        size_t delivered = 0;
        for (int steadyCalls = 0; steadyCalls < 2;) {
            ASSERT_LE(offset + n, signal.size());
            std::fill(dst.begin(), dst.end(), untouched);
            p.processSamples(signal.data() + offset, dst.data(), n);
            offset += n;
            const bool delivers = model.call(n);
            ASSERT_EQ(p.inputCount, model.inputCount);
            ASSERT_EQ(p.outputCount, model.outputCount);
            if (delivers) {
                ASSERT_TRUE(sameSamples(dst.begin(), dst.end(), stream.begin() + delivered));
                delivered += n;
            } else {
                ASSERT_EQ(std::count(dst.begin(), dst.end(), untouched), n);
            }
            if (model.inputCount + model.outputCount >= steadyWaiting) ++steadyCalls;
        }
    }
}

TEST(ChannelProcessorFraming, MixedAndLargeCallsDeliverWhatSmallCallsDeliver) {
    const std::vector<int32_t> sizes{5000, 1,    480, 4096, 17,   2048, 7000, 3,    512, 7170,
                                     333,  4095, 1,   6000, 5000, 64,   2,    3585, 511, 1024};
    const std::vector<double> signal = noise(totalOf(sizes), 0.8);

    ChannelProcessor small = setUp();
    const CallsResult reference = runInCalls(small, signal, repeated(64, signal.size() / 64));

    ChannelProcessor p = setUp();
    const CallsResult result = runInCalls(p, signal, sizes);
    UnboundedFraming model;
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(result.calls[i], model.call(sizes[i]) ? Call::delivered : Call::silent)
            << "call " << i + 1 << " of " << sizes[i];
    }
    ASSERT_LE(result.delivered.size(), reference.delivered.size());
    EXPECT_TRUE(
        sameSamples(result.delivered.begin(), result.delivered.end(), reference.delivered.begin()));
    // Everything not yet handed back is still waiting.
    EXPECT_EQ(result.delivered.size() + p.inputCount + p.outputCount, signal.size());
}

TEST(ChannelProcessorFraming, CallsTooLargeToWaitSilentlyLoseNoSample) {
    const std::vector<int32_t> sizes{12000, 480, 30000, 1, 9000, 960, 100000, 480, 480};
    const std::vector<double> signal = noise(totalOf(sizes), 0.8);
    ChannelProcessor p = setUp();
    const CallsResult result = runInCalls(p, signal, sizes);
    const std::vector<double> stream = processedStream(signal);
    ASSERT_LE(result.delivered.size(), stream.size());
    EXPECT_TRUE(sameSamples(result.delivered.begin(), result.delivered.end(), stream.begin()));
    EXPECT_EQ(result.delivered.size() + p.inputCount + p.outputCount, signal.size());
    EXPECT_EQ(result.calls.back(), Call::delivered);
}

TEST(ChannelProcessorFraming, ZeroSamplesChangeNothing) {
    const std::vector<double> signal = noise(2000, 0.8);
    ChannelProcessor p = setUp();
    ChannelProcessor reference = setUp();
    const CallsResult warmUp = runInCalls(p, signal, {700});
    runInCalls(reference, signal, {700});
    double dst = untouched;
    p.processSamples(signal.data(), &dst, 0);
    EXPECT_EQ(dst, untouched);
    EXPECT_TRUE(sameState(p, reference));
}

TEST(ChannelProcessorFraming, SetUpInMidStreamStartsOverLikeAFreshProcessor) {
    const std::vector<double> signal = noise(6000, 0.8);
    ChannelProcessor p = setUp();
    runInCalls(p, signal, {480, 480, 480});
    ASSERT_GT(p.inputCount + p.outputCount, 0);
    p.configure(designSampleRate, listener);

    const std::vector<double> rest(signal.begin() + 1440, signal.end());
    ChannelProcessor fresh = setUp();
    const CallsResult expected = runInCalls(fresh, rest, repeated(480, 9));
    const CallsResult result = runInCalls(p, rest, repeated(480, 9));
    EXPECT_EQ(result.calls, expected.calls);
    EXPECT_EQ(result.output, expected.output);
}

TEST(ChannelProcessorInput, NonFiniteSampleActsAsZero) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        SCOPED_TRACE(bad);
        std::vector<double> signal = noise(480 * 20, 0.8);
        signal[700] = 0.0;
        ChannelProcessor clean = setUp();
        const CallsResult expected = runInCalls(clean, signal, repeated(480, 20));
        signal[700] = bad;
        ChannelProcessor p = setUp();
        const CallsResult result = runInCalls(p, signal, repeated(480, 20));
        EXPECT_TRUE(std::all_of(result.output.begin(), result.output.end(),
                                [](double s) { return std::isfinite(s); }));
        EXPECT_EQ(result.output, expected.output);
    }
}

TEST(ChannelProcessorInput, ProcessorNeverSetUpLeavesDstAsPassed) {
    ChannelProcessor p;
    const std::vector<double> signal = noise(5000, 0.8);
    for (int32_t n : {1, 480, 512, 5000}) {
        std::vector<double> dst(n, untouched);
        p.processSamples(signal.data(), dst.data(), n);
        EXPECT_EQ(std::count(dst.begin(), dst.end(), untouched), n) << n;
    }
    EXPECT_EQ(p.inputCount, 0);
    EXPECT_EQ(p.outputCount, 0);
}

struct LimitCase {
    double sample;
    double bandGainDb;
    double expected;
};

TEST(ChannelProcessorBlock, SumIsHardLimitedToFullScale) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LimitCase cases[] = {
        {0.25, 0, 0.25}, {1.0, 0, 1.0},  {-1.0, 0, -1.0},   {1.5, 0, 1.0},
        {-3.0, 0, -1.0}, {nan, 0, -1.0}, {1e300, 200, 1.0}, {-1e300, 200, -1.0},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.sample);
        // Only band 0 passes, as y = x, so the sum is the sample times the band gain.
        ChannelProcessor p = setUp(HearingLevels{});
        for (BandFilter& f : p.filters) f = BandFilter{};
        p.filters[0].b0 = 2.0;
        p.bandGainDb[0] = c.bandGainDb;
        std::vector<double> block(blockLength, c.sample);
        std::vector<double> out(blockLength);
        p.processBlock(block.data(), out.data());
        EXPECT_EQ(out[0], c.expected);
    }
}

TEST(ChannelProcessorBlock, OutputStaysWithinFullScale) {
    ChannelProcessor p = setUp(HearingLevels{80, 80, 80, 80, 80, 80, 80, 80, 80});
    const std::vector<double> signal = noise(blockLength * 40, 1.0);
    const CallsResult result = runInCalls(p, signal, repeated(blockLength, 40));
    EXPECT_TRUE(std::all_of(result.output.begin(), result.output.end(),
                            [](double s) { return s >= -1.0 && s <= 1.0; }));
    EXPECT_TRUE(std::any_of(result.output.begin(), result.output.end(),
                            [](double s) { return std::fabs(s) == 1.0; }));
}

TEST(ChannelProcessorBlock, FlatSettingsGiveTheLimitedSumOfTheNineBandFilters) {
    ChannelProcessor p = setUp(HearingLevels{});
    const std::vector<double> signal = noise(blockLength * 8, 1.0);
    const CallsResult result = runInCalls(p, signal, repeated(blockLength, 8));

    std::vector<double> sum(signal.size(), 0.0);
    for (int band = 0; band < bandCount; ++band) {
        BandFilter f;
        f.design(designSampleRate, 62.5 * (1 << band));
        std::vector<double> y(signal.size());
        f.process(signal.data(), y.data(), static_cast<int32_t>(y.size()));
        for (size_t k = 0; k < y.size(); ++k) sum[k] = y[k] + sum[k];
    }
    for (double& s : sum) s = std::clamp(s, -1.0, 1.0);
    // The bank's band-pass recursion rounds otherwise than the filters' own equation, by a few
    // ulp of each band's output.
    ASSERT_EQ(result.output.size(), sum.size());
    for (size_t k = 0; k < sum.size(); ++k)
        ASSERT_NEAR(result.output[k], sum[k], 1e-12) << "sample " << k;
}
}  // namespace

namespace {
// Calls of many sizes: after each, every sample the processor holds has been processed, so that
// no call does a whole block's work while the others do none.
TEST(ChannelProcessorFraming, EveryCallProcessesTheSamplesItBrings) {
    for (int32_t n : {1, 32, 100, 441, 480}) {
        SCOPED_TRACE(n);
        ChannelProcessor p = setUp();
        const std::vector<double> signal = noise(static_cast<size_t>(n) * 64, 0.5);
        std::vector<double> dst(n);
        for (size_t offset = 0; offset < signal.size(); offset += n) {
            p.processSamples(signal.data() + offset, dst.data(), n);
            ASSERT_EQ(p.stagedCount, p.inputCount) << "after sample " << offset + n;
        }
    }
}

double largestStep(const std::vector<double>& samples, size_t from, size_t to) {
    double largest = 0.0;
    for (size_t k = from + 1; k < to; ++k)
        largest = std::max(largest, std::fabs(samples[k] - samples[k - 1]));
    return largest;
}

// A tone in calls of 32, set up again while it plays, and again while the first change of gain is
// still under way: the second change moves on from the gains heard, so that no sample jumps
// further than the steady tone of either prescription steps.
TEST(ChannelProcessorReload, ASecondSetUpDuringTheGainRampMovesOnFromTheGainsHeard) {
    constexpr int32_t n = 32;
    const HearingLevels flat{};
    const HearingLevels loss{60, 60, 60, 60, 60, 60, 60, 60, 60};
    const std::vector<double> tone = signals::tone(48000, 1000.0, 0.1);
    const auto run = [&](const std::vector<std::pair<size_t, HearingLevels>>& setUps) {
        ChannelProcessor p = setUp(flat);
        std::vector<double> out(tone.size(), 0.0);
        size_t next = 0;
        for (size_t offset = 0; offset + n <= tone.size(); offset += n) {
            if (next < setUps.size() && setUps[next].first == offset) {
                p.configure(designSampleRate, setUps[next].second, SetUpStart::keepStream);
                ++next;
            }
            p.processSamples(tone.data() + offset, out.data() + offset, n);
        }
        return out;
    };
    const std::vector<double> steadyFlat = run({});
    const std::vector<double> steadyLoss = run({{0, loss}});
    const double steady =
        std::max(largestStep(steadyFlat, 24000, 48000), largestStep(steadyLoss, 24000, 48000));
    const std::vector<double> reloaded = run({{24000, loss}, {24000 + 8 * n, flat}});
    EXPECT_LE(largestStep(reloaded, 23000, 26400), 1.5 * steady);
}
}  // namespace

// Deep in digital silence a call of +0.0 moves no sample through the queues, only counts them:
// the samples delivered, the calls that deliver and the state left must be those of framing every
// sample, through sound, long silence and sound again, whatever the call size. The reference is
// kept from that shortcut by clearing its flag before every call.
TEST(ChannelProcessorSilence, ACountedSilenceLeavesWhatFramingEverySampleLeaves) {
    std::vector<double> signal = noise(48000 * 3, 0.5, 11);
    const auto zeros = [&](size_t from, size_t to) {
        std::fill(signal.begin() + static_cast<std::ptrdiff_t>(from),
                  signal.begin() + static_cast<std::ptrdiff_t>(to), 0.0);
    };
    zeros(12000, 70000);
    zeros(90000, 144000);
    for (int32_t n : {480, 441, 32, 1, 4100, 9000}) {
        SCOPED_TRACE(n);
        ChannelProcessor counted = setUp();
        ChannelProcessor framed = setUp();
        bool countedSilence = false;
        for (size_t offset = 0; offset + static_cast<size_t>(n) <= signal.size(); offset += n) {
            std::vector<double> a(n, untouched);
            std::vector<double> b(n, untouched);
            framed.queuesSilent = false;
            counted.processSamples(signal.data() + offset, a.data(), n);
            framed.processSamples(signal.data() + offset, b.data(), n);
            countedSilence = countedSilence || counted.queuesSilent;
            ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * a.size()), 0) << offset;
            ASSERT_TRUE(sameState(counted, framed)) << offset;
            ASSERT_EQ(counted.stagedCount, framed.stagedCount) << offset;
            ASSERT_EQ(counted.samplesReceived, framed.samplesReceived) << offset;
            ASSERT_EQ(counted.delivering, framed.delivering) << offset;
        }
        EXPECT_TRUE(countedSilence);
    }
}
