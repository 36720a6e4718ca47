#pragma once
// The smoothing kernel's body: the compressors' gain recursion and the linear gains that follow
// it, compiled once per instruction set (internal linkage throughout).
#include <cmath>
#include <cstdint>

#include "processing/band_compressor.h"
#include "processing/block_kernels.h"
#include "processing/kernel_vectors.h"

namespace {

// 10^(g / 20) for |g| <= 6000: g = n * 20 log10(2) + r with |r| <= 3.02 dB, 2^n built in the
// exponent field and e^(r ln10 / 20) from its Taylor series to the term in z^12 (|z| < 0.35:
// the rest is below 2.5e-16 of the result).
template <class V>
__attribute__((always_inline)) inline V linearGain(V g) {
    using Bits = typename VectorOf<V>::Bits;
    constexpr double doublingsPerDb = 0.16609640474436813;    // log2(10) / 20
    constexpr double dbPerDoublingHi = 0x1.8151824c00000p+2;  // 20 log10(2) to 32 bits
    constexpr double dbPerDoublingLo = 0x1.d61fabf59b5d8p-32;
    constexpr double nepersPerDb = 0.11512925464970228;  // ln 10 / 20
    const V shifted = g * doublingsPerDb + roundingMagic;
    const V n = shifted - roundingMagic;
    // n * dbPerDoublingHi is exact, so fused or not the first difference is too.
    const V r = mulAdd(-n, VectorOf<V>::all(dbPerDoublingHi), g) - n * dbPerDoublingLo;
    const V z = r * nepersPerDb;
    // Summed in pairs, fours and eights, so that the sum waits on four levels of products
    // rather than a chain of twelve.
    const V z2 = z * z;
    const V z4 = z2 * z2;
    const V z8 = z4 * z4;
    const V q0 = mulAdd(z2, mulAdd(z, 1.0 / 6.0, 0.5), z + 1.0);
    const V q1 =
        mulAdd(z2, mulAdd(z, 1.0 / 5040.0, 1.0 / 720.0), mulAdd(z, 1.0 / 120.0, 1.0 / 24.0));
    const V q2 = mulAdd(z2, mulAdd(z, 1.0 / 39916800.0, 1.0 / 3628800.0),
                        mulAdd(z, 1.0 / 362880.0, 1.0 / 40320.0));
    const V p = mulAdd(z8, mulAdd(z4, VectorOf<V>::all(1.0 / 479001600.0), q2), mulAdd(z4, q1, q0));
    const Bits power = ((Bits)shifted - (Bits)VectorOf<V>::all(roundingMagic) + 1023ull) << 52;
    return p * (V)power;
}

void powersOfTenImpl(const double* db, double* linear, int32_t n) {
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) store4(linear + k, linearGain(load4(db + k)));
    if (k == n) return;
    double rest[4] = {};
    for (int32_t j = 0; k + j < n; ++j) rest[j] = db[k + j];
    const v4d powers = linearGain(load4(rest));
    for (int32_t j = 0; k + j < n; ++j) linear[k + j] = powers[j];
}

// 10^(stepDb / 20) for |stepDb| <= maxSmallStepDb, that is e^z for |z| <= 0.0288, from its
// Taylor series to the term in z^7: the rest is below 1.2e-17 of the result. A step is that wide
// only when the target lies 60 dB from the gain (at the usual attack of 5 ms), so programme
// material of any kind, speech with its sudden onsets included, keeps to the carried factor and
// the test for a wider step is all but always passed the same way.
constexpr double maxSmallStepDb = 0.25;
template <class V>
__attribute__((always_inline)) inline V smallStepFactor(V stepDb) {
    constexpr double nepersPerDb = 0.11512925464970228;  // ln 10 / 20
    const V z = stepDb * nepersPerDb;
    const V z2 = z * z;
    // z + z^2 (1/2 + z/6) + z^4 (1/24 + z/120 + z^2 (1/720 + z/5040)), in pairs.
    const V low = mulAdd(z, 1.0 / 6.0, 0.5);
    const V high =
        mulAdd(z2, mulAdd(z, 1.0 / 5040.0, 1.0 / 720.0), mulAdd(z, 1.0 / 120.0, 1.0 / 24.0));
    return mulAdd(z2, mulAdd(z2, high, low), z) + 1.0;
}

