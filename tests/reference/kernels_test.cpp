#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "processing/block_kernels.h"
#include "processing/conversions.h"
#include "tests/support/signals.h"

namespace {

constexpr int32_t n = 512;

struct KernelSet {
    std::string name;
    const BlockKernels* kernels;
};

// Every set this machine can run, so that the baseline is checked where AVX2 is the default.
std::vector<KernelSet> kernelSets() {
    std::vector<KernelSet> sets{{"baseline", &baselineBlockKernels()}};
    if (avx2BlockKernels() != nullptr) sets.push_back({"avx2", avx2BlockKernels()});
    if (avx512BlockKernels() != nullptr) sets.push_back({"avx512", avx512BlockKernels()});
    return sets;
}

constexpr double unitGains[9] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};

// How far the bank's band-pass recursion may stray from BandFilter::process, relative to the
// largest input sample: each step rounds a few times, and the poles near the unit circle of the
// low bands carry a rounding along for some thousands of samples.
constexpr double filterTolerance = 1e-13;

double largestDifference(const double* a, const double* b, int32_t count) {
    double largest = 0.0;
    for (int32_t k = 0; k < count; ++k) largest = std::max(largest, std::fabs(a[k] - b[k]));
    return largest;
}

// Filters of the designed form run the shorter recursion, close to the filters' own; any other
// filter (here one with a b1 that is not 0) runs their own equation bit for bit.
TEST(BlockKernels, FilterBankIsTheNineFiltersOneAfterAnother) {
    const std::vector<double> x = signals::noise(3 * n, 0.9, 11);
    for (const KernelSet& set : kernelSets()) {
        for (const bool designed : {true, false}) {
            SCOPED_TRACE(set.name + (designed ? ", as designed" : ", b1 not 0"));
            BandFilter bank[9];
            BandFilter single[9];
            for (int band = 0; band < 9; ++band) {
                bank[band].design(48000.0, 62.5 * (1 << band));
                if (!designed && band == 4) bank[band].b1 = 1e-3;
                single[band] = bank[band];
            }
            std::vector<double> y(9 * n);
            std::vector<double> expected(n);
            // Three calls of different sizes carry the state across calls as the filters do.
            int32_t done = 0;
            for (int32_t part : {n, 5, n - 5}) {
                set.kernels->filterBank(bank, unitGains, x.data() + done, y.data(), n, part);
                for (int band = 0; band < 9; ++band) {
                    single[band].process(x.data() + done, expected.data(), part);
                    if (designed) {
                        ASSERT_LE(largestDifference(y.data() + band * n, expected.data(), part),
                                  filterTolerance * 0.9)
                            << "band " << band << " after " << done;
                    } else {
                        ASSERT_EQ(std::memcmp(y.data() + band * n, expected.data(),
                                              sizeof(double) * part),
                                  0)
                            << "band " << band << " after " << done;
                    }
                }
                done += part;
            }
            for (int band = 0; band < 9; ++band) {
                const double s[4] = {single[band].x1, single[band].x2, single[band].y1,
                                     single[band].y2};
                const double b[4] = {bank[band].x1, bank[band].x2, bank[band].y1, bank[band].y2};
                EXPECT_LE(largestDifference(s, b, 4), designed ? filterTolerance : 0.0)
                    << "band " << band;
            }
        }
    }
}

