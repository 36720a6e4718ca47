#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "processing/block_kernels.h"
#include "processing/conversions.h"
#include "tests/reference/signals.h"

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
    return sets;
}

TEST(BlockKernels, FilterBankIsBitForBitTheNineFiltersOneAfterAnother) {
    const std::vector<double> x = signals::noise(3 * n, 0.9, 11);
    for (const KernelSet& set : kernelSets()) {
        SCOPED_TRACE(set.name);
        BandFilter bank[9];
        BandFilter single[9];
        for (int band = 0; band < 9; ++band) {
            bank[band].design(48000.0, 62.5 * (1 << band));
            single[band] = bank[band];
        }
        std::vector<double> y(9 * n);
        std::vector<double> expected(n);
        // Three calls of different sizes carry the state across calls as the filters do.
        int32_t done = 0;
        for (int32_t part : {n, 5, n - 5}) {
            set.kernels->filterBank(bank, x.data() + done, y.data(), n, part);
            for (int band = 0; band < 9; ++band) {
                single[band].process(x.data() + done, expected.data(), part);
                ASSERT_EQ(std::memcmp(y.data() + band * n, expected.data(), sizeof(double) * part),
                          0)
                    << "band " << band << " after " << done;
            }
            done += part;
        }
        EXPECT_EQ(std::memcmp(bank, single, sizeof bank), 0);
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
            ASSERT_TRUE(set.kernels->targets(kernel, quietBelow, in.data(), gains.data(), n));
            BandCompressor* compressors[] = {&kernel};
            double* lanes[] = {gains.data()};
            set.kernels->smooth(compressors, lanes, 1, n);
            std::vector<double> sum(n, 0.25);
            set.kernels->applyGains(gains.data(), in.data(), sum.data(), n);

            std::vector<double> expected(n, 0.25);
            scalar.process(in.data(), expected.data(), n);
            for (int32_t k = 0; k < n; ++k) ASSERT_NEAR(sum[k], expected[k], 1e-13) << k;
            EXPECT_NEAR(kernel.gainDb, scalar.gainDb, 1e-12);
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
            EXPECT_FALSE(set.kernels->targets(c, dbToLinear(-34.0), in.data(), target.data(), n));
        }
    }
}

}  // namespace
