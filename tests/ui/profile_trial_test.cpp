// Trying a profile on the running effect before saving it: the installed file holds what is
// tried, and the saved one comes back byte for byte when the trial ends, when velomar ui stops,
// when its page falls silent, and at the next start after velomar ui was killed.
#include <nlohmann/json.hpp>
#include <optional>

#include "tests/ui/ui_server.h"

namespace {

using namespace uitest;
using nlohmann::json;

// Runs trials through /api/try against a live server and reads the profile file back from disk
// after each step. A test puts a saved profile in place, startTrying() replaces it with the tried
// one and returns the trial's name, and that name renews the trial or ends it through goBack().
// Save, a stop signal, a silent page or the next start can end it too. While a trial is open the
// file at record() exists; once it has ended, the record must be gone.
const std::string tried = R"({"form":"audiogram","left":[10,20,30,50,60],"right":[5,15,25,35,45]})";
// velomar's text of that profile: the effect's line of both ears, once per processor pair.
const std::string triedLine = "10 20 30 50 60 0 5 15 25 35 45 0";

// A file that cannot be opened gives nullopt, an empty one an empty string, so a missing profile
// and an emptied one stay apart when compared with SavedCase::saved.
std::optional<std::string> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The stream is a temporary that closes at the end of its statement, so
// the bytes are written before the next request goes out.
void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class ProfileTrialTest : public SettingsServerTest {
  protected:
    // Lies in ProgramData, beside the effect's folder and not in it.
    fs::path record() const {
        return server->drive / "ProgramData" / "Velomar Workspace.saved-while-trying";
    }
    // An empty trial name starts a new trial, a known one renews it. The profile is pasted in as
    // raw JSON, so it must be a complete object. The server is a parameter because some tests run
    // two.
    Reply tryOn(UiServer& on, const std::string& trial, const std::string& profile = tried) {
        return on.post("/api/try", on.hostHeader() + on.tokenHeader(),
                       R"({"trial":")" + trial + R"(","profile":)" + profile + "}");
    }
    // Starts a trial on the fixture's server and returns its name.
    std::string startTrying() {
        // An answer without the field gives an empty name, which tryOn() would take as a wish for
        // a new trial; the status check above reports that failure first.
        const Reply reply = tryOn(*server, "");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body).value("trial", "");
    }
    Reply goBack(const std::string& trial) {
        return server->post("/api/try/end", server->hostHeader() + server->tokenHeader(),
                            R"({"trial":")" + trial + R"("})");
    }
    // Looks for the line alone, as the file holds more than that. A failed ASSERT leaves only this
    // helper, and the calling test runs on.
    void expectTried() const {
        const std::optional<std::string> now = bytesOf(installedProfile());
        ASSERT_TRUE(now);
        EXPECT_NE(now->find(triedLine), std::string::npos) << *now;
    }
};

struct SavedCase {
    const char* name;
    std::optional<std::string> saved;  // none: no profile saved
};
void PrintTo(const SavedCase& c, std::ostream* os) {
    *os << c.name;
}

class GoingBack : public ProfileTrialTest, public ::testing::WithParamInterface<SavedCase> {};