// The band gains ride inside the band-pass recursion: each band close to the filter's output
// times its gain, a band of gain 1 exactly the output of the bank with unit gains, and the
// history left the filter's own. A gain of 0 takes the filters' own equation and a
// multiplication after it, bit for bit.
TEST(BlockKernels, ScaledFilterBankIsTheFiltersTimesEachBandsGain) {
    const std::vector<double> x = signals::noise(n, 0.9, 16);
    const double someZero[9] = {1.0,
                                0.5,
                                3.981071705534973,
                                1e-3,
                                0.0,
                                17.78279410038923,
                                -1.0,
                                1.0000000000000002,
                                251.18864315095797};
    const double allFoldable[9] = {1.0,
                                   0.5,
                                   3.981071705534973,
                                   1e-3,
                                   1.0,
                                   17.78279410038923,
                                   -1.0,
                                   1.0000000000000002,
                                   251.18864315095797};
    for (const KernelSet& set : kernelSets()) {
        for (const double* gains : {someZero, allFoldable}) {
            const bool folded = gains == allFoldable;
            SCOPED_TRACE(set.name + (folded ? ", every gain inside" : ", a gain of 0"));
            BandFilter scaled[9];
            for (int band = 0; band < 9; ++band) scaled[band].design(48000.0, 62.5 * (1 << band));
            BandFilter single[9];
            BandFilter unit[9];
            std::memcpy(single, scaled, sizeof single);
            std::memcpy(unit, scaled, sizeof unit);
            std::vector<double> y(9 * n), yUnit(9 * n), expected(n);
            int32_t done = 0;
            for (int32_t part : {n - 7, 7}) {
                set.kernels->filterBank(scaled, gains, x.data() + done, y.data(), n, part);
                set.kernels->filterBank(unit, unitGains, x.data() + done, yUnit.data(), n, part);
                for (int band = 0; band < 9; ++band) {
                    single[band].process(x.data() + done, expected.data(), part);
                    for (int32_t k = 0; k < part; ++k) {
                        const double got = y[band * n + k];
                        if (!folded) {
                            ASSERT_EQ(got, expected[k] * gains[band])
                                << "band " << band << " sample " << done + k;
                        } else if (gains[band] == 1.0) {
                            ASSERT_EQ(got, yUnit[band * n + k])
                                << "band " << band << " sample " << done + k;
                        } else {
                            ASSERT_LE(std::fabs(got - expected[k] * gains[band]),
                                      filterTolerance * std::fabs(gains[band]))
                                << "band " << band << " sample " << done + k;
                        }
                    }
                }
                done += part;
            }
            for (int band = 0; band < 9; ++band) {
                EXPECT_EQ(scaled[band].x1, single[band].x1);
                EXPECT_EQ(scaled[band].x2, single[band].x2);
                EXPECT_NEAR(scaled[band].y1, single[band].y1, folded ? filterTolerance : 0.0);
                EXPECT_NEAR(scaled[band].y2, single[band].y2, folded ? filterTolerance : 0.0);
            }
        }
    }
}

// The whole sum at once against the sum of products built band by band in scalar code, for
// gains on some bands and none on the others, with and without the limit, whose edges the sums
// reach, and for counts that are no multiple of the vector width.
TEST(BlockKernels, SumBandsIsTheSumOfProductsInBandOrderThenLimited) {
    constexpr int32_t stride = 12;
    std::vector<double> y = signals::noise(9 * stride, 0.9, 21);
    const std::vector<double> gains = signals::noise(9 * stride, 3.0, 22);
    y[3] = std::numeric_limits<double>::quiet_NaN();  // band 0, sample 3
    y[4] = 1.0;                                       // band 0, sample 4: the sum stays 1 there
    for (int band = 1; band < 9; ++band) y[band * stride + 4] = 0.0;
    y[5 * stride + 9] = 40.0;   // band 5, sample 9: far above full scale
    y[6 * stride + 10] = -0.5;  // with the rest, sample 10 reaches below -1
    y[7 * stride + 10] = -40.0;
    const double* linear[9];
    for (int band = 0; band < 9; ++band)
        linear[band] = band % 3 == 1 ? nullptr : gains.data() + band * stride;
    linear[0] = nullptr;
    for (const KernelSet& set : kernelSets()) {
        for (bool limit : {false, true}) {
            for (int32_t count : {stride, 7, 11, 2, 1, 0}) {
                SCOPED_TRACE(set.name + (limit ? " limited " : " plain ") + std::to_string(count));
                std::vector<double> expected(count, 0.0);
                for (int band = 0; band < 9; ++band) {
                    for (int32_t k = 0; k < count; ++k) {
                        const double sample = y[band * stride + k];
                        expected[k] = linear[band] != nullptr
                                          ? linear[band][k] * sample + expected[k]
                                          : sample + expected[k];
                    }
                }
                std::vector<double> out(stride, 5.0);
                set.kernels->sumBands(linear, y.data(), stride, out.data(), count, limit);
                for (int32_t k = 0; k < stride; ++k) {
                    if (k >= count) {
                        EXPECT_EQ(out[k], 5.0) << "written past the count at " << k;
                        continue;
                    }
                    double want = expected[k];
                    if (limit) want = std::isnan(want) ? -1.0 : std::clamp(want, -1.0, 1.0);
                    if (std::isnan(want)) {
                        EXPECT_TRUE(std::isnan(out[k])) << k;
                    } else {
                        EXPECT_EQ(out[k], want) << k;
                    }
                }
                if (limit && count > 4) {
                    EXPECT_EQ(out[3], -1.0);
                    EXPECT_EQ(out[4], 1.0);
                }
                if (limit && count > 10) {
                    EXPECT_EQ(out[9], 1.0);
                    EXPECT_EQ(out[10], -1.0);
                }
            }
        }
    }
}

