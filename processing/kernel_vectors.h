#pragma once
// Vectors of four doubles and the few operations whose best form depends on the instruction set,
// for the kernels' bodies. Included only by the files that build one kernel table each, once per
// instruction set: everything here has internal linkage, so that nothing built for a wider
// instruction set can be picked by the linker for code that runs without it.
#include <cstdint>
#if defined(__AVX512F__)
#include <immintrin.h>
#endif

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

// The five operations each instruction set does its own way.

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
// a * b + c, rounded once where the instruction set fuses the two. The filters never use it:
// they keep BandFilter::process's two roundings.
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

#if defined(__AVX512F__)
// Vectors of eight doubles, for the instruction sets that have them: the same operations, the
// mask registers through the documented intrinsics, which both GCC and Clang provide (inline
// only: they emit no code of their own).
typedef double v8d __attribute__((vector_size(64)));
typedef unsigned long long v8u __attribute__((vector_size(64)));

inline v8d broadcast8(double value) {
    return v8d{} + value;
}
inline v8d load8(const double* p) {
    v8d v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store8(double* p, v8d v) {
    __builtin_memcpy(p, &v, sizeof v);
}
inline v8d magnitude(v8d x) {
    return (v8d)((v8u)x & absMask);
}
inline bool anyLane(v8u mask) {
    return _mm512_test_epi64_mask((__m512i)mask, (__m512i)mask) != 0;
}
inline v8u notAtMost(v8d a, double limit) {
    return ~(v8u)(a <= limit);
}
__attribute__((always_inline)) inline v8d mulAdd(v8d a, v8d b, v8d c) {
    return (v8d)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
}
__attribute__((always_inline)) inline v8d mulAdd(v8d a, double b, double c) {
    return mulAdd(a, broadcast8(b), broadcast8(c));
}
inline v8d larger(v8d a, v8d b) {
    return a > b ? a : b;
}
// Through a mask register, which a comparison fills directly: the shortest chain.
inline v8d select(v8u mask, v8d yes, v8d no) {
    return (v8d)_mm512_mask_blend_pd(_mm512_movepi64_mask((__m512i)mask), (__m512d)no,
                                     (__m512d)yes);
}
// yes where a < b, else no: the comparison straight into the mask register the blend reads.
inline v8d selectWhereLess(v8d a, v8d b, v8d yes, v8d no) {
    return (v8d)_mm512_mask_blend_pd(_mm512_cmp_pd_mask((__m512d)a, (__m512d)b, _CMP_LT_OS),
                                     (__m512d)no, (__m512d)yes);
}
// Lanes of a vector of eight as two of four, and back.
inline v4d lowHalf(v8d v) {
    return __builtin_shufflevector(v, v, 0, 1, 2, 3);
}
inline v4d highHalf(v8d v) {
    return __builtin_shufflevector(v, v, 4, 5, 6, 7);
}
inline v8d joined(v4d low, v4d high) {
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}
#endif

// What the generic bodies need of a vector type V: its lanes' bits as integers, and a vector of
// one value in every lane.
template <class V>
struct VectorOf;
template <>
struct VectorOf<v4d> {
    using Bits = v4u;
    static constexpr int lanes = 4;
    static v4d all(double value) { return broadcast(value); }
    static v4d load(const double* p) { return load4(p); }
    static void store(double* p, v4d v) { store4(p, v); }
};
#if defined(__AVX512F__)
template <>
struct VectorOf<v8d> {
    using Bits = v8u;
    static constexpr int lanes = 8;
    static v8d all(double value) { return broadcast8(value); }
    static v8d load(const double* p) { return load8(p); }
    static void store(double* p, v8d v) { store8(p, v); }
};
#endif

// yes where a > b (or a >= b), else no; not a number compares false.
inline v4d whereGreater(v4d a, v4d b, v4d yes, v4d no) {
    return select((v4u)(a > b), yes, no);
}
inline v4d whereAtLeast(v4d a, v4d b, v4d yes, v4d no) {
    return select((v4u)(a >= b), yes, no);
}
#if defined(__AVX512F__)
inline v8d whereGreater(v8d a, v8d b, v8d yes, v8d no) {
    return (v8d)_mm512_mask_blend_pd(_mm512_cmp_pd_mask((__m512d)a, (__m512d)b, _CMP_GT_OS),
                                     (__m512d)no, (__m512d)yes);
}
inline v8d whereAtLeast(v8d a, v8d b, v8d yes, v8d no) {
    return (v8d)_mm512_mask_blend_pd(_mm512_cmp_pd_mask((__m512d)a, (__m512d)b, _CMP_GE_OS),
                                     (__m512d)no, (__m512d)yes);
}
#endif

// Four vectors, each one sample of four bands, turned into four vectors, each four samples of
// one band (and back: the turn is its own inverse).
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

}  // namespace
