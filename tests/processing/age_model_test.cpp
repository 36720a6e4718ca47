/*
 * Checks the hearing levels estimated from an age, reached through
 * ChannelProcessor::configureForAge as the processing code would use them. Fixed values pin the
 * curve at three ages, and the other tests check its limits, its growth and its equivalence to
 * configuring with the same levels directly.
 */
#include "processing/age_model.h"

#include <gtest/gtest.h>

#include <array>

#include "processing/channel_processor.h"
#include "test_support.h"

namespace {
HearingLevels levelsForAge(double age) {
    ChannelProcessor p;
    p.configureForAge(designSampleRate, age);
    return p.hearingLevels;
}

// Both ends are excluded: 18 and 99 themselves give zero levels, while 19 and 98 in the tests
// below do not.
TEST(AgeModel, AgesOutsideTheModelGiveNoLoss) {
    for (double age : {18.0, 17.0, 0.0, -5.0, 99.0, 150.0}) {
        EXPECT_EQ(levelsForAge(age), HearingLevels{}) << age;
    }
}

TEST(AgeModel, LevelsAtListedAges) {
    struct Case {
        double age;
        HearingLevels levels;
    };
    const Case cases[] = {
        {60, {4.2938, 4.2938, 5.4961, 6.0255, 7.8473, 12.4571, 20.2085, 30.4141, 30.4141}},
        {98, {51.0163, 51.0163, 34.0852, 30.8995, 39.1420, 58.6345, 90.3989, 136.3151, 136.3151}},
        {40, {0.3582, 0.3582, 0.8806, 1.1683, 1.5644, 2.6321, 4.4938, 6.7501, 6.7501}},
    };
    for (const Case& c : cases) {
        const HearingLevels levels = levelsForAge(c.age);
        for (int band = 0; band < bandCount; ++band) {
            // The table has four decimals, so the tolerance is half a unit in the last one.
            EXPECT_NEAR(levels[band], c.levels[band], 5e-5) << "age " << c.age << " band " << band;
        }
    }
}

TEST(AgeModel, LevelsGrowWithAgeAndAreHighestInTheTopTwoBands) {
    // Age 18 gives zeros, so the first comparison also requires positive levels at 19.
    HearingLevels previous = levelsForAge(18);
    for (int age = 19; age <= 98; ++age) {
        SCOPED_TRACE(age);
        const HearingLevels levels = levelsForAge(age);
        for (int band = 0; band < bandCount; ++band) EXPECT_GT(levels[band], previous[band]);
        for (int band = 0; band < 7; ++band) EXPECT_LE(levels[band], levels[7]);
        EXPECT_EQ(levels[8], levels[7]);
        previous = levels;
    }
}

TEST(AgeModel, SetUpIsTheOrdinarySetUpOfTheEstimatedLevels) {
    for (double age : {17.0, 18.0, 45.0, 98.0, 99.0}) {
        ChannelProcessor byAge;
        byAge.configureForAge(designSampleRate, age);
        ChannelProcessor byLevels;
        byLevels.configure(designSampleRate, byAge.hearingLevels);
        EXPECT_TRUE(sameState(byAge, byLevels)) << age;
    }
}
}  // namespace
