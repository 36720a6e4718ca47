#pragma once
// The level kernel's body: each band sample's target gain in dB from its magnitude, compiled once
// per instruction set (internal linkage throughout).
#include <cstdint>

#include "processing/block_kernels.h"
#include "processing/kernel_vectors.h"

namespace {

// ln(1 + f) = f + f^2 q(f) for sqrt(1/2) <= 1 + f < sqrt(2), with q a polynomial of degree 12
// fitted to (ln(1 + f) - f) / f^2 on that range: the logarithm is off by less than 4e-12, the
// level by less than 4e-11 dB. Through the steepest slope the prescription gives (about 6.4 dB
// per dB, for a ratio of 0.136) that is under 3e-10 dB of gain, a relative 3e-11 of a band's
// output: far inside the 1e-9 by which the output may differ from the literal arithmetic, and
// with no division, which would cost more than the whole polynomial.
template <class V>
__attribute__((always_inline)) inline V lnOnePlus(V f) {
    constexpr double c0 = -0x1.ffffffffcc90fp-2;
    constexpr double c1 = 0x1.5555555b184ecp-2;
    constexpr double c2 = -0x1.00000092d2b44p-2;
    constexpr double c3 = 0x1.9999907fdc231p-3;
    constexpr double c4 = -0x1.5554c939e6e03p-3;
    constexpr double c5 = 0x1.249408b273046p-3;
    constexpr double c6 = -0x1.0018f07ce1289p-3;
    constexpr double c7 = 0x1.c6f00215b91d9p-4;
    constexpr double c8 = -0x1.9595ac5990e11p-4;
    constexpr double c9 = 0x1.72486dd2aa993p-4;
    constexpr double c10 = -0x1.79dadfb6e7fc9p-4;
    constexpr double c11 = 0x1.736ddf636ad9bp-4;
    constexpr double c12 = -0x1.8e19896e9415fp-5;
    // In pairs, fours and eights (Estrin), so that the sum waits on four levels of products
    // rather than a chain of twelve.
    const V f2 = f * f;
    const V f4 = f2 * f2;
    const V f8 = f4 * f4;
    const V p01 = mulAdd(f, c1, c0);
    const V p23 = mulAdd(f, c3, c2);
    const V p45 = mulAdd(f, c5, c4);
    const V p67 = mulAdd(f, c7, c6);
    const V p89 = mulAdd(f, c9, c8);
    const V p1011 = mulAdd(f, c11, c10);
    const V p03 = mulAdd(f2, p23, p01);
    const V p47 = mulAdd(f2, p67, p45);
    const V p811 = mulAdd(f2, p1011, p89);
    const V p07 = mulAdd(f4, p47, p03);
    const V p812 = mulAdd(f4, VectorOf<V>::all(c12), p811);
    const V q = mulAdd(f8, p812, p07);
    return mulAdd(f2, q, f);
}

// A chunk is first scanned for samples too loud or not finite and for any sample over the knee's
// lower edge; a chunk entirely under it has targets of exactly 0 without any logarithm.
constexpr int32_t targetChunk = 128;

template <class V>
TargetResult targetsWith(const TargetCurve& curve, const double* band, double* target, int32_t n) {
    using Bits = typename VectorOf<V>::Bits;
    constexpr int lanes = VectorOf<V>::lanes;
    const auto all = [](double value) { return VectorOf<V>::all(value); };
    const auto load = [](const double* p) { return VectorOf<V>::load(p); };
    constexpr unsigned long long oneBits = 0x3ff0000000000000ull;
    constexpr unsigned long long sqrtHalfBits = 0x3fe6a09e667f3bcdull;  // sqrt(1/2)
    constexpr double ln2 = 0x1.62e42fefa39efp-1;
    constexpr double dbPerNeper = 8.685889638065037;  // 20 / ln 10
    constexpr double infinity = __builtin_inf();
    // The curve in registers: read through the reference, every store of a target could have
    // changed it.
    const V quietBelow = all(curve.quietBelow);
    const V halfKnee = all(curve.halfKnee);
    const V belowKnee = all(-curve.halfKnee);
    const V minusThreshold = all(-curve.thresholdDb);
    const V slope = all(curve.slope);
    const V kneeFactor = all(curve.kneeFactor);
    const double loudLimit = curve.loudLimit;
    Bits refused{};
    bool anyLoud = false;
    for (int32_t start = 0; start < n; start += targetChunk) {
        const int32_t count = n - start < targetChunk ? n - start : targetChunk;
        const double* const x = band + start;
        double* const t = target != nullptr ? target + start : nullptr;
        V loudest{};
        for (int32_t k = 0; k < count; k += lanes) {
            const V a = magnitude(load(x + k));
            refused |= notAtMost(a, loudLimit);
            loudest = larger(a, loudest);
        }
        if (!anyLane((Bits)(loudest >= quietBelow))) {
            if (target != nullptr) {
                for (int32_t k = 0; k < count; k += lanes) VectorOf<V>::store(t + k, V{});
            }
            continue;
        }
        anyLoud = true;
        // Asked only whether the band lies under the knee: it does not.
        if (target == nullptr)
            return anyLane(refused) ? TargetResult::refused : TargetResult::written;
        // 20 log10(a), with a = 2^e * (1 + f) and sqrt(1/2) <= 1 + f < sqrt(2): f is exact, and
        // e * ln 2 rounds once inside its multiply-add. A quiet sample takes an exponent of
        // minus infinity, which puts its level, and so its target, under any knee.
        for (int32_t k = 0; k < count; k += lanes) {
            const V a = magnitude(load(x + k));
            const Bits bits = (Bits)a;
            // Adding the bits of 1 less those of sqrt(1/2) carries into the exponent field
            // exactly when the mantissa is sqrt(2) or more: the field then holds e + 1023, and
            // taking e out of a's exponent leaves 1 + f in [sqrt(1/2), sqrt(2)).
            const Bits shifted = bits + (oneBits - sqrtHalfBits);
            const Bits exponentField = shifted & 0xfff0000000000000ull;
            const V m = (V)(bits - exponentField + oneBits);
            // e, turned into a double through the rounding constant's bits.
            const V e =
                (V)((shifted >> 52) + (Bits)all(roundingMagic)) - all(roundingMagic + 1023.0);
            const V ln = mulAdd(whereAtLeast(a, quietBelow, e, all(-infinity)), all(ln2),
                                lnOnePlus(m - 1.0));
            const V o = mulAdd(ln, all(dbPerNeper), minusThreshold);
            const V into = halfKnee + o;
            const V g = whereGreater(o, halfKnee, o * slope, into * into * kneeFactor);
            VectorOf<V>::store(t + k, whereGreater(belowKnee, o, V{}, g));
        }
    }
    if (anyLane(refused)) return TargetResult::refused;
    return anyLoud ? TargetResult::written : TargetResult::allZero;
}

// The targets a vector of four at a time, or of eight where the instruction set has them and n
// is a multiple of eight.
TargetResult targetsImpl(const TargetCurve& curve, const double* band, double* target, int32_t n) {
#if defined(__AVX512F__)
    if (n % 8 == 0) return targetsWith<v8d>(curve, band, target, n);
#endif
    return targetsWith<v4d>(curve, band, target, n);
}

}  // namespace
