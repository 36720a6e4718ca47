#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// Where the framing hands a call's samples: deliver(from, at, count) gives entries at to
// at + count - 1 the samples of from, deliverZeros(at, count) gives them zeros, and leave(at,
// count) marks entries that receive nothing from this call. Every entry of a call is named by
// exactly one of the three.

// The entries of an array of doubles; those left keep what they held.
struct SampleArray {
    double* dst;

    template <class Sample>
    void deliver(const Sample* from, std::int32_t at, std::int32_t count) const {
        std::copy(from, from + count, dst + at);
    }
    void deliverZeros(std::int32_t at, std::int32_t count) const {
        std::fill_n(dst + at, count, 0.0);
    }
    void leave(std::int32_t, std::int32_t) const {}
};

// One channel of an interleaved buffer of 32-bit floats on its way back to the engine, stride
// floats from one frame to the next; the entries left are silence. A sample below the smallest
// normal float would slow every effect and mixer after this one, and is inaudible, so it leaves
// as 0.
struct InterleavedFloats {
    float* output;
    std::size_t stride;

    static float outgoing(double sample) {
        const float value = static_cast<float>(sample);
        return std::fabs(value) < std::numeric_limits<float>::min() ? 0.0f : value;
    }
    template <class Sample>
    void deliver(const Sample* from, std::int32_t at, std::int32_t count) const {
        float* to = output + static_cast<std::size_t>(at) * stride;
        for (std::int32_t j = 0; j < count; ++j)
            to[static_cast<std::size_t>(j) * stride] = outgoing(static_cast<double>(from[j]));
    }
    void deliverZeros(std::int32_t at, std::int32_t count) const {
        float* to = output + static_cast<std::size_t>(at) * stride;
        for (std::int32_t j = 0; j < count; ++j) to[static_cast<std::size_t>(j) * stride] = 0.0f;
    }
    void leave(std::int32_t at, std::int32_t count) const { deliverZeros(at, count); }
};
