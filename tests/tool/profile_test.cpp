/*
 * Runs the tool's profile command and checks what it saved by reading the file back through the
 * project's own profile reader. The parameterized cases cover the levels of both ears, the two
 * ways of naming the installed path, and out-of-range values that are warned about yet saved.
 * Saves to the installed path are judged by the folder as well: an inotify watch is set before the
 * command runs, and its queued events are read afterwards. Saves go through ToolTest's run(), and
 * the status is asserted before a file is read, so a failed command is reported with its own error
 * text.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "profile/profile_reader.h"
#include "tests/tool/tool_runner.h"

namespace {

// Splits at commas and leaves the rest to std::stof, which skips leading blanks, takes a sign and
// stops at the first character that is not part of the number: " +35" gives 35 and "50 " gives 50.
// An empty token would make it throw, so the case lists have no empty places.
std::vector<float> asFloats(const std::string& commaSeparated) {
    std::vector<float> values;
    std::stringstream text(commaSeparated);
    for (std::string token; std::getline(text, token, ',');) values.push_back(std::stof(token));
    return values;
}

struct AudiogramCase {
    const char* name;
    const char* left;
    const char* right;
};

// Test names in listings show the case, not its bytes.
void PrintTo(const AudiogramCase& c, std::ostream* os) {
    *os << c.name;
}

// The decimals need a text form that gives back the same float, and -3.4e38 lies just inside the
// range of float. The spaced list has blanks before and after its numbers and a plus sign.
const AudiogramCase audiogramCases[] = {
    {"WholeLevels", "20,25,35,50,60", "15,25,30,45,55"},
    {"DecimalsNeedingEveryDigit", "12.3,-10,0,0.1,119.99", "0.001,33.333333,57.5,80.04,-5"},
    {"LevelsAsPeopleTypeThem", "20, 25, +35, 50 ,60", " 15,25,30,45,55 "},
    {"TinyAndExtremeLevels", "1e-7,-0.5,200,-3.4e38,7", "0,0,0,0,0"},
};

class ProfileAudiogramTest : public ToolTest,
                             public ::testing::WithParamInterface<AudiogramCase> {};

TEST_P(ProfileAudiogramTest, ReadsBackAsTheSameLevelsForEachEar) {
    const AudiogramCase& c = GetParam();
    const std::string path = file("profile.txt").string();
    const ToolRun run =
        this->run({"profile", "audiogram", "--left", c.left, "--right", c.right, "--output", path});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(isAudiogramProfile(path));
    const AudiogramLines lines = readAudiogram(path);
    const std::vector<float> left = asFloats(c.left), right = asFloats(c.right);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines.line2[i], left[i]) << "left value " << i;
        EXPECT_EQ(lines.line2[6 + i], right[i]) << "right value " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ProfileAudiogramTest, ::testing::ValuesIn(audiogramCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, AnAgeIsReadInDecimalAsPeopleTypeIt) {
    // Leading zeros must not switch to octal, where "065" would be 53 and "010" would be 8, and
    // where "08" is not a number at all. The age of -3 lies below the model's range and is still
    // saved.
    const std::pair<const char*, int> ages[] = {{"065", 65}, {"08", 8},  {"010", 10},
                                                {"+70", 70}, {"-3", -3}, {"000", 0}};
    for (const auto& [typed, age] : ages) {
        // The passes share one file, and neighbouring ages in the list differ, so a save that left
        // the earlier file in place would be caught.
        const std::string path = file("age.txt").string();
        const ToolRun run = this->run({"profile", "age", typed, "--output", path});
        ASSERT_EQ(run.status, 0) << typed << ": " << run.err;
        EXPECT_EQ(readAgeProfile(path).age, age) << typed;
    }
}

TEST_F(ToolTest, AgeProfileReadsBackAsThatAge) {
    // 18 and 98 are the two ends of the range that the warnings further down quote; 65 lies inside
    // it.
    for (int age : {18, 65, 98}) {
        const std::string path = file("age.txt").string();
        const ToolRun run = this->run({"profile", "age", std::to_string(age), "--output", path});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(isAudiogramProfile(path));
        EXPECT_EQ(readAgeProfile(path).age, age);
    }
}

TEST_F(ToolTest, InstalledProfileIsReplacedWholeInAFolderMadeForIt) {
    // The first save leaves an age profile at the installed path, so the second has a file of the
    // other kind to replace.
    ASSERT_EQ(this->run({"profile", "age", "70"}).status, 0);
    ASSERT_TRUE(std::filesystem::exists(installedProfile()));
    const ToolRun run =
        this->run({"profile", "audiogram", "--left", "5,10,15,20,25", "--right", "30,35,40,45,50"});
    ASSERT_EQ(run.status, 0) << run.err;
    const AudiogramLines lines = readAudiogram(installedProfile().string());
    // Index 4 is the last level given for the left ear and index 10 the last for the right.
    EXPECT_EQ(lines.line2[4], 25.0f);
    EXPECT_EQ(lines.line2[10], 50.0f);
    // Nothing else is left beside it: the temporary file was renamed into place.
    for (const auto& entry : std::filesystem::directory_iterator(installedProfile().parent_path()))
        EXPECT_EQ(entry.path().filename(), "configuration.txt");
    EXPECT_NE(run.out.find(installedProfile().string()), std::string::npos) << run.out;
}

// What the effect's folder watch would see of one save: every change to the folder's entries.
std::vector<std::string> folderChangesDuring(const std::filesystem::path& watched,
                                             const std::function<void()>& save) {
    // Without IN_NONBLOCK the read loop below would hang once the queue is empty; with it, read
    // fails and the loop ends. IN_CLOEXEC keeps the descriptor out of programs that save() starts.
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(notify, 0) << errno;
    // The watch has to be in place before save() runs, since earlier changes are not reported. The
    // folder must already exist, and changes inside its subfolders are not seen.
    EXPECT_GE(inotify_add_watch(notify, watched.c_str(),
                                IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                    IN_MOVED_FROM | IN_MOVED_TO),
              0);
    save();
    std::vector<std::string> changes;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(notify, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // The name is padded with null bytes up to len; building the string from a C string
            // drops them. An event about the folder itself has len 0 and no name.
            const std::string name = event->len > 0 ? event->name : "";
            changes.push_back((event->mask & IN_MOVED_TO ? "moved in " : "changed ") + name);
            // Events vary in length: the next one starts after the fixed part and the padded name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(notify);
    return changes;
}

// The parameter says whether the installed path is also given with --output; both ways must save
// alike.
class ProfileSaveTest : public ToolTest, public ::testing::WithParamInterface<bool> {};

// The effect reloads on every change in its folder: a save must be one change, the finished file
// moved in, never a temporary file made and renamed inside the folder (two reloads, two gaps).
TEST_P(ProfileSaveTest, TheWatchedFolderSeesOnlyTheFinishedFileMovedIn) {
    // This save creates the folder, which has to exist before it can be watched, and puts an older
    // profile there to be replaced.
    ASSERT_EQ(this->run({"profile", "age", "70"}).status, 0);
    std::vector<std::string> args = {"profile",       "audiogram", "--left",
                                     "5,10,15,20,25", "--right",   "30,35,40,45,50"};
    if (GetParam()) args.insert(args.end(), {"--output", installedProfile().string()});
    ToolRun run;
    const std::vector<std::string> changes =
        folderChangesDuring(installedProfile().parent_path(), [&] { run = this->run(args); });
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole list is compared, so a second event, even for the same file, fails the test.
    EXPECT_EQ(changes, std::vector<std::string>{"moved in configuration.txt"});
    EXPECT_EQ(readAudiogram(installedProfile().string()).line2[10], 50.0f);
    // Nothing is left where the file was put together either.
    for (const auto& entry :
         std::filesystem::directory_iterator(installedProfile().parent_path().parent_path()))
        EXPECT_EQ(entry.path().filename(), "Velomar Workspace");
}

INSTANTIATE_TEST_SUITE_P(InstalledProfile, ProfileSaveTest, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "NamedWithOutput" : "ByDefault");
                         });

struct WarningCase {
    const char* name;
    std::vector<std::string> args;
    const char* warning;
};

// Test names in listings show the case, not its bytes.
void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

// Each audiogram case has one level out of range, which ties the warning to one ear and frequency.
// The list starting with -20 also shows that a value beginning with a dash is taken as the
// option's value. Both ages are said to be treated as 18, so 99 is not reported as moved to the
// nearer end, 98.
const WarningCase warningCases[] = {
    {"LevelAboveTheAudiometricRange",
     {"profile", "audiogram", "--left", "10,20,30,40,130", "--right", "10,20,30,40,50"},
     "--left at 4000 Hz: 130 dB HL is outside the audiometric range"},
    {"LevelBelowTheAudiometricRange",
     {"profile", "audiogram", "--left", "10,20,30,40,50", "--right", "-20,20,30,40,50"},
     "--right at 250 Hz: -20 dB HL is outside the audiometric range"},
    {"AgeBelowTheModel",
     {"profile", "age", "12"},
     "age 12 is outside 18 to 98: the effect treats it as 18"},
    {"AgeAboveTheModel",
     {"profile", "age", "99"},
     "age 99 is outside 18 to 98: the effect treats it as 18"},
};

class ProfileWarningTest : public ToolTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(ProfileWarningTest, WarnsAndStillWritesTheProfile) {
    // The parameter is const, so the arguments are copied before --output is added.
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--output", file("profile.txt").string()});
    const ToolRun run = this->run(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find(GetParam().warning), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(file("profile.txt")));
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, ProfileWarningTest, ::testing::ValuesIn(warningCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
