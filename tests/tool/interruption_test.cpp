/*
 * Checks that renders cut short by signals clean up after themselves, and that huge profiles are
 * not read to their end. The fixture gives every run one private TMPDIR, so whatever a render
 * leaves there can be listed, and a later render can find what a killed one left. Renders to be
 * interrupted start in the background on a long input; the tests wait until the render's
 * velomar-drive- entry appears before they send a signal.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/audio_fixture.h"
#include "tests/tool/tool_runner.h"

namespace {

using namespace std::chrono_literals;

constexpr char profile[] =
    "AUDIOGRAM\n10 20 30 40 50 60 15 25 35 45 55 65\n0 0 0 0 0 0 0 0 0 0 0 0\n";

// A stereo 16-bit WAV of minutes of silence: long enough to render for a while.
void writeLongWav(const std::filesystem::path& path, int minutes) {
    // Two channels of two bytes make 4 bytes a frame, so a minute is 11,520,000 bytes and 30
    // minutes are 345,600,000. The unsigned 32-bit product would wrap from 373 minutes on.
    writeSparseWav(path, 2, static_cast<std::uint32_t>(minutes) * 60u * 48000u * 4u);
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order; sorting lets the tests compare whole listings.
    std::sort(names.begin(), names.end());
    return names;
}

// Waits (at most a minute, for the sanitizer builds) until folder holds a private drive other
// than other.
bool waitForADrive(const std::filesystem::path& folder, const std::string& other = "") {
    // Counts the sleeps, not the clock, so the time spent listing comes on top of the minute.
    for (auto waited = 0ms; waited < 60s; waited += 10ms) {
        for (const std::string& name : namesIn(folder))
            if (name.rfind("velomar-drive-", 0) == 0 && name != other) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class InterruptionTest : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        temporary = file("tmp");
        std::filesystem::create_directory(temporary);
        writeText(file("profile.txt"), profile);
        writeLongWav(file("long.wav"), 30);
        writeFixture(file("short.wav"), 2, 48000, 4800);
    }
    // Shared by background and foreground runs, which must see the same TMPDIR for one to clear
    // away the drive of another.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"VELOMAR_DRIVE_C", drive}, {"TMPDIR", temporary.string()}};
    }
    pid_t startRender(const std::string& output) const {
        // The error output goes to a file beside the output, as the test reads it after the
        // process has ended.
        return startTool({"render", "--profile", file("profile.txt").string(),
                          file("long.wav").string(), file(output).string()},
                         environment(), file(output + ".err"));
    }
    std::filesystem::path temporary;
};

class SignalTest : public InterruptionTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalTest, ARenderEndsByItsNormalWayOutAndLeavesNothingBehind) {
    const int signal = GetParam();
    const pid_t render = startRender("out.wav");
    // Must stop the test on failure: kill with 0 or -1 would signal the test's own process group
    // or every process it may reach.
    ASSERT_GT(render, 0);
    // The signal has to arrive when there is already a drive to clean up; sent earlier, it would
    // leave the empty folder below proving nothing.
    ASSERT_TRUE(waitForADrive(temporary));
    ASSERT_EQ(::kill(render, signal), 0);
    // SIGINT gives 130, SIGTERM 143 and SIGHUP 129. A process killed outright is reported in the
    // same way, see SIGKILL below, so it is the message and the empty folder that show an orderly
    // end.
    EXPECT_EQ(waitForTool(render), 128 + signal);
    EXPECT_NE(readText(file("out.wav.err"))
                  .find("render interrupted; " + file("out.wav").string() + " not written"),
              std::string::npos)
        << readText(file("out.wav.err"));
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    // The full listing also rules out a partial out.wav or a temporary file beside it.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"long.wav", "out.wav.err", "profile.txt",
                                                         "short.wav", "tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(InterruptionTest, TheDriveOfAKilledRenderGoesWithTheNextRenderAndALiveOneStays) {
    const pid_t killed = startRender("killed.wav");
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(waitForADrive(temporary));
    // SIGKILL cannot be caught, so the render has no chance to remove its drive.
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    EXPECT_EQ(waitForTool(killed), 128 + SIGKILL);
    const std::vector<std::string> stale = namesIn(temporary);
    ASSERT_EQ(stale.size(), 1u);

    // The next render removes the drive its killed owner left; its own stays while it runs.
    const pid_t live = startRender("live.wav");
    ASSERT_GT(live, 0);
    // The stale name is passed so that the wait ends on the new render's drive and not on the one
    // already there.
    ASSERT_TRUE(waitForADrive(temporary, stale[0]));
    const std::vector<std::string> liveDrive = namesIn(temporary);
    // The listing is taken as soon as the new drive shows, so a render has to remove stale drives
    // before it makes its own.
    EXPECT_EQ(liveDrive.size(), 1u);
    EXPECT_NE(liveDrive, stale);

    const ToolRun next = runTool({"render", "--profile", file("profile.txt").string(),
                                  file("short.wav").string(), file("next.wav").string()},
                                 environment());
    EXPECT_EQ(next.status, 0) << next.err;
    // The short render met a drive whose owner still runs: it must leave that one and remove its
    // own.
    EXPECT_EQ(namesIn(temporary), liveDrive);

    ASSERT_EQ(::kill(live, SIGTERM), 0);
    EXPECT_EQ(waitForTool(live), 128 + SIGTERM);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

// A profile of 2 GB, all but its first lines a hole in the file.
void writeHugeProfile(const std::filesystem::path& path, const std::string& start) {
    writeText(path, start);
    // The added part takes no disk space and reads as zero bytes, without a line end. After
    // "AUDIOGRAM" alone it makes a second line that never ends; after a complete profile it lies
    // behind all the lines needed.
    std::filesystem::resize_file(path, std::uintmax_t{2} << 30);
}

TEST_F(InterruptionTest, AProfileOfGigabytesIsReadOnlyAsFarAsTheEffectReadsIt) {
    writeHugeProfile(file("endless.txt"), "AUDIOGRAM\n");
    writeHugeProfile(file("padded.txt"), profile);
    // The text in said is looked for in the normal output when status is 0, otherwise in the error
    // output.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {{"fit", "--profile", file("endless.txt").string()},
         1,
         ": line 2 is longer than any profile line"},
        {{"render", "--profile", file("endless.txt").string(), file("short.wav").string(),
          file("out.wav").string()},
         1,
         ": line 2 is longer than any profile line"},
        {{"fit", "--profile", file("padded.txt").string()}, 0, "channel processor 4"},
        {{"render", "--profile", file("padded.txt").string(), file("short.wav").string(),
          file("out.wav").string()},
         0,
         "rendered "},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const ToolRun run = runTool(c.args, environment());
        // Reading the whole file took half a minute; the bound only catches that.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.args[0];
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.said), std::string::npos)
            << run.out << run.err;
    }
    // Neither the refused render nor the successful one may leave a drive behind.
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

}  // namespace