// Samples between two gains worked out in full: the linear gain between them follows the
// smoothed gain step by step, each step adding a rounding of an ulp or so.
constexpr int32_t anchorInterval = 64;

// The lanes receive 10^(gainDb / 20) after each sample, not gainDb. The smoothed gain moves by
// a small fraction of its distance to the target each sample, so the linear gain is carried from
// sample to sample by the power of ten of that small step, and worked out in full every
// anchorInterval samples and after any step wider than maxSmallStepDb.
template <int groups>
void smoothGroups(BandCompressor* const* compressors, double* const* lanes, int32_t n) {
    v4d gain[groups], attack[groups], release[groups], linear[groups];
    for (int v = 0; v < groups; ++v) {
        for (int lane = 0; lane < 4; ++lane) {
            const BandCompressor& c = *compressors[v * 4 + lane];
            gain[v][lane] = c.gainDb;
            attack[v][lane] = c.attackCoef;
            release[v][lane] = c.releaseCoef;
        }
        linear[v] = linearGain(gain[v]);
    }
    // The recursion runs across four bands a sample at a time; four samples of each band are
    // read and written as whole vectors and turned around in registers.
    // The coefficient is chosen by comparing the target with the gain, beside the subtraction
    // rather than after it: the same choice wherever the difference is not 0, and where it
    // is 0 either coefficient adds 0. The chain from one gain to the next is then a
    // subtraction and a multiply-add, fused where the instruction set has it: one rounding
    // fewer than the compressor's own, and the shortest chain.
    const auto next = [&](int v, v4d target) __attribute__((always_inline)) {
        const v4d coefficient = select((v4u)(target < gain[v]), attack[v], release[v]);
        return mulAdd(coefficient, target - gain[v], gain[v]);
    };
    const auto smoothOnce = [&](int v, v4d target) __attribute__((always_inline)) {
        gain[v] = next(v, target);
        return gain[v];
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        if (k % anchorInterval == 0 && k > 0) {
            for (int v = 0; v < groups; ++v) linear[v] = linearGain(gain[v]);
        }
        for (int v = 0; v < groups; ++v) {
            double* const* l = lanes + v * 4;
            v4d s0 = load4(l[0] + k), s1 = load4(l[1] + k), s2 = load4(l[2] + k),
                s3 = load4(l[3] + k);
            transpose4(s0, s1, s2, s3);
            // Four steps, then one test of all four for a step too wide to carry.
            const v4d g0 = gain[v];
            const v4d g1 = smoothOnce(v, s0);
            const v4d g2 = smoothOnce(v, s1);
            const v4d g3 = smoothOnce(v, s2);
            const v4d g4 = smoothOnce(v, s3);
            const v4d d0 = g1 - g0, d1 = g2 - g1, d2 = g3 - g2, d3 = g4 - g3;
            const v4d widest =
                larger(larger(magnitude(d0), magnitude(d1)), larger(magnitude(d2), magnitude(d3)));
            if (anyLane((v4u)(widest > maxSmallStepDb))) {
                s0 = linearGain(g1);
                s1 = linearGain(g2);
                s2 = linearGain(g3);
                s3 = linearGain(g4);
            } else {
                s0 = linear[v] * smallStepFactor(d0);
                s1 = s0 * smallStepFactor(d1);
                s2 = s1 * smallStepFactor(d2);
                s3 = s2 * smallStepFactor(d3);
            }
            linear[v] = s3;
            transpose4(s0, s1, s2, s3);
            store4(l[0] + k, s0);
            store4(l[1] + k, s1);
            store4(l[2] + k, s2);
            store4(l[3] + k, s3);
        }
    }
    for (; k < n; ++k) {
        for (int v = 0; v < groups; ++v) {
            double* const* l = lanes + v * 4;
            const v4d following = next(v, v4d{l[0][k], l[1][k], l[2][k], l[3][k]});
            const v4d stepDb = following - gain[v];
            if (anyLane((v4u)(magnitude(stepDb) > maxSmallStepDb))) {
                linear[v] = linearGain(following);
            } else {
                linear[v] = linear[v] * smallStepFactor(stepDb);
            }
            gain[v] = following;
            for (int lane = 0; lane < 4; ++lane) l[lane][k] = linear[v][lane];
        }
    }
    for (int v = 0; v < groups; ++v) {
        for (int lane = 0; lane < 4; ++lane) compressors[v * 4 + lane]->gainDb = gain[v][lane];
    }
}

