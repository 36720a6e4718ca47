#pragma once
#include <cstddef>
#include <vector>

struct RawDifference {
    bool sameLength = false;
    std::size_t worstIndex = 0;  // sample index of the largest difference
    double largest = 0.0;  // its absolute size, full scale 1.0; infinite where one side is NaN
};

// Sample-for-sample comparison of two clips.
RawDifference compareRawFloats(const std::vector<float>& a, const std::vector<float>& b);