// Covers the whole round: start, look at the file and the record, ask for the state, go back, then
// try the ended name once more.
TEST_P(GoingBack, TriedValuesAreInTheFileUntilGoingBackPutsTheSavedBytesBack) {
    const SavedCase& c = GetParam();
    if (c.saved) put(installedProfile(), *c.saved);
    const std::string trial = startTrying();
    expectTried();
    EXPECT_TRUE(fs::exists(record())) << "the saved profile is kept outside the effect's folder";
    // The mode must be exactly 0600: reading and writing for the owner, nothing for group or
    // others.
    EXPECT_EQ((fs::status(record()).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    // The page's state still shows the saved profile, not the one tried.
    const json state =
        json::parse(server->get("/api/state", server->hostHeader() + server->tokenHeader()).body);
    EXPECT_TRUE(state["trying"].get<bool>());
    // Each saved text here begins with AGE while the tried profile is an audiogram, so a state
    // built from the file on disk would show the wrong form.
    EXPECT_EQ(state["installed"]["profile"]["form"], c.saved ? "age" : "none") << state.dump();

    const Reply back = goBack(trial);
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_NE(back.body.find("Velomar uses your saved profile again"), std::string::npos)
        << back.body;
    // Without a saved profile both sides must be nullopt: the file has to be gone, not left empty.
    EXPECT_EQ(bytesOf(installedProfile()), c.saved);
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(tryOn(*server, trial).status, 409) << "an ended trial is not renewed";
}

// The hand-written case has CRLF line ends and an extra line. Going back by writing the parsed
// values anew would lose both, so it passes only if the bytes themselves were kept.
INSTANTIATE_TEST_SUITE_P(
    Saved, GoingBack,
    ::testing::Values(SavedCase{"AsVelomarWritesIt", std::string("AGE\n70\n0\n")},
                      SavedCase{"WrittenByHand",
                                std::string("AGE\r\n70\r\n0\r\nwritten by hand\r\n")},
                      SavedCase{"None", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTrialTest, OnlyAProfileSaveWouldTakeIsTried) {
    put(installedProfile(), "AGE\n70\n0\n");
    // Only the last left value, 201, is out of range. The refusal has to come before anything is
    // written, so neither the installed file nor a record may show a trace of it.
    const Reply refused = tryOn(
        *server, "", R"({"form":"audiogram","left":[10,20,30,50,201],"right":[5,15,25,35,45]})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("201 dB HL"), std::string::npos) << refused.body;
    EXPECT_EQ(bytesOf(installedProfile()), "AGE\n70\n0\n");
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(ProfileTrialTest, KeepSavesTheTriedProfileAndKeepsAHandWrittenOneBesideAsSaveDoes) {
    const std::string handWritten = "AGE\n70\n0\nwritten by hand\n";
    put(installedProfile(), handWritten);
    // The name is not needed, as keeping is an ordinary Save of the same profile.
    startTrying();
    const Reply kept =
        server->post("/api/profile", server->hostHeader() + server->tokenHeader(), tried);
    ASSERT_EQ(kept.status, 200) << kept.body;
    expectTried();
    // The installed file holds the tried profile when Save runs, so the backup must come from the
    // bytes that stood there before the trial.
    EXPECT_EQ(bytesOf(installedProfile().string() + ".bak"), handWritten);
    EXPECT_NE(kept.body.find(".bak"), std::string::npos) << kept.body;
    EXPECT_FALSE(fs::exists(record()));

    std::string printed;
    // Stopping puts the saved profile back when a trial is open; after Save there is none, and the
    // kept profile must survive the stop.
    EXPECT_EQ(server->stop(&printed), 0);
    expectTried();
}

TEST_F(ProfileTrialTest, AProfileWrittenElsewhereWhileTryingIsLeftAsItWasWritten) {
    put(installedProfile(), "AGE\n70\n0\n");
    const std::string trial = startTrying();
    // Plays the other program. The server has to notice that the file no longer holds what it
    // wrote, or going back would overwrite the newer profile with AGE 70.
    put(installedProfile(), "AGE\n40\n0\n");
    const Reply back = goBack(trial);
    // Still a 200: the trial did end, and the words tell that the file was left alone.
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_NE(back.body.find("changed by another program"), std::string::npos) << back.body;
    EXPECT_EQ(bytesOf(installedProfile()), "AGE\n40\n0\n");
}

TEST_F(ProfileTrialTest, RenewingWithTheSameProfileLeavesTheFileAlone) {
    put(installedProfile(), "AGE\n70\n0\n");
    const std::string trial = startTrying();
    const auto written = fs::last_write_time(installedProfile());
    const auto inode = fs::hard_link_count(installedProfile());
    // Gives a rewrite time to show: without the pause it could get the same timestamp on a coarse
    // clock and pass unseen.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tryOn(*server, trial).status, 200);
    EXPECT_EQ(fs::last_write_time(installedProfile()), written);
    EXPECT_EQ(fs::hard_link_count(installedProfile()), inode);
}

struct StopCase {
    const char* name;
    int signal;
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StoppedWhileTrying : public ProfileTrialTest,
                           public ::testing::WithParamInterface<StopCase> {};

// Status 0 means the program handled the signal and ended by itself. The file is read only after
// stop() has returned.
TEST_P(StoppedWhileTrying, TheSavedProfileIsBackWhenTheProgramEnds) {
    put(installedProfile(), "AGE\n70\n0\n");
    startTrying();
    expectTried();
    std::string printed;
    EXPECT_EQ(server->stop(&printed, GetParam().signal), 0) << printed;
    EXPECT_EQ(bytesOf(installedProfile()), "AGE\n70\n0\n");
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_NE(printed.find("the profile being tried was ended"), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedWhileTrying,
                         ::testing::Values(StopCase{"Interrupted", SIGINT},
                                           StopCase{"Terminated", SIGTERM},
                                           StopCase{"TerminalClosed", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTrialTest, KilledWhileTryingTheNextStartPutsTheSavedProfileBack) {
    put(installedProfile(), "AGE\n70\n0\n");
    startTrying();
    std::string printed;
    // SIGKILL cannot be caught, so nothing is tidied up: the status is 128 + 9 = 137, the tried
    // profile stays installed and the record stays for the next start.
    EXPECT_EQ(server->stop(&printed, SIGKILL), 128 + SIGKILL);
    expectTried();
    ASSERT_TRUE(fs::exists(record()));

    // Uses the same folder and so finds the record left behind. The checks follow at once, so the
    // saved profile must be back by the time the constructor returns.
    UiServer next(folder);
    EXPECT_EQ(bytesOf(installedProfile()), "AGE\n70\n0\n");
    EXPECT_FALSE(fs::exists(record()));
    const json state =
        json::parse(next.get("/api/state", next.hostHeader() + next.tokenHeader()).body);
    EXPECT_NE(state["startNote"].get<std::string>().find("was not kept"), std::string::npos)
        << state.dump();
    std::string printed2;
    next.stop(&printed2);
    EXPECT_NE(printed2.find("was not kept"), std::string::npos) << printed2;
}

TEST_F(ProfileTrialTest, ASecondRunningServerNeitherTakesNorEndsTheFirstOnesTrial) {
    put(installedProfile(), "AGE\n70\n0\n");
    startTrying();
    // It finds a record just as after a kill, but the first server is still running, so this start
    // must leave both the file and the trial alone.
    UiServer second(folder);
    expectTried();
    const Reply refused = tryOn(second, "");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("another velomar ui is trying"), std::string::npos) << refused.body;
    std::string printed;
    // Its stop must end no trial but its own, and it has none.
    EXPECT_EQ(second.stop(&printed), 0);
    expectTried();
}

TEST_F(ProfileTrialTest, APageThatFallsSilentHasItsTrialEndedAfterTheLease) {
    put(installedProfile(), "AGE\n70\n0\n");
    ::setenv("VELOMAR_UI_TRY_LEASE_SECONDS", "2", 1);
    // The lease of two seconds is set only while this server is made. Its own folder keeps the
    // trial apart from the fixture's server, which runs on.
    UiServer leased(folder / "leased");
    ::unsetenv("VELOMAR_UI_TRY_LEASE_SECONDS");
    const fs::path profile =
        leased.drive / "ProgramData" / "Velomar Workspace" / "configuration.txt";
    put(profile, "AGE\n70\n0\n");
    const Reply started = tryOn(leased, "");
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string trial = json::parse(started.body)["trial"];
    // Renewed within the lease, it goes on.
    for (int i = 0; i < 3; ++i) {
        // Three waits of one second outlast the two-second lease, so the trial lives on only if
        // each renewal starts the lease again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_EQ(tryOn(leased, trial).status, 200);
    }
    EXPECT_NE(bytesOf(profile)->find(triedLine), std::string::npos);
    // Silent for 1.5 s beyond the lease, which leaves the server time to notice and put the file
    // back.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(bytesOf(profile), "AGE\n70\n0\n");
    // A late page is told why its trial ended instead of being given a new one.
    const Reply late = tryOn(leased, trial);
    EXPECT_EQ(late.status, 409);
    EXPECT_NE(late.body.find("not heard from"), std::string::npos) << late.body;
}

}  // namespace
