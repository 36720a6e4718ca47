#pragma once
// The limiter of the signal path: a value held to full scale, [-1, 1], with -1 for a value that
// is not a number (neither comparison holds for it). One rule for a double and for a vector of
// doubles (GCC's vector extensions compare and choose lane by lane). The template has internal
// linkage, so that each file builds its own copy: the kernels build one per instruction set, and
// none of them may be shared with code that runs without that instruction set.
template <class T>
static inline T heldToFullScale(T v) {
    const T minusOne = T{} - 1.0;
    const T one = T{} + 1.0;
    const T atLeastMinusOne = minusOne < v ? v : minusOne;
    return atLeastMinusOne < one ? atLeastMinusOne : one;
}
