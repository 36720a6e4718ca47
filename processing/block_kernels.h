#pragma once
#include <cstdint>

#include "processing/band_compressor.h"
#include "processing/band_filter.h"

// The loops of a block's bands, in a form each instruction set runs well. Every kernel gives, per
// band, what the records' own operations give: the filters to within a few ulp of their own
// process, the level and gain maths to within an ulp or two of the runtime's log10 and pow.
inline constexpr int32_t maxKernelSamples = 512;

// A compressor's curve as the target kernel takes it, worked out once per block.
struct TargetCurve {
    double thresholdDb;
    double halfKnee;
    double slope;
    double kneeFactor;  // the knee's slope * 0.5 / (halfKnee + halfKnee), folded into one factor
    double quietBelow;  // a normal magnitude under which the target is 0 for sure
    double loudLimit;   // the largest magnitude whose target stays well inside +-6000 dB
};

// The curve of compressor c with quietBelow (a normal number at or under its knee's lower edge).
// A curve whose knee alone would reach 6000 dB has a loudLimit below every magnitude.
TargetCurve targetCurveOf(const BandCompressor& c, double quietBelow);

enum class TargetResult { refused, allZero, written };

struct BlockKernels {
    // Runs the nine filters side by side over n samples of x (n >= 0), band b into y + b * stride
    // multiplied by gains[b] (nine linear gains); state is carried in the records. Filters of the
    // designed band-pass form (b1 = 0, b2 = -b0) run a shorter recursion with the gain inside it:
    // within a few ulp of BandFilter::process times the gain. A gain of 1 leaves the filter's
    // output as it is, and the state left is the filter's own, whatever the gains.
    void (*filterBank)(BandFilter* filters, const double* gains, const double* x, double* y,
                       int32_t stride, int32_t n);
    // The compressor's target gain in dB for each of n samples of band (n a multiple of 4),
    // from curve. Refused, with target unspecified, when a sample is above curve.loudLimit or not
    // finite: the compressor's own process then takes the band. allZero when every sample lies
    // under the knee, so that every target written is exactly 0. With target null nothing is
    // written and the answer is only whether the band is refused, lies under the knee (allZero)
    // or not (written, meaning "has a sample over the knee's lower edge", possibly before a
    // sample that would be refused): the question a band at rest asks of each part.
    TargetResult (*targets)(const TargetCurve& curve, const double* band, double* target,
                            int32_t n);
    // Smooths count (1 to 9) bands' n targets (n <= maxKernelSamples) in place, as
    // BandCompressor::process smooths its gain, starting from and updating gainDb of each
    // compressor, and leaves 10^(gainDb / 20) after each sample in place of each target: within
    // 1e-14 of the power of ten of the compressor's gains. Targets must be within +-6000 dB.
    void (*smoothToLinear)(BandCompressor* const* compressors, double* const* targetsToGains,
                           int count, int32_t n);
    // What smoothToLinear gives one band whose n targets (0 < n <= maxKernelSamples) are all
    // 0 dB, into the n samples of linear, within 1e-14 of it; false, with nothing written or
    // changed, for a band whose gain could move by more than a small step over the n samples
    // (smoothToLinear then takes it). gainDb within +-6000 dB.
    bool (*decayToLinear)(BandCompressor* compressor, double* linear, int32_t n);
    // out[k] = the nine bands of y (band b at y + b * stride) summed from 0 in band order, each
    // as linear[b][k] * y[b][k] + sum, or y[b][k] + sum where linear[b] is null: bit for bit
    // those expressions. With limit, each sum is held to [-1, 1] (-1 for one that is not a
    // number) on its way out. n >= 0.
    void (*sumBands)(const double* const* linear, const double* y, int32_t stride, double* out,
                     int32_t n, bool limit);
    // linear[k] = 10^(db[k] / 20) for n values (n >= 0), each within +-6000 dB: within 1e-14 of
    // the power, and exactly 1 for 0 dB. A block's gains and knee edges, a few at a time.
    void (*powersOfTen)(const double* db, double* linear, int32_t n);
};

// The kernels for the processor this runs on, chosen once.
const BlockKernels& blockKernels();

// For tests and benchmarks: the baseline kernels, and the AVX2 ones (with FMA) and the AVX-512
// ones (F, DQ and VL, with AVX2 and FMA), each null where those are not available.
const BlockKernels& baselineBlockKernels();
const BlockKernels* avx2BlockKernels();
const BlockKernels* avx512BlockKernels();
