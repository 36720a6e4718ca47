/*
 * Runs the built tool's status command against one installed profile per table row and checks the
 * exit status and parts of the output, first as plain text, then as JSON. StatusTest joins the
 * rows to ToolTest, whose fresh folder keeps one row's profile from reaching the next. The profile
 * has to be in place before the first run, and both runs read the same file.
 */
#include <ostream>
#include <string>
#include <vector>

#include "tests/tool/tool_runner.h"

namespace {

struct StatusCase {
    // Becomes the end of the test's name, so GoogleTest needs it unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    const char* profile;  // the installed profile's bytes; null: no file
    // Expected from both runs: --json changes the form of the answer, not the exit status.
    int status;
    std::vector<std::string> lines;  // each somewhere in the output
    // One unbroken piece, so the order of the keys and the spacing inside it count too.
    const char* json;                // somewhere in the output of status --json
};

// Test names in listings show the case, not its bytes.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

// Exit status 0 only for a profile the effect reads and that compensates as its file asks.
const StatusCase statusCases[] = {
    {"NoProfile",
     nullptr,
     1,
     {"no profile: the effect uses the no-loss set-up"},
     "\"present\": false, \"readable\": false, \"form\": \"none\""},
    {"Audiogram",
     "AUDIOGRAM\n10 20 30 40 50 0 15 25 35 45 55 0\n0 0 0 0 0 0 0 0 0 0 0 0\n",
     0,
     {": audiogram, left 10 20 30 40 50, right 15 25 35 45 55 dB HL"},
     "\"form\": \"audiogram\", \"age\": null, \"left\": [10, 20, 30, 40, 50], \"right\": [15, 25, "
     "35, 45, 55], \"shortfall\": null, \"warnings\": [], \"error\": null}, \"working\": true"},
    {"Age70", "AGE\n70\n0\n", 0, {": age 70"}, "\"shortfall\": null"},
    {"Age98", "AGE\n98\n0\n", 0, {": age 98"}, "\"working\": true"},
    {"Age18",
     "AGE\n18\n0\n",
     1,
     {"the effect reads its profile, which asks for no compensation (age 18 or less): save the "
      "listener's own"},
     "\"shortfall\": \"ageWithoutLoss\", \"warnings\": [], \"error\": null}, \"working\": false"},
    {"Age12",
     "AGE\n12\n0\n",
     1,
     {"which asks for no compensation (age 18 or less)", "warning: line 2: age 12 is outside"},
     "\"shortfall\": \"ageWithoutLoss\""},
    {"Age99",
     "AGE\n99\n0\n",
     1,
     {"which asks for no compensation (age above 98)"},
     "\"shortfall\": \"ageWithoutLoss\""},
    {"Line1InLowerCase",
     "audiogram\n20,25,35\n0\n",
     1,
     {": age 20",
      "the effect reads its profile, which is read as age 20 because line 1 is 'audiogram', not "
      "AUDIOGRAM: the audiogram in it is not used"},
     "\"form\": \"age\", \"age\": 20, \"left\": null, \"right\": null, \"shortfall\": "
     "\"audiogramReadAsAge\""},
    {"SavedWithAMarkAndLine1InLowerCase",
     "\xef\xbb\xbf"
     "audiogram\r\n20,25,35\r\n0\r\n",
     1,
     {": age 20", "warning: the file starts with a UTF-8 byte-order mark, which is skipped",
      "warning: line 1 is not AUDIOGRAM: the effect reads this file as an age profile",
      "read as age 20 because line 1 is 'audiogram'"},
     "\"form\": \"age\", \"age\": 20"},
    {"Line1WithABlankReadAsAnOldAge",
     "AUDIOGRAM \n70\n0\n",
     1,
     {"read as age 70 because line 1 is 'AUDIOGRAM ', not AUDIOGRAM"},
     "\"shortfall\": \"audiogramReadAsAge\""},
    {"RefusedByTheEffect",
     "AUDIOGRAM\n10 20 x\n",
     1,
     {"profile: ", "line 2"},
     "\"readable\": false, \"form\": \"unreadable\", \"age\": null, \"left\": null, \"right\": "
     "null, \"shortfall\": null"},
};

class StatusTest : public ToolTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, SaysWhatTheEffectReadsAndExitsZeroOnlyWhenItCompensates) {
    const StatusCase& c = GetParam();
    if (c.profile != nullptr) {
        // The stream behind writeText creates no folders, and SetUp only names the drive C. A row
        // without a profile therefore runs with no drive C folder at all.
        std::filesystem::create_directories(installedProfile().parent_path());
        // Written in binary, so a row's byte-order mark and \r\n reach the tool unchanged.
        writeText(installedProfile(), c.profile);
    }
    const ToolRun text = run({"status"});
    EXPECT_EQ(text.status, c.status) << text.out << text.err;
    for (const std::string& line : c.lines)
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    // A profile that compensates is not said to fall short.
    if (c.status == 0) {
        // The sentences for Age18 (asks for no compensation) and Line1InLowerCase (read as age 20)
        // both start this way, so the text up to "which" catches either shortfall.
        EXPECT_EQ(text.out.find("the effect reads its profile, which"), std::string::npos)
            << text.out;
    }
    const ToolRun json = run({"status", "--json"});
    EXPECT_EQ(json.status, c.status);
    EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Profiles, StatusTest, ::testing::ValuesIn(statusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
