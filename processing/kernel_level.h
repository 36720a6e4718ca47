#pragma once
// The level kernel's body: each band sample's target gain in dB from its magnitude, compiled once
// per instruction set (internal linkage throughout).
#include <cstdint>

#include "processing/block_kernels.h"
#include "processing/kernel_vectors.h"

namespace {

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

}  // namespace
