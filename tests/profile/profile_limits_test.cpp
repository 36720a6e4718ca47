// The limits table judged through the effect's loader and through the text parser that every
// tool reads a file with: the loader refuses exactly what the table refuses, and the parser says
// the table's words.
#include <gtest/gtest.h>

#include <memory>

#include "profile/profile_loader.h"
#include "profile/profile_text.h"
#include "tests/profile/temp_folder.h"
#include "tests/support/profile_limit_cases.h"

namespace {

using limitcases::Case;

bool anySays(const std::vector<std::string>& sentences, const char* words) {
    for (const std::string& sentence : sentences)
        if (sentence.find(words) != std::string::npos) return true;
    return false;
}

class LimitsOfAFile : public ::testing::TestWithParam<Case> {};

TEST_P(LimitsOfAFile, TheLoaderAndTheParserGiveTheTablesVerdict) {
    const Case& c = GetParam();
    TempFolder folder;
    const std::string text = limitcases::fileText(c);
    const std::string path = folder.write("configuration.txt", text);

    auto processors = std::make_unique<ChannelProcessors>();
    ProfileLoad load;
    EXPECT_EQ(loadProfileInto(*processors, path, &load), c.verdict != Verdict::refused);

    const ParsedProfile parsed = parseProfile(text);
    EXPECT_EQ(parsed.verdict, c.verdict);
    EXPECT_EQ(parsed.profile.has_value(), c.verdict != Verdict::refused);
    switch (c.verdict) {
        case Verdict::refused:
            EXPECT_NE(parsed.refusal.find(c.words), std::string::npos) << parsed.refusal;
            // The effect's own reason is the one the parser gives.
            ASSERT_NE(load.failure.reason, nullptr);
            EXPECT_NE(parsed.refusal.find(load.failure.reason), std::string::npos)
                << parsed.refusal;
            EXPECT_EQ(parsed.failure.line, load.failure.line);
            EXPECT_EQ(parsed.failure.value, load.failure.value);
            break;
        case Verdict::warned:
            EXPECT_TRUE(anySays(parsed.warnings, c.words))
                << ::testing::PrintToString(parsed.warnings);
            break;
        case Verdict::accepted:
            EXPECT_TRUE(parsed.warnings.empty()) << ::testing::PrintToString(parsed.warnings);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LimitsOfAFile, ::testing::ValuesIn(limitcases::cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text both ways: what profileText writes parses back as the same profile, with no warning.
TEST(ProfileText, WritesWhatParsesBackAsTheSameProfile) {
    const ListenerProfile profiles[] = {
        ListenerProfile::audiogram({12.3f, -10, 0, 0.1f, 119.99f},
                                   {0.001f, 33.333333f, 57.5f, 80, -5}),
        ListenerProfile::ofAge(65),
    };
    for (const ListenerProfile& profile : profiles) {
        const ParsedProfile parsed = parseProfile(profileText(profile));
        ASSERT_TRUE(parsed.profile.has_value()) << parsed.refusal;
        EXPECT_EQ(parsed.profile->form, profile.form);
        EXPECT_EQ(parsed.profile->left, profile.left);
        EXPECT_EQ(parsed.profile->right, profile.right);
        if (!profile.isAudiogram()) {
            EXPECT_EQ(parsed.profile->age, profile.age);
        }
        EXPECT_TRUE(parsed.warnings.empty());
    }
}

// A failure names its line and token as the reader meets them, without reading the file again.
TEST(ProfileText, ARefusalNamesTheLineTheTokenAndTheReadersReason) {
    const struct {
        const char* text;
        const char* said;
    } refusals[] = {
        {"AUDIOGRAM\n1 2 dB 4 5 6 7 8 9 10 11 12\n",
         "line 2, value 3: 'dB' is not a number (invalid stof argument)"},
        {"AUDIOGRAM\n1 2 3 4 5 6 7 8 9 10 11 12\n", "line 3 is missing (invalid stof argument)"},
        {"AUDIOGRAM\r\n1 2 3\r\n", "line 2 has 3 values; it must hold 12 (invalid stof argument)"},
        {"AGE\nsixty\n0\n", "line 2: 'sixty' is not a whole number (invalid stoi argument)"},
        {"", "line 2 is missing (invalid stoi argument)"},
    };
    for (const auto& r : refusals) {
        const ParsedProfile parsed = parseProfile(std::string_view(r.text));
        EXPECT_EQ(parsed.refusal, r.said) << r.text;
    }
    EXPECT_EQ(parseProfile(std::nullopt).refusal, "line 2 is missing (invalid stoi argument)");
}

}  // namespace

// What keeps a profile from compensating as its file asks is a fact of the parse, not of its
// words: an age the age model gives no loss for, or an audiogram read as an age because of line 1.
TEST(ProfileShortfall, IsTheFactOfTheProfileRead) {
    using Kind = ProfileShortfall::Kind;
    const struct {
        const char* name;
        std::string text;
        Kind kind;
        const char* line1;
    } cases[] = {
        {"an audiogram", "AUDIOGRAM\n0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0\n",
         Kind::none, ""},
        {"age 19", "AGE\n19\n0\n", Kind::none, ""},
        {"age 98", "AGE\n98\n0\n", Kind::none, ""},
        {"age 18", "AGE\n18\n0\n", Kind::ageWithoutLoss, ""},
        {"age 12", "AGE\n12\n0\n", Kind::ageWithoutLoss, ""},
        {"age -3", "AGE\n-3\n0\n", Kind::ageWithoutLoss, ""},
        {"age 99", "AGE\n99\n0\n", Kind::ageWithoutLoss, ""},
        {"line 1 in lower case", "audiogram\n20,25,35\n0\n", Kind::audiogramReadAsAge, "audiogram"},
        {"line 1 with blanks, read as age 70", "AUDIOGRAM \n70\n0\n", Kind::audiogramReadAsAge,
         "AUDIOGRAM "},
        {"line 1 in lower case, read as age 12", "Audiogram\r\n12\r\n0\r\n",
         Kind::audiogramReadAsAge, "Audiogram"},
        {"in UTF-16 with line 1 in lower case",
         std::string("\xff\xfe"
                     "a\0u\0d\0i\0o\0g\0r\0a\0m\0\n\0"
                     "3\0"
                     "0\0\n\0"
                     "0\0\n\0",
                     32),
         Kind::audiogramReadAsAge, "audiogram"},
        {"refused", "AGE\nyoung\n0\n", Kind::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedProfile parsed = parseProfile(c.text);
        EXPECT_EQ(parsed.shortfall.kind, c.kind);
        EXPECT_EQ(parsed.shortfall.line1, c.line1);
    }
}
