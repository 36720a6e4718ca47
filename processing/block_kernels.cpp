#include "processing/block_kernels.h"

#include <cmath>
#include <limits>

extern const BlockKernels avx2KernelTable;
extern const BlockKernels avx512KernelTable;

namespace {
bool processorHasAvx2AndFma() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool processorHasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return processorHasAvx2AndFma() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

// Chosen before main, so that the audio thread never waits on a first-use guard.
const BlockKernels* const avx2Kernels = processorHasAvx2AndFma() ? &avx2KernelTable : nullptr;
const BlockKernels* const avx512Kernels = processorHasAvx512() ? &avx512KernelTable : nullptr;
const BlockKernels* const chosenKernels = avx512Kernels != nullptr ? avx512Kernels
                                          : avx2Kernels != nullptr ? avx2Kernels
                                                                   : &baselineBlockKernels();
}  // namespace

const BlockKernels* avx2BlockKernels() {
    return avx2Kernels;
}

const BlockKernels* avx512BlockKernels() {
    return avx512Kernels;
}

// A call from another static initialiser, before the choice, gets the baseline.
const BlockKernels& blockKernels() {
    return chosenKernels != nullptr ? *chosenKernels : baselineBlockKernels();
}

// Above the knee the target is slope * (level - threshold), and inside it no more than
// |slope| * halfKnee: a level at which |slope| * overshoot is 5990 dB keeps every target within
// 6000 dB, with room to spare for the level kernel's rounding.
TargetCurve targetCurveOf(const BandCompressor& c, double quietBelow) {
    constexpr double targetLimitDb = 5990.0;
    static constexpr double kernelPowerLimitDb = 6000.0;
    constexpr double largestFinite = std::numeric_limits<double>::max();
    TargetCurve curve{c.thresholdDb, c.halfKnee, c.slope, c.slope * 0.5 / (c.halfKnee + c.halfKnee),
                      quietBelow,    -1.0};
    const double steepness = std::fabs(c.slope);
    if (!(steepness * c.halfKnee <= targetLimitDb)) return curve;
    if (steepness == 0.0) {
        curve.loudLimit = largestFinite;
        return curve;
    }
    const double limitDb = c.thresholdDb + targetLimitDb / steepness;
    // Past about 6154 dB every finite magnitude is below the limit; a limit that is not a
    // number leaves the curve refusing every magnitude.
    if (limitDb > 6200.0) {
        curve.loudLimit = largestFinite;
    } else if (limitDb > kernelPowerLimitDb) {
        // The kernels' power of ten reaches 6000 dB; a limit of 10^300 in place of a higher one
        // only sends magnitudes no signal reaches to the compressor's own process.
        blockKernels().powersOfTen(&kernelPowerLimitDb, &curve.loudLimit, 1);
    } else if (limitDb >= -kernelPowerLimitDb) {
        blockKernels().powersOfTen(&limitDb, &curve.loudLimit, 1);
    } else if (limitDb < -kernelPowerLimitDb) {
        curve.loudLimit = std::pow(10.0, limitDb / 20.0);
    }
    return curve;
}