struct CompressorCase {
    double ratio;
    double amplitude;  // of the band signal
    double startGainDb;
};

// Targets, smoothing and gains together against the compressor's own process, which works one
// sample at a time with the runtime's log10 and pow.
TEST(BlockKernels, CompressorKernelsAgreeWithTheCompressor) {
    const CompressorCase cases[] = {
        {2.0, 0.5, 0.0},  {1.776, 0.05, 0.0}, {0.136, 0.3, 0.0},     {0.808, 1.0, -3.0},
        {3.0, 2.0, 10.0}, {1.0, 0.5, -6.0},   {2.028, 0.001, -20.0},
    };
    const std::vector<double> band = signals::noise(n, 1.0, 12);
    for (const KernelSet& set : kernelSets()) {
        for (const CompressorCase& c : cases) {
            SCOPED_TRACE(set.name + " ratio " + std::to_string(c.ratio) + " amplitude " +
                         std::to_string(c.amplitude));
            std::vector<double> in(n);
            for (int32_t k = 0; k < n; ++k) in[k] = band[k] * c.amplitude;
            BandCompressor kernel;
            kernel.configure(48000.0, -25.0, c.ratio, 18.0, 0.005, 0.2);
            kernel.gainDb = c.startGainDb;
            BandCompressor scalar = kernel;

            std::vector<double> gains(n);
            const double quietBelow = dbToLinear(kernel.thresholdDb - kernel.halfKnee);
            ASSERT_NE(
                set.kernels->targets(targetCurveOf(kernel, quietBelow), in.data(), gains.data(), n),
                TargetResult::refused);
            BandCompressor* compressors[] = {&kernel};
            double* lanes[] = {gains.data()};
            set.kernels->smoothToLinear(compressors, lanes, 1, n);
            std::vector<double> sum(n, 0.25);
            for (int32_t k = 0; k < n; ++k) sum[k] = gains[k] * in[k] + sum[k];

            std::vector<double> expected(n, 0.25);
            scalar.process(in.data(), expected.data(), n);
            for (int32_t k = 0; k < n; ++k) ASSERT_NEAR(sum[k], expected[k], 1e-13) << k;
            EXPECT_NEAR(kernel.gainDb, scalar.gainDb, 1e-12);
        }
    }
}

struct DecayCase {
    double startGainDb;
    double releaseSeconds;
    int32_t samples;
    bool taken;  // whether the closed form takes the band rather than leaving it to smoothing
};

