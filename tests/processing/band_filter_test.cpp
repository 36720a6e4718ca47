/*
 * Checks the band-pass filter used for one band: its coefficients, its response and its handling
 * of state. design sets the coefficients and clears the history; process then carries that history
 * from call to call, so a signal may be cut into blocks anywhere. State is compared bit by bit
 * with sameBits. The last tests cover the two guards, stable for finished coefficients and
 * designable for a rate and centre before designing.
 */
#include "processing/band_filter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "test_support.h"

namespace {
constexpr double rate = 48000.0;
// One octave apart, from 62.5 Hz up to 16 kHz.
constexpr std::array<double, 9> centres{62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

BandFilter designed(double centreHz) {
    BandFilter filter;
    filter.design(rate, centreHz);
    return filter;
}

struct CoefficientCase {
    double centreHz;
    double a1, a2, b0;
    std::optional<double> alpha;
};

// Coefficients are stored divided by a0 = 1 + alpha. At 1000 Hz alpha is 0.0667617, so b0 =
// 0.0667617 / 1.0667617 = 0.0625835 and a2 = 0.9332383 / 1.0667617 = 0.8748330. a0 itself is kept
// undivided, which is how alpha is recovered below.
TEST(BandFilterDesign, CoefficientsMatchTheCookbookBandPassAtTheListedCentres) {
    const CoefficientCase cases[] = {
        {1000, -1.858793498791, 0.874832954619, 0.062583522691, 0.066761705395},
        {16000, 0.437811635627, -0.124376728746, 0.562188364373, 1.284087307473},
        {62.5, -1.991624670512, 0.991691324619, 0.004154337691, std::nullopt},
    };
    for (const CoefficientCase& c : cases) {
        SCOPED_TRACE(c.centreHz);
        const BandFilter f = designed(c.centreHz);
        EXPECT_NEAR(f.a1, c.a1, 5e-13);
        EXPECT_NEAR(f.a2, c.a2, 5e-13);
        EXPECT_NEAR(f.b0, c.b0, 5e-13);
        EXPECT_EQ(f.b1, 0.0);
        EXPECT_EQ(f.b2, -f.b0);
        if (c.alpha) {
            EXPECT_NEAR(f.a0 - 1.0, *c.alpha, 5e-13);
        }
        EXPECT_EQ(f.sampleRate, rate);
        EXPECT_EQ(f.centreHz, c.centreHz);
        EXPECT_EQ(f.bandwidthOctaves, 1.414);
    }
}

// Redesigning must match a fresh filter in every bit; leftover history would leak old signal into
// the new one.
TEST(BandFilterDesign, ClearsTheHistoryOfEarlierSignal) {
    BandFilter f = designed(1000);
    const std::vector<double> in = noise(100, 0.9);
    std::vector<double> out(in.size());
    f.process(in.data(), out.data(), 100);
    f.design(rate, 1000);
    EXPECT_TRUE(sameBits(f, designed(1000)));
}

// The filter has unit gain and no phase shift at its centre, and process halves its input, so the
// output settles at half the sine.
TEST(BandFilterProcess, SineAtTheCentreSettlesToHalfAmplitudeInPhaseInEveryBand) {
    for (double centre : centres) {
        SCOPED_TRACE(centre);
        BandFilter f = designed(centre);
        const int count = 48000;
        std::vector<double> in(count), out(count);
        for (int k = 0; k < count; ++k) in[k] = std::sin(6.283185307179586 * centre * k / rate);
        f.process(in.data(), out.data(), count);
        // Looks at the end, after the transient has died away. 800 samples cover a full cycle even
        // at 62.5 Hz, which takes 768.
        for (int k = count - 800; k < count; ++k) ASSERT_NEAR(out[k], 0.5 * in[k], 1e-9) << k;
    }
}

// With b1 = 0 and b2 = -b0 the filter has zeros at 0 Hz and at half the rate. Alternation 1 gives
// a constant and -1 gives +1, -1, +1, the Nyquist signal.
TEST(BandFilterProcess, ConstantAndNyquistInputsDecayTowardsZeroInEveryBand) {
    for (double centre : centres) {
        SCOPED_TRACE(centre);
        for (double alternation : {1.0, -1.0}) {
            BandFilter f = designed(centre);
            const int count = 48000;
            std::vector<double> in(count), out(count);
            double value = 1.0;
            for (double& sample : in) {
                sample = value;
                value *= alternation;
            }
            f.process(in.data(), out.data(), count);
            EXPECT_LT(std::fabs(out[count - 1]), 1e-9) << "alternation " << alternation;
        }
    }
}

TEST(BandFilterProcess, FirstOutputAfterDesignIsHalfTheInputTimesB0) {
    BandFilter f = designed(250);
    const double in = 0.73;
    double out = 0.0;
    f.process(&in, &out, 1);
    // With empty history just the b0 term remains. The product is written in this order because
    // the comparison is exact.
    EXPECT_EQ(out, f.b0 * 0.5 * in);
}

TEST(BandFilterProcess, SplittingTheSignalIntoCallsChangesNeitherOutputNorState) {
    const std::vector<double> in = noise(7, 0.9);
    BandFilter whole = designed(4000);
    std::vector<double> wholeOut(7);
    whole.process(in.data(), wholeOut.data(), 7);

    // Each split adds up to the 7 input samples; the last one goes a sample at a time, so the
    // history has to survive each call.
    const std::vector<std::vector<int>> splits{{3, 4}, {4, 3}, {1, 1, 1, 1, 1, 1, 1}};
    for (const std::vector<int>& split : splits) {
        BandFilter pieces = designed(4000);
        std::vector<double> out(7);
        int offset = 0;
        for (int count : split) {
            pieces.process(in.data() + offset, out.data() + offset, count);
            offset += count;
        }
        EXPECT_EQ(out, wholeOut);
        EXPECT_TRUE(sameBits(pieces, whole));
    }
}

TEST(BandFilterProcess, CountOfZeroOrLessWritesNothingAndKeepsTheState) {
    BandFilter f = designed(500);
    // Fills the history first, so that wrongly clearing it would show up in the state comparison.
    const std::vector<double> warmUp = noise(9, 0.9);
    std::vector<double> scratch(9);
    f.process(warmUp.data(), scratch.data(), 9);
    for (int32_t count : {0, -1, -512}) {
        const BandFilter before = f;
        const double in[4] = {0.1, 0.2, 0.3, 0.4};
        double out[4] = {7, 7, 7, 7};
        f.process(in, out, count);
        EXPECT_TRUE(sameBits(f, before)) << count;
        for (double sample : out) EXPECT_EQ(sample, 7.0) << count;
    }
}

// Input and output may be the same array, which requires each input sample to be read before its
// place is overwritten.
TEST(BandFilterProcess, InPlaceGivesTheSameResultAsSeparateArrays) {
    const std::vector<double> in = noise(1031, 0.9);
    BandFilter separate = designed(8000);
    BandFilter inPlace = designed(8000);
    std::vector<double> out(in.size());
    separate.process(in.data(), out.data(), static_cast<int32_t>(in.size()));
    std::vector<double> buffer = in;
    inPlace.process(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_EQ(buffer, out);
}

TEST(BandFilterProcess, FilterNeverDesignedOutputsZeros) {
    BandFilter f;
    const std::vector<double> in = noise(16, 0.9);
    // Filled with 7 so that the zeros must have been written by process.
    std::vector<double> out(16, 7.0);
    f.process(in.data(), out.data(), 16);
    EXPECT_EQ(out, std::vector<double>(16, 0.0));
}
// Stability needs |a2| < 1 and |a1| < 1 + a2, with finite coefficients. With a2 = 0.5 the limit
// for a1 is 1.5: exactly there a pole sits on the circle and is refused, while 1e-9 less is
// accepted.
TEST(BandFilterDesign, StableOnlyWithFiniteCoefficientsAndPolesInsideTheUnitCircle) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto with = [](double a1, double a2, double b0) {
        BandFilter f = designed(1000);
        f.a1 = a1;
        f.a2 = a2;
        f.b0 = b0;
        // Keeps the relation design produces, so a bad b0 reaches b2 as well.
        f.b2 = -b0;
        return f;
    };
    struct Case {
        const char* what;
        BandFilter filter;
        bool stable;
    } const cases[] = {
        {"every band at 48 kHz", designed(16000), true},
        {"the lowest band at 48 kHz", designed(62.5), true},
        {"poles at +-1 (a2 = -1)", with(0.0, -1.0, 0.5), false},
        {"a double pole on the circle (a2 = 1)", with(-2.0, 1.0, 0.1), false},
        {"a real pole at 1 (a1 = 1 + a2 negated)", with(-1.5, 0.5, 0.1), false},
        {"a real pole at -1 (a1 = 1 + a2)", with(1.5, 0.5, 0.1), false},
        {"just inside", with(1.5 - 1e-9, 0.5, 0.1), true},
        {"a NaN a2, as at 32010 Hz", with(0.0, nan, 0.5), false},
        {"an infinite b0", with(-1.0, 0.5, inf), false},
        {"a NaN b0", with(-1.0, 0.5, nan), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.filter.stable(), c.stable) << c.what;
    for (double centre : centres) EXPECT_TRUE(designed(centre).stable()) << centre;
}

// The limit is inclusive: a rate of exactly 32000 / margin accepts a 16 kHz centre, and the next
// smaller double refuses it. A zero, NaN or infinite rate is refused too, as is a centre of 0.
TEST(BandFilterDesign, DesignableUpToTheMarginBelowHalfTheRate) {
    constexpr double margin = highestCentreOfHalfRate;
    struct Case {
        double rate, centre;
        bool designable;
    } const cases[] = {
        {48000, 16000, true},
        {32000, 16000, false},  // at half the rate
        {32010, 16000, false},  // where the design overflows to NaN
        {16000 * 2 / margin, 16000, true},
        {std::nextafter(16000 * 2 / margin, 0.0), 16000, false},
        {48000, 0, false},
        {0, 1000, false},
        {std::numeric_limits<double>::quiet_NaN(), 1000, false},
        {std::numeric_limits<double>::infinity(), 1000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BandFilter::designable(c.rate, c.centre), c.designable)
            << c.rate << " " << c.centre;
}
}  // namespace
