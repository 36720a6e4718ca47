/*
 * Runs compareRawFloats over a table of clip pairs and checks the largest absolute difference, its
 * index and whether the lengths match, with NaN and infinities among the samples.
 */
#include "tools/windows_host/raw_compare.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// Expected where no finite difference exists: NaN against a number, or infinities of opposite
// sign.
constexpr double worst = std::numeric_limits<double>::infinity();

struct CompareCase {
    const char* name;
    std::vector<float> a;
    std::vector<float> b;
    bool sameLength;
    double largest;
    // Stays 0 when nothing differs, so it means something only if largest is above 0.
    std::size_t worstIndex;
};

const CompareCase compareCases[] = {
    {"identical clips agree", {0.5f, -0.25f, 1.0f}, {0.5f, -0.25f, 1.0f}, true, 0.0, 0},
    {"the largest difference wins, not the first",
     {0.0f, 0.0f, 0.0f},
     {0.125f, -0.5f, 0.25f},
     true,
     0.5,
     1},
    {"NaN on both sides agrees", {nan, 0.0f}, {nan, 0.0f}, true, 0.0, 0},
    {"NaN on one side is the worst disagreement", {0.0f, 0.0f}, {0.0f, nan}, true, worst, 1},
    {"equal infinities agree", {inf, -inf}, {inf, -inf}, true, 0.0, 0},
    {"opposite infinities disagree", {0.0f, inf}, {0.0f, -inf}, true, worst, 1},
    {"clips of different lengths are compared where both have samples",
     {0.0f, 0.25f},
     {0.0f, 0.0f, 1.0f},
     false,
     0.25,
     1},
};

TEST(CompareRawFloats, FindsTheLargestDifferenceAndWhereItIs) {
    for (const CompareCase& c : compareCases) {
        SCOPED_TRACE(c.name);
        const RawDifference difference = compareRawFloats(c.a, c.b);
        EXPECT_EQ(difference.sameLength, c.sameLength);
        // Exact comparison works because the finite samples are binary fractions; a NaN result
        // would fail, as NaN equals nothing.
        EXPECT_EQ(difference.largest, c.largest);
        EXPECT_EQ(difference.worstIndex, c.worstIndex);
    }
}

}  // namespace