// A band whose every target is 0 dB decays in closed form: the linear gains and the gain left
// must be the compressor's own recursion's on silence, for gains below and above 0 dB, counts
// that are no whole number of vectors, and a move too wide for the small-step series, which is
// refused with nothing written.
TEST(BlockKernels, DecayOfABandUnderItsKneeFollowsTheCompressor) {
    const DecayCase cases[] = {
        {-12.0, 0.2, 128, true}, {-0.3, 0.2, 512, true},  {-3.0, 0.2, 37, true},
        {0.5, 0.2, 101, true},   {-18.0, 0.2, 128, true}, {-20.0, 0.2, 512, false},
        {-1e-9, 0.2, 1, true},   {6.0, 0.2, 128, false},  {-6.0, 0.0, 16, false},
    };
    const std::vector<double> silence(n, 0.0);
    for (const KernelSet& set : kernelSets()) {
        for (const DecayCase& c : cases) {
            SCOPED_TRACE(set.name + " from " + std::to_string(c.startGainDb) + " dB over " +
                         std::to_string(c.samples));
            BandCompressor kernel;
            kernel.configure(48000.0, -25.0, 2.0, 18.0, 0.005, c.releaseSeconds);
            kernel.gainDb = c.startGainDb;
            BandCompressor scalar = kernel;
            std::vector<double> linear(n, 7.0);
            ASSERT_EQ(set.kernels->decayToLinear(&kernel, linear.data(), c.samples), c.taken);
            if (!c.taken) {
                EXPECT_EQ(kernel.gainDb, c.startGainDb);
                EXPECT_EQ(std::count(linear.begin(), linear.end(), 7.0), n);
                continue;
            }
            std::vector<double> expected(n, 7.0);
            scalar.linearGains(silence.data(), expected.data(), c.samples);
            for (int32_t k = 0; k < c.samples; ++k) ASSERT_NEAR(linear[k], expected[k], 1e-14) << k;
            for (int32_t k = c.samples; k < n; ++k) ASSERT_EQ(linear[k], 7.0) << k;
            EXPECT_NEAR(kernel.gainDb, scalar.gainDb, 1e-14 * std::fabs(c.startGainDb));
        }
    }
}

struct SmoothingCase {
    double ratio;
    double amplitude;  // of the band signal
    double startGainDb;
    double attackSeconds;
};

// Linear gains carried from sample to sample against the compressor's own process, nine bands
// at once: small steps, steps too wide to carry (an attack of 0 follows the target at once, a
// start far from it jumps) and long runs between full evaluations.
TEST(BlockKernels, LinearGainsFollowTheSmoothedGainOfTheCompressor) {
    const SmoothingCase cases[] = {
        {2.0, 0.5, 0.0, 0.005},   {1.776, 0.05, 0.0, 0.005}, {0.136, 0.3, 0.0, 0.005},
        {3.0, 2.0, 10.0, 0.005},  {2.0, 1.0, 0.0, 0.0},      {2.028, 0.001, -20.0, 0.005},
        {4.0, 1.0, 60.0, 0.0005}, {0.5, 0.8, -60.0, 0.005},  {1.5, 0.2, -3.0, 0.05},
    };
    constexpr int bands = static_cast<int>(std::size(cases));
    for (const KernelSet& set : kernelSets()) {
        for (int count : {1, 4, 5, bands}) {
            SCOPED_TRACE(set.name + " bands " + std::to_string(count));
            std::vector<std::vector<double>> in(bands), gains(bands);
            BandCompressor kernel[bands];
            BandCompressor scalar[bands];
            BandCompressor* compressors[bands];
            double* lanes[bands];
            for (int b = 0; b < count; ++b) {
                const SmoothingCase& c = cases[b];
                in[b] = signals::noise(n, c.amplitude, 20 + b);
                kernel[b].configure(48000.0, -25.0, c.ratio, 18.0, c.attackSeconds, 0.2);
                kernel[b].gainDb = c.startGainDb;
                scalar[b] = kernel[b];
                gains[b].resize(n);
                const double quietBelow = dbToLinear(kernel[b].thresholdDb - kernel[b].halfKnee);
                // The quietest band lies under its knee throughout.
                ASSERT_NE(set.kernels->targets(targetCurveOf(kernel[b], quietBelow), in[b].data(),
                                               gains[b].data(), n),
                          TargetResult::refused);
                compressors[b] = &kernel[b];
                lanes[b] = gains[b].data();
            }
            set.kernels->smoothToLinear(compressors, lanes, count, n);
            for (int b = 0; b < count; ++b) {
                SCOPED_TRACE("band " + std::to_string(b));
                std::vector<double> expected(n, 0.25);
                scalar[b].process(in[b].data(), expected.data(), n);
                for (int32_t k = 0; k < n; ++k) {
                    // A start at +60 dB makes samples of several hundred: relative there.
                    const double allowed = 1e-13 * std::max(1.0, std::fabs(expected[k]));
                    ASSERT_NEAR(gains[b][k] * in[b][k] + 0.25, expected[k], allowed) << k;
                }
                EXPECT_NEAR(kernel[b].gainDb, scalar[b].gainDb, 1e-12);
            }
        }
    }
}

