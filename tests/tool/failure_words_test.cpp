// How a refusal by Windows is said on the command line and on the settings page: the words
// first, the codes after "details:", and advice to elevate only to a process that is not
// elevated, each face in its own terms. The "elevated?" answer is given, as wine cannot make a
// process that is not an administrator.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/tool_failure.h"
#include "tools/settings/failure_reply.h"

namespace {

constexpr char words[] =
    "Speakers (Realtek(R) Audio): Windows did not let Velomar change its "
    "effects; nothing changed";
constexpr char details[] =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{5a1c0f2e-"
    "0000-4000-8000-000000000001}\\FxProperties, 0x00000005 (Access is denied.)";

bool says(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(RefusalByWindows, AdvisesElevationOnlyWhereItHelpsAndKeepsTheCodesAfterDetails) {
    const struct {
        const char* name;
        bool accessDenied;
        bool elevated;
        bool advice;
    } cases[] = {
        {"access denied, not elevated", true, false, true},
        {"access denied, elevated", true, true, false},
        {"another failure, not elevated", false, false, false},
        {"another failure, elevated", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolFailure failure = refusedByWindows(words, details, c.accessDenied, c.elevated);
        EXPECT_EQ(failure.exitStatus, exitBadInput);
        EXPECT_EQ(failure.elevationHelps, c.advice);

        const std::string line = commandLineText(failure);
        EXPECT_EQ(line.rfind(words, 0), 0u) << line;
        EXPECT_EQ(says(line, elevationAdvice), c.advice) << line;
        EXPECT_FALSE(says(line, "this page")) << line;
        const std::size_t detailsAt = line.find(" (details: ");
        ASSERT_NE(detailsAt, std::string::npos) << line;
        EXPECT_EQ(line.substr(detailsAt), std::string(" (details: ") + details + ")");
        const std::string first = line.substr(0, detailsAt);
        EXPECT_FALSE(says(first, "0x")) << first;
        EXPECT_FALSE(says(first, "{")) << first;

        const nlohmann::json reply = failureReply(failure);
        const std::string error = reply.at("error");
        EXPECT_EQ(error.rfind(words, 0), 0u) << error;
        EXPECT_EQ(says(error, pageElevationAdvice), c.advice) << error;
        EXPECT_FALSE(says(error, "prompt")) << error;
        EXPECT_FALSE(says(error, "elevated")) << error;
        EXPECT_FALSE(says(error, "0x")) << error;
        EXPECT_EQ(reply.at("details"), details);
        EXPECT_EQ(reply.value("elevationNeeded", false), c.advice);
    }
}

TEST(RefusalByWindows, AFailureWithoutDetailsIsItsWordsAlone) {
    const ToolFailure failure = badInput("no playback device is connected to attach to");
    EXPECT_EQ(commandLineText(failure), "no playback device is connected to attach to");
    const nlohmann::json reply = failureReply(failure);
    EXPECT_EQ(reply, nlohmann::json({{"error", "no playback device is connected to attach to"}}));
}

}  // namespace
