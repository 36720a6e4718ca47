#pragma once
// The kernels' bodies, compiled once per instruction set by the files that include this. Only
// builtins and code of internal linkage live here, so that nothing built for a wider instruction
// set can be picked by the linker for code that runs without it.
#include <cstdint>

#include "processing/block_kernels.h"

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef unsigned long long v4u __attribute__((vector_size(32)));
typedef double v2d __attribute__((vector_size(16)));
typedef unsigned long long v2u __attribute__((vector_size(16)));

constexpr unsigned long long absMask = 0x7fffffffffffffffull;
// Adding 1.5 * 2^52 rounds to an integer held in the low bits of the sum.
constexpr double roundingMagic = 0x1.8p52;

inline v4d broadcast(double value) {
    return v4d{value, value, value, value};
}
inline v4d load4(const double* p) {
    v4d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(double* p, v4d v) {
    __builtin_memcpy(p, &v, sizeof v);
}
inline v4d magnitude(v4d x) {
    return (v4d)((v4u)x & absMask);
}
// Masks are comparison results, each lane all ones or all zeros, so the lanes' sign bits tell.
inline bool anyLane(v4u mask) {
#if defined(__AVX__)
    return __builtin_ia32_movmskpd256((v4d)mask) != 0;
#elif defined(__SSE2__)
    const v2u either =
        __builtin_shufflevector(mask, mask, 0, 1) | __builtin_shufflevector(mask, mask, 2, 3);
    return __builtin_ia32_movmskpd((v2d)either) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}
// All ones where a > limit or a is not a number, in one comparison.
inline v4u notAtMost(v4d a, double limit) {
#if defined(__AVX__)
    return (v4u)__builtin_ia32_cmppd256(a, broadcast(limit), 0x16);  // _CMP_NLE_UQ
#else
    return ~(v4u)(a <= limit);
#endif
}
// a * b + c, rounded once where the instruction set fuses the two. Only the level and gain
// series use it: their results are bounded, not bit for bit, while the filters and the smoothing
// keep the records' own two roundings.
__attribute__((always_inline)) inline v4d mulAdd(v4d a, v4d b, v4d c) {
#if defined(__FMA__)
    return __builtin_ia32_vfmaddpd256(a, b, c);
#else
    return a * b + c;
#endif
}
__attribute__((always_inline)) inline v4d mulAdd(v4d a, double b, double c) {
    return mulAdd(a, broadcast(b), broadcast(c));
}
// The larger of a and b in each lane (either, for a lane that is not a number).
inline v4d larger(v4d a, v4d b) {
#if defined(__AVX__)
    return __builtin_ia32_maxpd256(a, b);
#elif defined(__SSE2__)
    const v2d low = __builtin_ia32_maxpd(__builtin_shufflevector(a, a, 0, 1),
                                         __builtin_shufflevector(b, b, 0, 1));
    const v2d high = __builtin_ia32_maxpd(__builtin_shufflevector(a, a, 2, 3),
                                          __builtin_shufflevector(b, b, 2, 3));
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
#else
    return a > b ? a : b;
#endif
}
// Masks are comparison results, as for anyLane: a blend by the sign bits picks the same lanes.
inline v4d select(v4u mask, v4d yes, v4d no) {
#if defined(__AVX__)
    return __builtin_ia32_blendvpd256(no, yes, (v4d)mask);
#else
    return (v4d)(((v4u)yes & mask) | ((v4u)no & ~mask));
#endif
}

// 10^(g / 20) for |g| <= 6000: g = n * 20 log10(2) + r with |r| <= 3.02 dB, 2^n built in the
// exponent field and e^(r ln10 / 20) from its Taylor series to the term in z^12 (|z| < 0.35:
// the rest is below 2.5e-16 of the result).
__attribute__((always_inline)) inline v4d linearGain(v4d g) {
    constexpr double doublingsPerDb = 0.16609640474436813;    // log2(10) / 20
    constexpr double dbPerDoublingHi = 0x1.8151824c00000p+2;  // 20 log10(2) to 32 bits
    constexpr double dbPerDoublingLo = 0x1.d61fabf59b5d8p-32;
    constexpr double nepersPerDb = 0.11512925464970228;  // ln 10 / 20
    const v4d shifted = g * doublingsPerDb + roundingMagic;
    const v4d n = shifted - roundingMagic;
    // n * dbPerDoublingHi is exact, so fused or not the first difference is too.
    const v4d r = mulAdd(-n, broadcast(dbPerDoublingHi), g) - n * dbPerDoublingLo;
    const v4d z = r * nepersPerDb;
    // Summed in pairs, fours and eights, so that the sum waits on four levels of products
    // rather than a chain of twelve.
    const v4d z2 = z * z;
    const v4d z4 = z2 * z2;
    const v4d z8 = z4 * z4;
    const v4d q0 = mulAdd(z2, mulAdd(z, 1.0 / 6.0, 0.5), z + 1.0);
    const v4d q1 =
        mulAdd(z2, mulAdd(z, 1.0 / 5040.0, 1.0 / 720.0), mulAdd(z, 1.0 / 120.0, 1.0 / 24.0));
    const v4d q2 = mulAdd(z2, mulAdd(z, 1.0 / 39916800.0, 1.0 / 3628800.0),
                          mulAdd(z, 1.0 / 362880.0, 1.0 / 40320.0));
    const v4d p = mulAdd(z8, mulAdd(z4, broadcast(1.0 / 479001600.0), q2), mulAdd(z4, q1, q0));
    const v4u power = ((v4u)shifted - (v4u)broadcast(roundingMagic) + 1023ull) << 52;
    return p * (v4d)power;
}

// One filter per lane; the spare lanes of the last vector hold zeros and output zeros.
struct FilterLanes {
    v4d b0, b1, b2, a1, a2;
    v4d x1, x2, y1, y2;

    void load(const BandFilter* filters, int first, int count) {
        for (int lane = 0; lane < 4; ++lane) {
            const bool used = lane < count;
            const BandFilter& f = filters[first + (used ? lane : 0)];
            b0[lane] = used ? f.b0 : 0.0;
            b1[lane] = used ? f.b1 : 0.0;
            b2[lane] = used ? f.b2 : 0.0;
            a1[lane] = used ? f.a1 : 0.0;
            a2[lane] = used ? f.a2 : 0.0;
            x1[lane] = used ? f.x1 : 0.0;
            x2[lane] = used ? f.x2 : 0.0;
            y1[lane] = used ? f.y1 : 0.0;
            y2[lane] = used ? f.y2 : 0.0;
        }
    }
    void save(BandFilter* filters, int first, int count) const {
        for (int lane = 0; lane < count; ++lane) {
            BandFilter& f = filters[first + lane];
            f.x1 = x1[lane];
            f.x2 = x2[lane];
            f.y1 = y1[lane];
            f.y2 = y2[lane];
        }
    }
    // BandFilter::process's difference equation, term for term and in its order.
    __attribute__((always_inline)) v4d step(v4d u) {
        const v4d y = b0 * u + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = u;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Four vectors, each one sample of four bands, turned into four vectors, each four samples of
// one band.
__attribute__((always_inline)) inline void transpose4(v4d& r0, v4d& r1, v4d& r2, v4d& r3) {
    const v4d t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
    const v4d t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    const v4d t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
    const v4d t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Writes count samples, each a vector of four bands, to the four bands' rows from index k on.
inline void storeBands(const v4d* samples, int32_t count, double* row0, int32_t stride, int32_t k) {
    double* const row1 = row0 + stride;
    double* const row2 = row1 + stride;
    double* const row3 = row2 + stride;
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        v4d r0 = samples[j], r1 = samples[j + 1], r2 = samples[j + 2], r3 = samples[j + 3];
        transpose4(r0, r1, r2, r3);
        store4(row0 + k + j, r0);
        store4(row1 + k + j, r1);
        store4(row2 + k + j, r2);
        store4(row3 + k + j, r3);
    }
    for (; j < count; ++j) {
        row0[k + j] = samples[j][0];
        row1[k + j] = samples[j][1];
        row2[k + j] = samples[j][2];
        row3[k + j] = samples[j][3];
    }
}

// With scaled, each band's output leaves multiplied by its gain, in the same one rounding as a
// multiplication after the filter.
template <bool scaled>
void filterBankOf(BandFilter* filters, const double* gains, const double* x, double* y,
                  int32_t stride, int32_t n) {
    // Bands 0-3, 4-7 and 8 in the lanes of three vectors, each state in registers. The outputs
    // leave the loop as whole vectors, a chunk at a time, and are turned into band rows after it:
    // storing single lanes would cost more than the filters themselves.
    constexpr int32_t chunk = 64;
    FilterLanes low, middle, high;
    const v4d lowGains = scaled ? load4(gains) : broadcast(1.0);
    const v4d middleGains = scaled ? load4(gains + 4) : broadcast(1.0);
    const double highGain = scaled ? gains[8] : 1.0;
    low.load(filters, 0, 4);
    middle.load(filters, 4, 4);
    high.load(filters, 8, 1);
    double* const y8 = y + 8 * stride;
    v4d lowOut[chunk], middleOut[chunk];
    for (int32_t start = 0; start < n; start += chunk) {
        const int32_t count = n - start < chunk ? n - start : chunk;
        const double* const xs = x + start;
        for (int32_t j = 0; j < count; ++j) {
            const v4d u = broadcast(xs[j] * 0.5);
            if (scaled) {
                lowOut[j] = low.step(u) * lowGains;
                middleOut[j] = middle.step(u) * middleGains;
                y8[start + j] = high.step(u)[0] * highGain;
            } else {
                lowOut[j] = low.step(u);
                middleOut[j] = middle.step(u);
                y8[start + j] = high.step(u)[0];
            }
        }
        storeBands(lowOut, count, y, stride, start);
        storeBands(middleOut, count, y + 4 * stride, stride, start);
    }
    low.save(filters, 0, 4);
    middle.save(filters, 4, 4);
    high.save(filters, 8, 1);
}

void filterBankImpl(BandFilter* filters, const double* x, double* y, int32_t stride, int32_t n) {
    filterBankOf<false>(filters, nullptr, x, y, stride, n);
}

void scaledFilterBankImpl(BandFilter* filters, const double* gains, const double* x, double* y,
                          int32_t stride, int32_t n) {
    filterBankOf<true>(filters, gains, x, y, stride, n);
}

// The level kernel's work in two passes over a chunk: the reduction and the division first,
// then the series and the curve. Each pass is a short chain of dependent operations, so that
// many samples are in flight at once.
constexpr int32_t targetChunk = 128;

TargetResult targetsImpl(const TargetCurve& curve, const double* band, double* target, int32_t n) {
    constexpr double sqrt2 = 0x1.6a09e667f3bcdp+0;
    constexpr double ln2Hi = 0x1.62e42fee00000p-1;  // ln 2 to 32 bits: e * ln2Hi is exact
    constexpr double ln2Lo = 0x1.a39ef35793c76p-33;
    constexpr double dbPerNeper = 8.685889638065037;  // 20 / ln 10
    constexpr double infinity = __builtin_inf();
    // The curve in registers: read through the reference, every store of a target could have
    // changed it.
    const v4d quietBelow = broadcast(curve.quietBelow);
    const v4d halfKnee = broadcast(curve.halfKnee);
    const v4d belowKnee = broadcast(-curve.halfKnee);
    const v4d minusThreshold = broadcast(-curve.thresholdDb);
    const v4d slope = broadcast(curve.slope);
    const v4d kneeFactor = broadcast(curve.kneeFactor);
    const double loudLimit = curve.loudLimit;
    v4u refused{};
    bool anyLoud = false;
    double quotient[targetChunk], reduced[targetChunk], exponent[targetChunk];
    for (int32_t start = 0; start < n; start += targetChunk) {
        const int32_t count = n - start < targetChunk ? n - start : targetChunk;
        const double* const x = band + start;
        double* const t = target + start;
        // 20 log10(a): with a = 2^e * (1 + f), sqrt(1/2) <= 1 + f < sqrt(2), ln(1 + f) =
        // 2 atanh(s) for s = f / (2 + f), |s| < 0.1716, whose odd series is summed to the term
        // in s^17: the rest is below s^18 / 19 < 1e-15 of the result. f itself is exact, so the
        // division's rounding only reaches the small part. A quiet sample takes an exponent of
        // minus infinity, which puts its level, and so its target, under any knee.
        v4d loudest{};
        for (int32_t k = 0; k < count; k += 4) {
            const v4d a = magnitude(load4(x + k));
            refused |= notAtMost(a, loudLimit);
            loudest = larger(a, loudest);
        }
        if (!anyLane((v4u)(loudest >= quietBelow))) {
            for (int32_t k = 0; k < count; k += 4) store4(t + k, v4d{});
            continue;
        }
        anyLoud = true;
        for (int32_t k = 0; k < count; k += 4) {
            const v4d a = magnitude(load4(x + k));
            const v4u bits = (v4u)a;
            v4d m = (v4d)((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
            // The biased exponent, turned into a double through the rounding constant's bits.
            v4d e = (v4d)((bits >> 52) + (v4u)broadcast(roundingMagic)) -
                    broadcast(roundingMagic + 1023.0);
            const v4u high = (v4u)(m > sqrt2);
            m = select(high, m * 0.5, m);
            e = select((v4u)(a >= quietBelow), select(high, e + 1.0, e), broadcast(-infinity));
            // f + 2 would round to the same m + 1, one addition later.
            const v4d f = m - 1.0;
            store4(quotient + k, f / (m + 1.0));
            store4(reduced + k, f);
            store4(exponent + k, e);
        }
        for (int32_t k = 0; k < count; k += 4) {
            const v4d s = load4(quotient + k);
            const v4d f = load4(reduced + k);
            const v4d e = load4(exponent + k);
            const v4d z = s * s;
            // In pairs and then in pairs of pairs (Estrin), so that the sum waits on three
            // levels of products rather than a chain of eight.
            const v4d z2 = z * z;
            const v4d z4 = z2 * z2;
            const v4d p01 = mulAdd(z, 2.0 / 5.0, 2.0 / 3.0);
            const v4d p23 = mulAdd(z, 2.0 / 9.0, 2.0 / 7.0);
            const v4d p45 = mulAdd(z, 2.0 / 13.0, 2.0 / 11.0);
            const v4d p67 = mulAdd(z, 2.0 / 17.0, 2.0 / 15.0);
            const v4d r = z * mulAdd(mulAdd(p67, z2, p45), z4, mulAdd(p23, z2, p01));
            // ln(1 + f) = f - f^2/2 + s (f^2/2 + r); e * ln2Hi is exact.
            const v4d halfSquare = f * f * 0.5;
            const v4d ln = mulAdd(e, broadcast(ln2Hi),
                                  f - (halfSquare - mulAdd(s, halfSquare + r, e * ln2Lo)));
            const v4d o = mulAdd(ln, broadcast(dbPerNeper), minusThreshold);
            const v4d into = halfKnee + o;
            const v4d g = select((v4u)(o > halfKnee), o * slope, into * into * kneeFactor);
            store4(t + k, select((v4u)(belowKnee > o), v4d{}, g));
        }
    }
    if (anyLane(refused)) return TargetResult::refused;
    return anyLoud ? TargetResult::written : TargetResult::allZero;
}

// 10^(stepDb / 20) for |stepDb| <= maxSmallStepDb, that is e^z for |z| <= 0.00576, from its
// Taylor series to the term in z^5: the rest is below 5e-17 of the result.
constexpr double maxSmallStepDb = 0.05;
__attribute__((always_inline)) inline v4d smallStepFactor(v4d stepDb) {
    constexpr double nepersPerDb = 0.11512925464970228;  // ln 10 / 20
    const v4d z = stepDb * nepersPerDb;
    const v4d z2 = z * z;
    // 1 + z + z^2 (1/2 + z/6) + z^4 (1/24 + z/120), in pairs: two levels of products.
    const v4d small =
        mulAdd(z2, mulAdd(z2, mulAdd(z, 1.0 / 120.0, 1.0 / 24.0), mulAdd(z, 1.0 / 6.0, 0.5)), z);
    return small + 1.0;
}

// Samples between two gains worked out in full: the linear gain between them follows the
// smoothed gain step by step, each step adding a rounding of an ulp or so.
constexpr int32_t anchorInterval = 64;

// With toLinear the lanes receive 10^(gainDb / 20) rather than gainDb. The smoothed gain moves
// by a small fraction of its distance to the target each sample, so the linear gain is carried
// from sample to sample by the power of ten of that small step, and worked out in full every
// anchorInterval samples and after any step wider than maxSmallStepDb.
template <int groups, bool toLinear>
void smoothGroups(BandCompressor* const* compressors, double* const* lanes, int32_t n) {
    v4d gain[groups], attack[groups], release[groups], linear[groups];
    for (int v = 0; v < groups; ++v) {
        for (int lane = 0; lane < 4; ++lane) {
            const BandCompressor& c = *compressors[v * 4 + lane];
            gain[v][lane] = c.gainDb;
            attack[v][lane] = c.attackCoef;
            release[v][lane] = c.releaseCoef;
        }
        if (toLinear) linear[v] = linearGain(gain[v]);
    }
    // The recursion runs across four bands a sample at a time; four samples of each band are
    // read and written as whole vectors and turned around in registers.
    // The coefficient is chosen by comparing the target with the gain, beside the subtraction
    // rather than after it: the same choice wherever the difference is not 0, and where it
    // is 0 either coefficient adds 0. The chain from one gain to the next is then a
    // subtraction, a product and a sum.
    const auto next = [&](int v, v4d target) __attribute__((always_inline)) {
        const v4d coefficient = select((v4u)(target < gain[v]), attack[v], release[v]);
        return coefficient * (target - gain[v]) + gain[v];
    };
    const auto smoothOnce = [&](int v, v4d target) __attribute__((always_inline)) {
        gain[v] = next(v, target);
        return gain[v];
    };
    const auto step = [&](int v, v4d target) __attribute__((always_inline)) {
        const v4d following = next(v, target);
        if (toLinear) {
            const v4d stepDb = following - gain[v];
            if (anyLane((v4u)(magnitude(stepDb) > maxSmallStepDb))) {
                linear[v] = linearGain(following);
            } else {
                linear[v] = linear[v] * smallStepFactor(stepDb);
            }
        }
        gain[v] = following;
        return toLinear ? linear[v] : gain[v];
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        if (toLinear && k % anchorInterval == 0 && k > 0) {
            for (int v = 0; v < groups; ++v) linear[v] = linearGain(gain[v]);
        }
        for (int v = 0; v < groups; ++v) {
            double* const* l = lanes + v * 4;
            v4d s0 = load4(l[0] + k), s1 = load4(l[1] + k), s2 = load4(l[2] + k),
                s3 = load4(l[3] + k);
            transpose4(s0, s1, s2, s3);
            if (toLinear) {
                // Four steps, then one test of all four for a step too wide to carry.
                const v4d g0 = gain[v];
                const v4d g1 = smoothOnce(v, s0);
                const v4d g2 = smoothOnce(v, s1);
                const v4d g3 = smoothOnce(v, s2);
                const v4d g4 = smoothOnce(v, s3);
                const v4d d0 = g1 - g0, d1 = g2 - g1, d2 = g3 - g2, d3 = g4 - g3;
                const v4u wide =
                    (v4u)(magnitude(d0) > maxSmallStepDb) | (v4u)(magnitude(d1) > maxSmallStepDb) |
                    (v4u)(magnitude(d2) > maxSmallStepDb) | (v4u)(magnitude(d3) > maxSmallStepDb);
                if (anyLane(wide)) {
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
            } else {
                s0 = step(v, s0);
                s1 = step(v, s1);
                s2 = step(v, s2);
                s3 = step(v, s3);
            }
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
            const v4d g = step(v, v4d{l[0][k], l[1][k], l[2][k], l[3][k]});
            for (int lane = 0; lane < 4; ++lane) l[lane][k] = g[lane];
        }
    }
    for (int v = 0; v < groups; ++v) {
        for (int lane = 0; lane < 4; ++lane) compressors[v * 4 + lane]->gainDb = gain[v][lane];
    }
}

template <bool toLinear>
void smoothAll(BandCompressor* const* compressors, double* const* targetsToGains, int count,
               int32_t n) {
    // Spare lanes smooth a zero target of their own on a spare compressor.
    double spareLane[maxKernelSamples];
    for (int32_t k = 0; k < n; ++k) spareLane[k] = 0.0;
    BandCompressor spare{};
    BandCompressor* c[12];
    double* l[12];
    const int groups = (count + 3) / 4;
    for (int i = 0; i < groups * 4; ++i) {
        c[i] = i < count ? compressors[i] : &spare;
        l[i] = i < count ? targetsToGains[i] : spareLane;
    }
    if (groups == 1) smoothGroups<1, toLinear>(c, l, n);
    if (groups == 2) smoothGroups<2, toLinear>(c, l, n);
    if (groups == 3) smoothGroups<3, toLinear>(c, l, n);
}

void smoothImpl(BandCompressor* const* compressors, double* const* targetsToGains, int count,
                int32_t n) {
    smoothAll<false>(compressors, targetsToGains, count, n);
}

void smoothToLinearImpl(BandCompressor* const* compressors, double* const* targetsToGains,
                        int count, int32_t n) {
    smoothAll<true>(compressors, targetsToGains, count, n);
}

void applyGainsImpl(const double* gainDb, const double* band, double* sum, int32_t n) {
    for (int32_t k = 0; k < n; k += 4) {
        store4(sum + k, linearGain(load4(gainDb + k)) * load4(band + k) + load4(sum + k));
    }
}

void addBandImpl(const double* linear, const double* band, double* sum, int32_t n) {
    int32_t k = 0;
    if (linear == nullptr) {
        for (; k + 4 <= n; k += 4) store4(sum + k, load4(band + k) + load4(sum + k));
        for (; k < n; ++k) sum[k] = band[k] + sum[k];
    } else {
        for (; k + 4 <= n; k += 4) {
            store4(sum + k, load4(linear + k) * load4(band + k) + load4(sum + k));
        }
        for (; k < n; ++k) sum[k] = linear[k] * band[k] + sum[k];
    }
}

// Each lane held to [-1, 1]: within it as it is, beyond it +-1, and -1 where it is not a number.
__attribute__((always_inline)) inline v4d limited(v4d v) {
    const v4d atLeastMinusOne = select((v4u)(broadcast(-1.0) < v), v, broadcast(-1.0));
    return select((v4u)(atLeastMinusOne < 1.0), atLeastMinusOne, broadcast(1.0));
}
inline double limited(double v) {
    const double atLeastMinusOne = -1.0 < v ? v : -1.0;
    return atLeastMinusOne < 1.0 ? atLeastMinusOne : 1.0;
}

void sumBandsImpl(const double* const* linear, const double* y, int32_t stride, double* out,
                  int32_t n, bool limit) {
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        v4d sum{};
        for (int band = 0; band < 9; ++band) {
            const v4d samples = load4(y + band * stride + k);
            sum = linear[band] != nullptr ? load4(linear[band] + k) * samples + sum : samples + sum;
        }
        store4(out + k, limit ? limited(sum) : sum);
    }
    for (; k < n; ++k) {
        double sum = 0.0;
        for (int band = 0; band < 9; ++band) {
            const double sample = y[band * stride + k];
            sum = linear[band] != nullptr ? linear[band][k] * sample + sum : sample + sum;
        }
        out[k] = limit ? limited(sum) : sum;
    }
}

constexpr BlockKernels kernelsOfThisBuild{filterBankImpl, targetsImpl,        smoothImpl,
                                          applyGainsImpl, smoothToLinearImpl, scaledFilterBankImpl,
                                          addBandImpl,    sumBandsImpl};

}  // namespace