TEST(BlockKernels, TargetsRefuseSignalsTheyCannotTakeExactly) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const KernelSet& set : kernelSets()) {
        for (double bad : {inf, -inf, std::nan(""), 1e300}) {
            SCOPED_TRACE(set.name + " " + std::to_string(bad));
            std::vector<double> in = signals::noise(n, 0.5, 13);
            in[77] = bad;
            BandCompressor c;
            // A ratio near 0 makes the target of 1e300 leave the range the gains are built for.
            c.configure(48000.0, -25.0, 0.001, 18.0, 0.005, 0.2);
            std::vector<double> target(n);
            EXPECT_EQ(set.kernels->targets(targetCurveOf(c, dbToLinear(-34.0)), in.data(),
                                           target.data(), n),
                      TargetResult::refused);
        }
    }
}

// The loudest magnitude a curve takes keeps its targets inside the +-6000 dB the gains are built
// for; the next one up is refused. Steep curves both ways, and one whose limit lies past every
// finite magnitude.
TEST(BlockKernels, TargetsStayInsideTheGainsRangeUpToTheCurvesLoudLimit) {
    for (const KernelSet& set : kernelSets()) {
        for (double ratio : {0.136, 0.01, 50.0, 2.0}) {
            SCOPED_TRACE(set.name + " ratio " + std::to_string(ratio));
            BandCompressor c;
            c.configure(48000.0, -25.0, ratio, 18.0, 0.005, 0.2);
            const TargetCurve curve = targetCurveOf(c, dbToLinear(-34.0));
            ASSERT_GT(curve.loudLimit, 1.0);
            std::vector<double> band{curve.loudLimit, -curve.loudLimit, 0.5, -0.01};
            std::vector<double> target(band.size());
            ASSERT_EQ(set.kernels->targets(curve, band.data(), target.data(), 4),
                      TargetResult::written);
            for (double t : target) EXPECT_LE(std::fabs(t), 6000.0);
            if (curve.loudLimit < std::numeric_limits<double>::max()) {
                band[1] = std::nextafter(curve.loudLimit, 2.0 * curve.loudLimit);
                EXPECT_EQ(set.kernels->targets(curve, band.data(), target.data(), 4),
                          TargetResult::refused);
            }
        }
    }
}

// Magnitudes spread over a range in dB, each with a mantissa of its own, plus the given edges.
std::vector<double> levelsBetween(double lowDb, double highDb, std::vector<double> edges) {
    std::vector<double> magnitudes = std::move(edges);
    const std::vector<double> jitter = signals::noise(4000, 1.0, 14);
    for (size_t i = 0; i < jitter.size(); ++i) {
        const double db = lowDb + (highDb - lowDb) *
                                      (static_cast<double>(i) + 0.5 * jitter[i] + 0.5) /
                                      static_cast<double>(jitter.size());
        magnitudes.push_back(std::pow(10.0L, static_cast<long double>(db) / 20.0L));
    }
    while (magnitudes.size() % 4 != 0) magnitudes.push_back(1.0);
    return magnitudes;
}

struct LevelRange {
    double thresholdDb;
    double lowDb, highDb;
};

