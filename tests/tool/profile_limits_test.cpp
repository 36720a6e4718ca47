// The limits table judged through velomar fit (a file, as the effect reads it) and velomar profile
// (the command line's words): the same verdict and the same words as every other face.
#include <string>
#include <vector>

#include "tests/support/profile_limit_cases.h"
#include "tests/tool/tool_runner.h"

namespace {

using limitcases::Case;

// ToolTest already brings in the GoogleTest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second one.
class LimitsThroughFit : public ToolTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LimitsThroughFit, FitGivesTheTablesVerdictInItsWords) {
    const Case& c = GetParam();
    const std::string path = file("profile.txt").string();
    writeText(path, limitcases::fileText(c));
    const ToolRun run = this->run({"fit", "--profile", path});
    switch (c.verdict) {
        case Verdict::refused:
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(path + ": line 2, value 1: "), std::string::npos) << run.err;
            break;
        case Verdict::warned:
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find(path + ": warning: "), std::string::npos) << run.err;
            break;
        // An accepted profile must leave the error stream wholly empty, so a stray note fails the
        // case as surely as a warning does.
        case Verdict::accepted:
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            break;
    }
    // A case without words holds a null pointer, which std::string::find must not be given.
    if (c.words != nullptr) {
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    }
}

// This is a suite of its own because it draws on valueCases(), while the suite above draws on
// cases.
class LimitsThroughProfile : public ToolTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LimitsThroughProfile, ProfileGivesTheTablesVerdictInItsWords) {
    const Case& c = GetParam();
    const std::string path = file("written.txt").string();
    // An age goes in as a plain argument. Otherwise the case's value goes into --left, while
    // --right stays at five levels of 20, so that a complaint can be traced to the left ear.
    const std::vector<std::string> args =
        c.kind == limitcases::Kind::age
            ? std::vector<std::string>{"profile", "age", limitcases::number(c.value), "--output",
                                       path}
            : std::vector<std::string>{
                  "profile", "audiogram",      "--left",   limitcases::leftOption(c),
                  "--right", "20,20,20,20,20", "--output", path};
    const ToolRun run = this->run(args);
    switch (c.verdict) {
        case Verdict::refused:
            // No number at all is a mistake of the command's words; a level no listener has, of
            // its input.
            EXPECT_EQ(run.status, c.kind == limitcases::Kind::notANumber ? 2 : 1) << run.err;
            // The message is sought under --left whatever the kind, so a refused age case added to
            // the table would fail here.
            EXPECT_NE(run.err.find("--left at 250 Hz: "), std::string::npos) << run.err;
            EXPECT_FALSE(std::filesystem::exists(path)) << "a refused profile is not written";
            break;
        // A warning does not stop the save: status 0 and the written file are both required.
        case Verdict::warned:
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("warning: "), std::string::npos) << run.err;
            EXPECT_TRUE(std::filesystem::exists(path));
            break;
        case Verdict::accepted:
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(std::filesystem::exists(path));
            break;
    }
    if (c.words != nullptr) {
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LimitsThroughFit, ::testing::ValuesIn(limitcases::cases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Table, LimitsThroughProfile, ::testing::ValuesIn(limitcases::valueCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
