#pragma once
// The kernels' bodies, compiled once per instruction set by the files that include this. Only
// builtins and code of internal linkage live here, so that nothing built for a wider instruction
// set can be picked by the linker for code that runs without it.
#include <cstdint>

#include "processing/block_kernels.h"

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef unsigned long long v4u __attribute__((vector_size(32)));

constexpr unsigned long long absMask = 0x7fffffffffffffffull;
constexpr double largestFinite = 1.7976931348623157e308;
// Adding 1.5 * 2^52 rounds to an integer held in the low bits of the sum.
constexpr double roundingMagic = 0x1.8p52;
constexpr double gainLimitDb = 6000.0;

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
inline bool anyLane(v4u mask) {
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
}
inline v4d select(v4u mask, v4d yes, v4d no) {
    return (v4d)(((v4u)yes & mask) | ((v4u)no & ~mask));
}

// 20 * log10(a) for positive, finite, normal a. With a = 2^e * (1 + f), sqrt(1/2) <= 1 + f <
// sqrt(2), ln(1 + f) = 2 atanh(s) for s = f / (2 + f), whose odd series is summed to the term in
// s^21 (the next is below 2^-60 of the result); f itself is exact, so the division's rounding
// only reaches the small part.
inline v4d levelDb(v4d a) {
    constexpr double sqrt2 = 0x1.6a09e667f3bcdp+0;
    constexpr double ln2Hi = 0x1.62e42fee00000p-1;  // ln 2 to 32 bits: e * ln2Hi is exact
    constexpr double ln2Lo = 0x1.a39ef35793c76p-33;
    constexpr double dbPerNeper = 8.685889638065037;  // 20 / ln 10
    const v4u bits = (v4u)a;
    v4d m = (v4d)((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    // The biased exponent, turned into a double through the rounding constant's low bits.
    v4d e = (v4d)((bits >> 52) + (v4u)broadcast(roundingMagic)) - broadcast(roundingMagic + 1023.0);
    const v4u high = (v4u)(m > sqrt2);
    m = select(high, m * 0.5, m);
    e = select(high, e + 1.0, e);
    const v4d f = m - 1.0;
    const v4d s = f / (f + 2.0);
    const v4d z = s * s;
    v4d r = broadcast(2.0 / 21.0);
    r = r * z + 2.0 / 19.0;
    r = r * z + 2.0 / 17.0;
    r = r * z + 2.0 / 15.0;
    r = r * z + 2.0 / 13.0;
    r = r * z + 2.0 / 11.0;
    r = r * z + 2.0 / 9.0;
    r = r * z + 2.0 / 7.0;
    r = r * z + 2.0 / 5.0;
    r = r * z + 2.0 / 3.0;
    r = r * z;
    // ln(1 + f) = f - f^2/2 + s (f^2/2 + r)
    const v4d halfSquare = f * f * 0.5;
    const v4d ln = e * ln2Hi + (f - (halfSquare - (s * (halfSquare + r) + e * ln2Lo)));
    return ln * dbPerNeper;
}

// 10^(g / 20) for |g| <= 6000: g = n * 20 log10(2) + r with |r| <= 3.02 dB, 2^n built in the
// exponent field and e^(r ln10 / 20) from its Taylor series to the term in z^13 (|z| < 0.35).
inline v4d linearGain(v4d g) {
    constexpr double doublingsPerDb = 0.16609640474436813;    // log2(10) / 20
    constexpr double dbPerDoublingHi = 0x1.8151824c00000p+2;  // 20 log10(2) to 32 bits
    constexpr double dbPerDoublingLo = 0x1.d61fabf59b5d8p-32;
    constexpr double nepersPerDb = 0.11512925464970228;  // ln 10 / 20
    const v4d shifted = g * doublingsPerDb + roundingMagic;
    const v4d n = shifted - roundingMagic;
    const v4d r = (g - n * dbPerDoublingHi) - n * dbPerDoublingLo;
    const v4d z = r * nepersPerDb;
    v4d p = broadcast(1.0 / 6227020800.0);
    p = p * z + 1.0 / 479001600.0;
    p = p * z + 1.0 / 39916800.0;
    p = p * z + 1.0 / 3628800.0;
    p = p * z + 1.0 / 362880.0;
    p = p * z + 1.0 / 40320.0;
    p = p * z + 1.0 / 5040.0;
    p = p * z + 1.0 / 720.0;
    p = p * z + 1.0 / 120.0;
    p = p * z + 1.0 / 24.0;
    p = p * z + 1.0 / 6.0;
    p = p * z + 0.5;
    p = p * z + 1.0;
    p = p * z + 1.0;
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

void filterBankImpl(BandFilter* filters, const double* x, double* y, int32_t stride, int32_t n) {
    // Bands 0-3, 4-7 and 8 in the lanes of three vectors, each state in registers.
    FilterLanes low, middle, high;
    low.load(filters, 0, 4);
    middle.load(filters, 4, 4);
    high.load(filters, 8, 1);
    double* const y0 = y;
    double* const y1 = y + stride;
    double* const y2 = y + 2 * stride;
    double* const y3 = y + 3 * stride;
    double* const y4 = y + 4 * stride;
    double* const y5 = y + 5 * stride;
    double* const y6 = y + 6 * stride;
    double* const y7 = y + 7 * stride;
    double* const y8 = y + 8 * stride;
    for (int32_t k = 0; k < n; ++k) {
        const v4d u = broadcast(x[k] * 0.5);
        const v4d a = low.step(u);
        const v4d b = middle.step(u);
        const v4d c = high.step(u);
        y0[k] = a[0];
        y1[k] = a[1];
        y2[k] = a[2];
        y3[k] = a[3];
        y4[k] = b[0];
        y5[k] = b[1];
        y6[k] = b[2];
        y7[k] = b[3];
        y8[k] = c[0];
    }
    low.save(filters, 0, 4);
    middle.save(filters, 4, 4);
    high.save(filters, 8, 1);
}

bool targetsImpl(const BandCompressor& c, double quietBelow, const double* band, double* target,
                 int32_t n) {
    const v4d halfKnee = broadcast(c.halfKnee);
    const v4d slope = broadcast(c.slope);
    const v4d halfSlope = broadcast(c.slope * 0.5);
    const v4d kneeWidth = broadcast(c.halfKnee + c.halfKnee);
    v4u bad{};
    for (int32_t k = 0; k < n; k += 4) {
        const v4d a = magnitude(load4(band + k));
        bad |= ~(v4u)(a <= largestFinite);
        const v4u loud = (v4u)(a >= quietBelow);
        if (!anyLane(loud)) {
            store4(target + k, v4d{});
            continue;
        }
        const v4d o = levelDb(select(loud, a, broadcast(1.0))) - c.thresholdDb;
        const v4d into = halfKnee + o;
        const v4d knee = into * into * halfSlope / kneeWidth;
        v4d t = select((v4u)(o > halfKnee), o * slope, knee);
        t = select((v4u)(-halfKnee > o), v4d{}, t);
        t = select(loud, t, v4d{});
        bad |= ~(v4u)(magnitude(t) <= gainLimitDb);
        store4(target + k, t);
    }
    return !anyLane(bad);
}

template <int groups>
void smoothGroups(BandCompressor* const* compressors, double* const* lanes, int32_t n) {
    v4d gain[groups], attack[groups], release[groups];
    for (int v = 0; v < groups; ++v) {
        for (int lane = 0; lane < 4; ++lane) {
            const BandCompressor& c = *compressors[v * 4 + lane];
            gain[v][lane] = c.gainDb;
            attack[v][lane] = c.attackCoef;
            release[v][lane] = c.releaseCoef;
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        for (int v = 0; v < groups; ++v) {
            double* const* l = lanes + v * 4;
            const v4d t{l[0][k], l[1][k], l[2][k], l[3][k]};
            const v4d d = t - gain[v];
            gain[v] = select((v4u)(d < 0.0), attack[v] * d + gain[v], release[v] * d + gain[v]);
            l[0][k] = gain[v][0];
            l[1][k] = gain[v][1];
            l[2][k] = gain[v][2];
            l[3][k] = gain[v][3];
        }
    }
    for (int v = 0; v < groups; ++v) {
        for (int lane = 0; lane < 4; ++lane) compressors[v * 4 + lane]->gainDb = gain[v][lane];
    }
}

void smoothImpl(BandCompressor* const* compressors, double* const* targetsToGains, int count,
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
    if (groups == 1) smoothGroups<1>(c, l, n);
    if (groups == 2) smoothGroups<2>(c, l, n);
    if (groups == 3) smoothGroups<3>(c, l, n);
}

void applyGainsImpl(const double* gainDb, const double* band, double* sum, int32_t n) {
    for (int32_t k = 0; k < n; k += 4) {
        store4(sum + k, linearGain(load4(gainDb + k)) * load4(band + k) + load4(sum + k));
    }
}

constexpr BlockKernels kernelsOfThisBuild{filterBankImpl, targetsImpl, smoothImpl, applyGainsImpl};

}  // namespace