// Above the knee, a ratio of 2 makes the target -0.5 * (20 log10 |x| - threshold): the level
// maths shows through, to be checked against the long double logarithm. A level may be off by
// 1e-10 dB at most, plus the roundings at its own scale: through the steepest prescribed slope
// (about 6.4 dB per dB) that is under 1e-9 dB of gain, a relative 1.2e-10 of a band's output,
// inside the 1e-9 by which the output may differ from the literal arithmetic.
TEST(BlockKernels, TargetsFollowTheLevelToWithinRoundingOverTheWholeRange) {
    const double smallest = std::numeric_limits<double>::min();
    const LevelRange ranges[] = {
        // From the smallest normal magnitude to loud, and around full scale where the level is
        // near 0 and any absolute error shows.
        {-6200.0, -6150.0, 5700.0},
        {-60.0, -40.0, 40.0},
    };
    for (const KernelSet& set : kernelSets()) {
        for (const LevelRange& range : ranges) {
            SCOPED_TRACE(set.name + " threshold " + std::to_string(range.thresholdDb));
            const std::vector<double> magnitudes =
                levelsBetween(range.lowDb, range.highDb,
                              {smallest, std::nextafter(std::sqrt(2.0), 0.0), std::sqrt(2.0), 1.0,
                               std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 0.5, 0.75, 1.5});
            BandCompressor c;
            c.configure(48000.0, range.thresholdDb, 2.0, 18.0, 0.005, 0.2);
            const auto count = static_cast<int32_t>(magnitudes.size());
            std::vector<double> band(magnitudes);
            for (size_t i = 0; i < band.size(); i += 2) band[i] = -band[i];
            std::vector<double> target(magnitudes.size());
            ASSERT_EQ(
                set.kernels->targets(targetCurveOf(c, smallest), band.data(), target.data(), count),
                TargetResult::written);
            for (size_t i = 0; i < magnitudes.size(); ++i) {
                const long double level =
                    20.0L * std::log10(static_cast<long double>(magnitudes[i]));
                const long double overshoot = level - range.thresholdDb;
                if (overshoot <= c.halfKnee) continue;
                const double expected = static_cast<double>(-0.5L * overshoot);
                // The subtraction of the threshold rounds once at the overshoot's own scale.
                constexpr double levelAllowanceDb = 1e-10;
                const double allowed =
                    0.5 * levelAllowanceDb +
                    4.0 * std::numeric_limits<double>::epsilon() * std::fabs(expected);
                ASSERT_NEAR(target[i], expected, allowed) << "magnitude " << magnitudes[i];
            }
        }
    }
}

// Samples below the smallest normal magnitude (what the flushed filters leave) lie under every
// knee: their target is exactly 0 dB, whatever the curve.
TEST(BlockKernels, TargetsOfTinySamplesAreExactlyZero) {
    const double smallest = std::numeric_limits<double>::min();
    std::vector<double> band{0.0, -0.0, smallest / 2, -std::numeric_limits<double>::denorm_min()};
    for (const KernelSet& set : kernelSets()) {
        SCOPED_TRACE(set.name);
        BandCompressor c;
        c.configure(48000.0, -7000.0, 0.5, 18.0, 0.005, 0.2);
        std::vector<double> target(band.size(), 1.0);
        // Written all the same, so that a caller may use them as they are.
        ASSERT_EQ(set.kernels->targets(targetCurveOf(c, smallest), band.data(), target.data(), 4),
                  TargetResult::allZero);
        for (double t : target) EXPECT_EQ(t, 0.0);
    }
}

// Asked without somewhere to write, the level kernel only says whether a band lies under its
// knee, refusing what it would refuse; it writes nothing.
TEST(BlockKernels, TargetsAskedOnlyWhetherABandIsUnderTheKneeWriteNothing) {
    const double quietBelow = dbToLinear(-34.0);
    BandCompressor c;
    c.configure(48000.0, -25.0, 2.0, 18.0, 0.005, 0.2);
    const TargetCurve curve = targetCurveOf(c, quietBelow);
    const std::vector<double> quiet = signals::noise(n, 0.5 * quietBelow, 25);
    std::vector<double> loudAtTheEnd = quiet;
    loudAtTheEnd[n - 3] = 0.5;
    std::vector<double> quietButNotFinite = quiet;
    quietButNotFinite[n - 2] = std::numeric_limits<double>::quiet_NaN();
    for (const KernelSet& set : kernelSets()) {
        SCOPED_TRACE(set.name);
        EXPECT_EQ(set.kernels->targets(curve, quiet.data(), nullptr, n), TargetResult::allZero);
        EXPECT_EQ(set.kernels->targets(curve, loudAtTheEnd.data(), nullptr, n),
                  TargetResult::written);
        EXPECT_EQ(set.kernels->targets(curve, quietButNotFinite.data(), nullptr, n),
                  TargetResult::refused);
    }
}

