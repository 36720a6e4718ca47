/*
 * Checks loadProfileInto as a step that succeeds for all processors or changes none. Bad files
 * must fill the ProfileLoad with the place and kind of the failure and leave the processors as
 * they were. Good files must give the same set-up as configuring a processor directly. Processors
 * are compared through their ChannelSetUp part, so the queues play no role.
 */
#include "profile/profile_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/profile/temp_folder.h"

namespace {

using Kind = ProfileFailure::Kind;

struct RefusalCase {
    const char* name;
    std::string content;
    bool audiogram;  // the form line 1 chose
    Kind kind;
    int line;
    // Counts from 1 across both ears, so 7 is the first right level; 0 means the failure concerns
    // the line and not one value.
    int value;
};

// A refused profile says where and why, so that a tool can name it as the effect would refuse it,
// and leaves every processor exactly as it was.
TEST(ProfileLoader, ARefusedProfileSaysWhereAndWhyAndChangesNoProcessor) {
    const std::string line3 = "\n0 0 0 0 0 0 0 0 0 0 0 0\n";
    const std::vector<RefusalCase> cases = {
        {"left level above 200 dB HL", "AUDIOGRAM\n10 20 250 40 50 0 10 20 30 40 50 0" + line3,
         true, Kind::unusableLevel, 2, 3},
        {"right level above 200 dB HL", "AUDIOGRAM\n10 20 30 40 50 0 10 20 30 40 200.5 0" + line3,
         true, Kind::unusableLevel, 2, 11},
        {"left level not finite", "AUDIOGRAM\nnan 20 30 40 50 0 10 20 30 40 50 0" + line3, true,
         Kind::unusableLevel, 2, 1},
        {"right level infinite", "AUDIOGRAM\n10 20 30 40 50 0 inf 20 30 40 50 0" + line3, true,
         Kind::unusableLevel, 2, 7},
        {"a word on line 3", "AUDIOGRAM\n10 20 30 40 50 0 10 20 30 40 50 0\n0 0 dB", true,
         Kind::invalidArgument, 3, 3},
        {"an age beyond 32 bits", "AGE\n2147483648\n0\n", false, Kind::outOfRange, 2, 0},
        {"an empty file", "", false, Kind::invalidArgument, 2, 0},
    };
    TempFolder folder;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto processors = std::make_unique<ChannelProcessors>();
        // A start at age 70 makes changes visible in both directions: a partial load and a reset
        // to defaults would each differ from it.
        for (ChannelProcessor& p : *processors) p.configureForAge(designSampleRate, 70.0);
        // One snapshot is enough, because all processors were configured alike.
        const ChannelSetUp before = (*processors)[0];

        ProfileLoad load;
        EXPECT_FALSE(loadProfileInto(*processors, folder.write("profile.txt", c.content), &load));
        EXPECT_EQ(load.audiogram, c.audiogram);
        EXPECT_EQ(load.failure.kind, c.kind);
        EXPECT_EQ(load.failure.line, c.line);
        EXPECT_EQ(load.failure.value, c.value);
        EXPECT_NE(load.failure.reason, nullptr);
        for (const ChannelProcessor& p : *processors)
            EXPECT_TRUE(static_cast<const ChannelSetUp&>(p) == before);
    }
}

TEST(ProfileLoader, AUsableProfileSetsEveryProcessorUpAndSaysItsForm) {
    TempFolder folder;
    auto processors = std::make_unique<ChannelProcessors>();
    ProfileLoad load;
    ASSERT_TRUE(loadProfileInto(
        *processors,
        folder.write("audiogram.txt", "AUDIOGRAM\n10 20 30 40 200 0 15 25 35 45 55 0\n" +
                                          std::string("0 0 0 0 0 0 0 0 0 0 0 0\n")),
        &load));
    EXPECT_TRUE(load.audiogram);
    EXPECT_EQ(load.failure.reason, nullptr);
    // The six numbers of an ear go to bands 2 to 7, and bands 0, 1 and 8 stay 0. The level 200 is
    // accepted here, while 200.5 is refused above, so the limit itself is allowed.
    EXPECT_EQ((*processors)[0].hearingLevels, (HearingLevels{0, 0, 10, 20, 30, 40, 200, 0, 0}));
    EXPECT_EQ((*processors)[1].hearingLevels, (HearingLevels{0, 0, 15, 25, 35, 45, 55, 0, 0}));
    ChannelProcessor noLoss;
    noLoss.configureForAge(designSampleRate, ageWithoutHearingLoss);
    // An audiogram serves only the first two processors; the others are set up for an age without
    // hearing loss.
    for (std::size_t p = 2; p < processors->size(); ++p)
        EXPECT_TRUE(static_cast<const ChannelSetUp&>((*processors)[p]) == noLoss) << p;

    // The same load object and processors are used again, so the flag and the levels of the
    // audiogram must be replaced.
    ASSERT_TRUE(loadProfileInto(*processors, folder.write("age.txt", "AGE\n72\n0\n"), &load));
    EXPECT_FALSE(load.audiogram);
    EXPECT_EQ(load.age, 72);
    ChannelProcessor aged;
    aged.configureForAge(designSampleRate, 72.0);
    for (const ChannelProcessor& p : *processors)
        EXPECT_TRUE(static_cast<const ChannelSetUp&>(p) == aged);
}

}  // namespace