#if defined(__AVX512F__)
// smoothGroups with eight bands to a vector: the loads and stores go through two turns of four.
template <int groups>
[[maybe_unused]] void smoothGroupsOfEight(BandCompressor* const* compressors, double* const* lanes,
                                          int32_t n) {
    v8d gain[groups], attack[groups], release[groups], linear[groups];
    for (int v = 0; v < groups; ++v) {
        for (int lane = 0; lane < 8; ++lane) {
            const BandCompressor& c = *compressors[v * 8 + lane];
            gain[v][lane] = c.gainDb;
            attack[v][lane] = c.attackCoef;
            release[v][lane] = c.releaseCoef;
        }
        linear[v] = linearGain(gain[v]);
    }
    const auto next = [&](int v, v8d target) __attribute__((always_inline)) {
        const v8d coefficient = selectWhereLess(target, gain[v], attack[v], release[v]);
        return mulAdd(coefficient, target - gain[v], gain[v]);
    };
    const auto smoothOnce = [&](int v, v8d target) __attribute__((always_inline)) {
        gain[v] = next(v, target);
        return gain[v];
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        if (k % anchorInterval == 0 && k > 0) {
            for (int v = 0; v < groups; ++v) linear[v] = linearGain(gain[v]);
        }
        for (int v = 0; v < groups; ++v) {
            double* const* l = lanes + v * 8;
            v4d a0 = load4(l[0] + k), a1 = load4(l[1] + k), a2 = load4(l[2] + k),
                a3 = load4(l[3] + k);
            v4d b0 = load4(l[4] + k), b1 = load4(l[5] + k), b2 = load4(l[6] + k),
                b3 = load4(l[7] + k);
            transpose4(a0, a1, a2, a3);
            transpose4(b0, b1, b2, b3);
            const v8d g0 = gain[v];
            const v8d g1 = smoothOnce(v, joined(a0, b0));
            const v8d g2 = smoothOnce(v, joined(a1, b1));
            const v8d g3 = smoothOnce(v, joined(a2, b2));
            const v8d g4 = smoothOnce(v, joined(a3, b3));
            const v8d d0 = g1 - g0, d1 = g2 - g1, d2 = g3 - g2, d3 = g4 - g3;
            const v8d widest =
                larger(larger(magnitude(d0), magnitude(d1)), larger(magnitude(d2), magnitude(d3)));
            v8d s0, s1, s2, s3;
            if (anyLane((v8u)(widest > maxSmallStepDb))) {
                s0 = linearGain(g1);
                s1 = linearGain(g2);
                s2 = linearGain(g3);
                s3 = linearGain(g4);
            } else {
                s0 = linear[v] * smallStepFactor(d0);
                s1 = s0 * smallStepFactor(d1);
                s2 = s1 * smallStepFactor(d2);
                s3 = s2 * smallStepFactor(d3);
            }
            linear[v] = s3;
            a0 = lowHalf(s0), a1 = lowHalf(s1), a2 = lowHalf(s2), a3 = lowHalf(s3);
            b0 = highHalf(s0), b1 = highHalf(s1), b2 = highHalf(s2), b3 = highHalf(s3);
            transpose4(a0, a1, a2, a3);
            transpose4(b0, b1, b2, b3);
            store4(l[0] + k, a0);
            store4(l[1] + k, a1);
            store4(l[2] + k, a2);
            store4(l[3] + k, a3);
            store4(l[4] + k, b0);
            store4(l[5] + k, b1);
            store4(l[6] + k, b2);
            store4(l[7] + k, b3);
        }
    }
    for (; k < n; ++k) {
        for (int v = 0; v < groups; ++v) {
            double* const* l = lanes + v * 8;
            v8d target;
            for (int lane = 0; lane < 8; ++lane) target[lane] = l[lane][k];
            const v8d following = next(v, target);
            const v8d stepDb = following - gain[v];
            if (anyLane((v8u)(magnitude(stepDb) > maxSmallStepDb))) {
                linear[v] = linearGain(following);
            } else {
                linear[v] = linear[v] * smallStepFactor(stepDb);
            }
            gain[v] = following;
            for (int lane = 0; lane < 8; ++lane) l[lane][k] = linear[v][lane];
        }
    }
    for (int v = 0; v < groups; ++v) {
        for (int lane = 0; lane < 8; ++lane) compressors[v * 8 + lane]->gainDb = gain[v][lane];
    }
}
#endif