// 10^(g / 20) from the smoothing kernel against the long double power, for gains across the
// range the compressors reach and out to the kernel's limits. With time constants of 0 the gain
// jumps to each target at once, so every gain is worked out in full; the gain after each sample
// is the recursion's own, (target - gain) + gain, which can differ from the target by rounding.
TEST(BlockKernels, GainsAreThePowerOfTenToWithinRounding) {
    std::vector<double> targets{0.0,
                                -0.0,
                                200.0,
                                -200.0,
                                6000.0,
                                -6000.0,
                                3.0102999566398121,
                                -3.0102999566398121,
                                6.0205999132796242,
                                1e-300};
    const std::vector<double> spread = signals::noise(8000, 1.0, 15);
    for (size_t i = 0; i < spread.size(); ++i) {
        // Dense between -200 and +200 dB, the rest out to +-6000.
        targets.push_back(i % 4 == 0 ? spread[i] * 6000.0 : spread[i] * 200.0);
    }
    for (const KernelSet& set : kernelSets()) {
        SCOPED_TRACE(set.name);
        BandCompressor c;
        c.configure(48000.0, -25.0, 2.0, 18.0, 0.0, 0.0);
        double gainDb = 0.0;
        for (size_t start = 0; start < targets.size(); start += n) {
            const auto count = static_cast<int32_t>(std::min<size_t>(n, targets.size() - start));
            std::vector<double> lane(targets.begin() + static_cast<std::ptrdiff_t>(start),
                                     targets.begin() + static_cast<std::ptrdiff_t>(start) + count);
            BandCompressor* compressors[] = {&c};
            double* lanes[] = {lane.data()};
            set.kernels->smoothToLinear(compressors, lanes, 1, count);
            for (int32_t k = 0; k < count; ++k) {
                gainDb = (targets[start + k] - gainDb) + gainDb;
                const double expected =
                    static_cast<double>(std::pow(10.0L, static_cast<long double>(gainDb) / 20.0L));
                ASSERT_NEAR(lane[k], expected, 1e-14 * expected) << "gain " << gainDb << " dB";
            }
        }
        EXPECT_EQ(c.gainDb, gainDb);
    }
}

// The block's powers of ten against the long double power, over the range the band gains and
// knee edges may take and for counts that are no multiple of the vector width.
TEST(BlockKernels, PowersOfTenAreThePowerToWithinRounding) {
    std::vector<double> decibels{0.0, -0.0, 6000.0, -6000.0, -34.0, -25.0, 19.4, -21.6, 1e-300};
    const std::vector<double> spread = signals::noise(4001, 1.0, 26);
    for (size_t i = 0; i < spread.size(); ++i)
        decibels.push_back(i % 4 == 0 ? spread[i] * 6000.0 : spread[i] * 200.0);
    for (const KernelSet& set : kernelSets()) {
        for (size_t count : {decibels.size(), size_t{3}, size_t{1}}) {
            SCOPED_TRACE(set.name + " " + std::to_string(count));
            std::vector<double> linear(decibels.size(), -1.0);
            set.kernels->powersOfTen(decibels.data(), linear.data(), static_cast<int32_t>(count));
            for (size_t i = 0; i < decibels.size(); ++i) {
                if (i >= count) {
                    ASSERT_EQ(linear[i], -1.0) << "written past the count at " << i;
                    continue;
                }
                const double expected = static_cast<double>(
                    std::pow(10.0L, static_cast<long double>(decibels[i]) / 20.0L));
                ASSERT_NEAR(linear[i], expected, 1e-14 * expected) << decibels[i] << " dB";
            }
            EXPECT_EQ(linear[0], 1.0);
            if (count > 1) {
                EXPECT_EQ(linear[1], 1.0);
            }
        }
    }
}

}  // namespace
