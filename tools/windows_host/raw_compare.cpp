#include "tools/windows_host/raw_compare.h"

#include <cmath>
#include <limits>

RawDifference compareRawFloats(const std::vector<float>& a, const std::vector<float>& b) {
    RawDifference result;
    result.sameLength = a.size() == b.size();
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        // Equal infinities and NaN on both sides agree; NaN on one side only is the worst there is.
        double difference = 0.0;
        if (a[i] != b[i] && !(std::isnan(a[i]) && std::isnan(b[i]))) {
            difference = std::fabs(static_cast<double>(a[i]) - b[i]);
            if (std::isnan(difference)) difference = std::numeric_limits<double>::infinity();
        }
        if (difference > result.largest) {
            result.largest = difference;
            result.worstIndex = i;
        }
    }
    return result;
}
