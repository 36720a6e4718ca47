/*
 * Checks one band's compressor: the static gain curve, the smoothing of the gain over time, and
 * the way the result is added to an accumulator. The gain in dB is the state carried from sample
 * to sample and call to call, so tests set or read gainDb directly to start from a known point.
 * Settings that could divide by zero get their own tests, as does the split into linearGains and a
 * separate multiply.
 */
#include "processing/band_compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_support.h"

namespace {
constexpr double rate = 48000.0;

// With both time constants 0 the smoothed gain equals the static target after one sample.
double staticGainDb(double ratio, double levelDb) {
    BandCompressor c;
    c.configure(rate, -25.0, ratio, 18.0, 0.0, 0.0);
    // Negative on purpose: the level has to come from the magnitude, so the sign must not matter.
    const double in = -std::pow(10.0, levelDb / 20.0);
    double accumulator = 0.0;
    c.process(&in, &accumulator, 1);
    return c.gainDb;
}

struct StaticCase {
    double ratio;
    double levelDb;
    double gainDb;
};

// With threshold -25 and knee 18 the curve bends between -34 and -16 dB. Inside, the gain is slope
// * (level - threshold + 9)^2 / 36: at -30 dB and ratio 2 that is -0.5 * 16 / 36 = -0.2222. Above
// the knee it is slope * (level - threshold), so 0 dB gives -12.5. Ratio 0.5 has slope +1 and
// expands.
TEST(BandCompressorCurve, StaticGainFollowsTheSoftKneeCurve) {
    const StaticCase cases[] = {
        {2.0, -40, 0.0},    {2.0, -34, 0.0},  {2.0, -30, -0.2222},
        {2.0, -25, -1.125}, {2.0, -16, -4.5}, {2.0, -10, -7.5},
        {2.0, 0, -12.5},    {0.5, 0, 25.0},   {0.5, -25, 2.25},
    };
    for (const StaticCase& c : cases) {
        EXPECT_NEAR(staticGainDb(c.ratio, c.levelDb), c.gainDb, 5e-5)
            << "ratio " << c.ratio << " at " << c.levelDb << " dB";
    }
}

TEST(BandCompressorConfigure, CoefficientsAt48kHz) {
    BandCompressor c;
    c.configure(rate, -25.0, 2.0, 18.0, 0.005, 0.2);
    // One-pole coefficients, 1 - exp(-1 / (seconds * rate)): 5 ms is 240 samples and 200 ms is
    // 9600.
    EXPECT_DOUBLE_EQ(c.attackCoef, 0.004157998154890041);
    EXPECT_DOUBLE_EQ(c.releaseCoef, 0.00010416124150780526);
    EXPECT_EQ(c.slope, -0.5);
    EXPECT_EQ(c.halfKnee, 9.0);
    EXPECT_EQ(c.thresholdDb, -25.0);
    EXPECT_EQ(c.gainDb, 0.0);
}

// A coefficient of 1 takes the whole step to the target in one sample. Negative zero is listed
// because dividing by it would give an infinity of the opposite sign.
TEST(BandCompressorConfigure, TimeConstantOfZeroOrLessFollowsTheTargetAtOnce) {
    for (double seconds : {0.0, -0.0, -0.005, -1.0}) {
        BandCompressor c;
        c.configure(rate, -25.0, 2.0, 18.0, seconds, seconds);
        EXPECT_EQ(c.attackCoef, 1.0) << seconds;
        EXPECT_EQ(c.releaseCoef, 1.0) << seconds;
    }
}

TEST(BandCompressorSmoothing, AttackAndReleaseMoveSixtyThreePercentInOneTimeConstant) {
    // Threshold 0 dB and a sample of 10 (20 dB) give a target of exactly -10 dB at ratio 2.
    BandCompressor c;
    c.configure(rate, 0.0, 2.0, 18.0, 0.005, 0.2);
    // 240 samples are one attack constant, so the gain covers 1 - 1/e of the way from 0 to -10 dB,
    // which is -6.3212.
    const std::vector<double> loud(240, 10.0);
    std::vector<double> accumulator(loud.size());
    c.process(loud.data(), accumulator.data(), 240);
    EXPECT_NEAR(c.gainDb, -6.3212, 5e-5);

    // Starts the release from a round number. After 9600 samples, one release constant, 1/e of the
    // -10 dB is left: -3.6788.
    c.gainDb = -10.0;
    const std::vector<double> silence(9600, 0.0);
    accumulator.assign(silence.size(), 0.0);
    c.process(silence.data(), accumulator.data(), 9600);
    EXPECT_NEAR(c.gainDb, -3.6788, 5e-5);
}

// Zero has no finite level in dB, yet it must count as below the threshold, with target 0 dB. The
// gain moves up by one release step and the accumulator gains nothing.
TEST(BandCompressorSmoothing, ZeroSampleReleasesTowardsZeroDb) {
    BandCompressor c;
    c.configure(rate, -25.0, 2.0, 18.0, 0.005, 0.2);
    c.gainDb = -10.0;
    const double in = 0.0;
    double accumulator = 0.25;
    c.process(&in, &accumulator, 1);
    // Compared exactly, so the order of the operations here matters for rounding.
    EXPECT_EQ(c.gainDb, c.releaseCoef * 10.0 + -10.0);
    EXPECT_EQ(accumulator, 0.25);
}

// Ratio 1 has slope 0, so the gain stays at 0 dB and the factor is exactly 1. The earlier contents
// of the accumulator must survive, since bands are summed into it.
TEST(BandCompressorProcess, RatioOneAddsEverySampleUnchanged) {
    BandCompressor c;
    c.configure(rate, -25.0, 1.0, 18.0, 0.005, 0.2);
    const std::vector<double> in = noise(2000, 4.0, 3);
    const std::vector<double> before = noise(2000, 1.0, 4);
    std::vector<double> accumulator = before;
    c.process(in.data(), accumulator.data(), 2000);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(accumulator[i], in[i] + before[i]) << i;
    EXPECT_EQ(c.gainDb, 0.0);
}

TEST(BandCompressorProcess, CountOfZeroOrLessChangesNothing) {
    BandCompressor c;
    c.configure(rate, -25.0, 2.0, 18.0, 0.005, 0.2);
    c.gainDb = -3.0;
    for (int32_t count : {0, -1, -512}) {
        const double in[2] = {0.9, -0.9};
        double accumulator[2] = {0.5, 0.5};
        c.process(in, accumulator, count);
        EXPECT_EQ(c.gainDb, -3.0) << count;
        EXPECT_EQ(accumulator[0], 0.5) << count;
        EXPECT_EQ(accumulator[1], 0.5) << count;
    }
}

// Settings shared by the finiteness test and the linear-gain test below; the name identifies the
// failing row.
struct DegenerateCase {
    const char* name;
    double thresholdDb, ratio, kneeDb, attackSeconds, releaseSeconds;
};

TEST(BandCompressorProcess, DegenerateSettingsNeverLeaveTheGainOrOutputNonFinite) {
    const DegenerateCase cases[] = {
        {"ratio 0", -25.0, 0.0, 18.0, 0.005, 0.2},
        {"knee 0 at the threshold", 0.0, 2.0, 0.0, 0.005, 0.2},
        {"ratio 0 and knee 0", 0.0, 0.0, 0.0, 0.005, 0.2},
        {"attack 0", -25.0, 2.0, 18.0, 0.0, 0.2},
        {"negative attack", -25.0, 2.0, 18.0, -0.005, 0.2},
        {"negative zero attack", -25.0, 2.0, 18.0, -0.0, 0.2},
        {"negative release", -25.0, 0.5, 18.0, 0.005, -0.2},
    };
    // Levels from -60 to +20 dB in half-dB steps, both signs, with exact 0 and 1 (0 dB).
    std::vector<double> in{0.0, 1.0, -1.0};
    for (int step = -120; step <= 40; ++step) {
        const double magnitude = std::pow(10.0, step * 0.5 / 20.0);
        // Puts exact 1 and 0 between the varying levels, so the gain keeps switching between
        // attack and release.
        in.insert(in.end(), {magnitude, 1.0, -magnitude, 0.0});
    }
    for (const DegenerateCase& d : cases) {
        BandCompressor c;
        c.configure(rate, d.thresholdDb, d.ratio, d.kneeDb, d.attackSeconds, d.releaseSeconds);
        // The compressor is kept across passes, so a non-finite gain would persist and be caught,
        // as would a slow drift.
        for (int pass = 0; pass < 50; ++pass) {
            for (double sample : in) {
                double accumulator = 0.0;
                c.process(&sample, &accumulator, 1);
                ASSERT_TRUE(std::isfinite(c.gainDb)) << d.name << " at " << sample;
                ASSERT_TRUE(std::isfinite(accumulator)) << d.name << " at " << sample;
            }
        }
    }
}

// The linear gains, applied in process's own expression, give process's sums bit for bit and
// leave the same gain, for ordinary and degenerate settings alike.
TEST(BandCompressorLinearGains, AppliedAsProcessAppliesThemGiveItsSumsBitForBit) {
    const DegenerateCase cases[] = {
        {"ratio 2", -25.0, 2.0, 18.0, 0.005, 0.2},
        {"ratio 0.5", -25.0, 0.5, 18.0, 0.005, 0.2},
        {"ratio 0", -25.0, 0.0, 18.0, 0.005, 0.2},
        {"knee 0 at the threshold", 0.0, 2.0, 0.0, 0.005, 0.2},
        {"attack 0", -25.0, 2.0, 18.0, 0.0, 0.2},
    };
    const std::vector<double> in = noise(700, 1.5, 31);
    const std::vector<double> start = noise(700, 0.5, 32);
    for (const DegenerateCase& d : cases) {
        SCOPED_TRACE(d.name);
        BandCompressor byGains;
        byGains.configure(rate, d.thresholdDb, d.ratio, d.kneeDb, d.attackSeconds,
                          d.releaseSeconds);
        byGains.gainDb = -4.0;
        // Copied after the gain is set, so both start from the same state at -4 dB.
        BandCompressor byProcess = byGains;
        std::vector<double> linear(in.size());
        byGains.linearGains(in.data(), linear.data(), static_cast<int32_t>(in.size()));
        std::vector<double> expected(start);
        byProcess.process(in.data(), expected.data(), static_cast<int32_t>(in.size()));
        // Multiply first, then add, as process does; another grouping could round differently and
        // break the exact match.
        for (size_t k = 0; k < in.size(); ++k)
            ASSERT_EQ(linear[k] * in[k] + start[k], expected[k]) << k;
        EXPECT_TRUE(sameBits(byGains, byProcess));
    }
}
}  // namespace
