// The limits table judged through the plugin's controls: what the table refuses sets both
// channels up for no loss, as the effect does with a profile it refuses; what it warns of or
// accepts is set up as the profile says. A port holds a number, so the case of no number is NaN.
#include <gtest/gtest.h>

#include <memory>

#include "lv2/stereo_compensation.h"
#include "tests/support/profile_limit_cases.h"

namespace {

using limitcases::Case;
using limitcases::Kind;

class LimitsThroughThePlugin : public ::testing::TestWithParam<Case> {};

TEST_P(LimitsThroughThePlugin, SetsUpWhatTheTableDoesNotRefuse) {
    const Case& c = GetParam();
    CompensationControls controls;
    ListenerProfile profile;
    if (c.kind == Kind::age) {
        controls.form = 0.0f;
        controls.age = static_cast<float>(c.value);
        profile = ListenerProfile::ofAge(static_cast<std::int32_t>(c.value));
    } else {
        controls.form = 1.0f;
        controls.left = {limitcases::portLevel(c), 20, 20, 20, 20};
        controls.right = {20, 20, 20, 20, 20};
        profile = ListenerProfile::audiogram(controls.left, controls.right);
    }
    const ProfileJudgement judgement = judgeProfile(profile);
    EXPECT_EQ(judgement.verdict, c.verdict);
    if (c.kind != Kind::notANumber && c.words != nullptr) {
        ASSERT_FALSE(judgement.findings.empty());
        EXPECT_NE(judgement.findings[0].words().find(c.words), std::string::npos);
    }

    auto compensation = std::make_unique<StereoCompensation>();
    ASSERT_TRUE(compensation->prepare(48000.0, controls));
    auto expected = std::make_unique<ChannelProcessors>();
    if (c.verdict == Verdict::refused)
        setUpFromAge(*expected, 18, 48000.0);
    else
        ASSERT_TRUE(setUpFromProfile(*expected, profile, 48000.0));
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ(compensation->processor(channel).hearingLevels,
                  (*expected)[static_cast<std::size_t>(channel)].hearingLevels)
            << "channel " << channel;
}

INSTANTIATE_TEST_SUITE_P(Table, LimitsThroughThePlugin,
                         ::testing::ValuesIn(limitcases::valueCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