void smoothToLinearImpl(BandCompressor* const* compressors, double* const* targetsToGains,
                        int count, int32_t n) {
    // Spare lanes smooth a zero target of their own on a spare compressor. Five to eight bands
    // take one vector of eight where the instruction set has them; otherwise, and for up to four
    // bands or all nine, vectors of four, which run one recursion each at less cost.
#if defined(__AVX512F__)
    const int width = count > 4 && count <= 8 ? 8 : 4;
#else
    constexpr int width = 4;
#endif
    double spareLane[maxKernelSamples];
    for (int32_t k = 0; k < n; ++k) spareLane[k] = 0.0;
    BandCompressor spare{};
    BandCompressor* c[12];
    double* l[12];
    const int groups = (count + width - 1) / width;
    for (int i = 0; i < groups * width; ++i) {
        c[i] = i < count ? compressors[i] : &spare;
        l[i] = i < count ? targetsToGains[i] : spareLane;
    }
#if defined(__AVX512F__)
    if (width == 8) {
        smoothGroupsOfEight<1>(c, l, n);
        return;
    }
#endif
    if (groups == 1) smoothGroups<1>(c, l, n);
    if (groups == 2) smoothGroups<2>(c, l, n);
    if (groups == 3) smoothGroups<3>(c, l, n);
}

// A band whose n targets are all 0 dB while its gain is away from it: the gain decays by the one
// coefficient c its sign chooses, to gainDb q^i after i samples with q = 1 - c, and never crosses
// 0 dB. Its linear gains then follow from the part's first one without a recursion: the i-th is
// 10^(gainDb / 20) 10^(gainDb (q^i - 1) / 20), the second factor from the series of a small step,
// and q^i - 1 runs a vector of samples at a time, from one vector to the next by one multiply-add
// with q^lanes. False, with nothing written, where the move over the n samples could be wider
// than maxSmallStepDb: the recursion then takes the band.
template <class V>
bool decayWith(BandCompressor& c, double* linear, int32_t n) {
    constexpr int lanes = VectorOf<V>::lanes;
    const double start = c.gainDb;
    const double coefficient = start > 0.0 ? c.attackCoef : c.releaseCoef;
    // 1 - q^n <= n c.
    if (!(std::fabs(start) * coefficient * static_cast<double>(n) <= maxSmallStepDb)) return false;
    // q^i - 1 for i = 1 to lanes, each from the one before as w - c (1 + w): no rounding of q
    // itself builds up.
    alignas(64) double first[lanes];
    double w = -coefficient;
    for (int i = 0; i < lanes; ++i) {
        first[i] = w;
        w = w - coefficient * (1.0 + w);
    }
    const double stepMinusOne = first[lanes - 1];
    const V step = VectorOf<V>::all(1.0 + stepMinusOne);
    const V stepLess = VectorOf<V>::all(stepMinusOne);
    const V gain = VectorOf<V>::all(start);
    const V linearStart = linearGain(gain);
    V powersLess = VectorOf<V>::load(first);
    double last = 0.0;
    for (int32_t k = 0; k < n; k += lanes) {
        const V linearNow = linearStart * smallStepFactor(gain * powersLess);
        if (k + lanes <= n) {
            VectorOf<V>::store(linear + k, linearNow);
            last = powersLess[lanes - 1];
        } else {
            for (int j = 0; k + j < n; ++j) linear[k + j] = linearNow[j];
            last = powersLess[n - k - 1];
        }
        powersLess = mulAdd(step, powersLess, stepLess);
    }
    c.gainDb = start * last + start;
    return true;
}

bool decayToLinearImpl(BandCompressor* compressor, double* linear, int32_t n) {
#if defined(__AVX512F__)
    return decayWith<v8d>(*compressor, linear, n);
#else
    return decayWith<v4d>(*compressor, linear, n);
#endif
}

}  // namespace
