#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effect_test_support.h"
#ifndef _WIN32
#include "platform/posix/fault_injection.h"
#endif

namespace {

const std::string audiogramLine = "10 20 30 40 50 60 15 25 35 45 55 65";
const HearingLevels leftLevels{0, 0, 10, 20, 30, 40, 50, 0, 0};
const std::string laterAudiogramLine = "15 25 35 45 55 0 20 30 40 50 60 0";
const HearingLevels laterLeftLevels{0, 0, 15, 25, 35, 45, 55, 0, 0};

class LiveReload : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
#ifndef _WIN32
        clearFaults();
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        clearFaults();
#endif
        stopProcessing();
        if (effect == nullptr) return;
        configurationOf(effect)->UnlockForProcess();
        effect->NonDelegatingRelease();
    }
    HRESULT lock() {
        effect = constructEffect();
        return stream.lock(effect);
    }
    // The engine's real-time thread: a period of 480 frames every 10 ms, as the engine calls at
    // 48 kHz. A period of silence is one in which a processor started again (the tone never
    // pauses).
    void startProcessing() {
        processing = std::thread([this] {
            UINT32 frame = 0;
            auto next = std::chrono::steady_clock::now();
            while (!stop.load()) {
                const std::vector<float> output = stream.process(effect, toneFrames(2, 480, frame));
                frame += 480;
                bool silent = true;
                for (float sample : output) {
                    if (!(std::fabs(sample) <= 1.0f)) outOfRange.store(true);
                    if (sample != 0.0f) silent = false;
                }
                if (silent) {
                    silentPeriods.fetch_add(1);
                } else {
                    lastSound.store(std::chrono::steady_clock::now());
                }
                periods.fetch_add(1);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    // Lets the stream run until it has sounded after the lock's start-up silence.
    void warmUp() {
        ASSERT_TRUE(eventually([&] { return periods.load() > 3 && silentPeriods.load() > 0; }));
        const auto now = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return lastSound.load() > now; }));
        silentPeriods.store(0);
    }
    void stopProcessing() {
        stop.store(true);
        if (processing.joinable()) processing.join();
    }
    bool levelsBecome(int channel, const HearingLevels& levels) {
        return eventually([&] { return levelsOf(effect, channel) == levels; });
    }

    ProfileFolder profiles;
    Stream stream{2, 480};
    VelomarAPO* effect = nullptr;
    std::thread processing;
    std::atomic<bool> stop{false};
    std::atomic<bool> outOfRange{false};
    std::atomic<int> periods{0};
    std::atomic<int> silentPeriods{0};
    std::atomic<std::chrono::steady_clock::time_point> lastSound{};
};

TEST_F(LiveReload, ARewrittenProfileTakesEffectWhileTheStreamRunsWithoutASilentPeriod) {
    profiles.writeProfile(ageProfile(30));
    ASSERT_EQ(lock(), S_OK);
    startProcessing();
    warmUp();
    profiles.moveInProfile(audiogramProfile(audiogramLine));
    EXPECT_TRUE(levelsBecome(0, leftLevels));
    profiles.overwriteProfile(ageProfile(18));
    EXPECT_TRUE(levelsBecome(0, HearingLevels{}));
    stopProcessing();
    EXPECT_EQ(silentPeriods.load(), 0);
    EXPECT_FALSE(outOfRange.load());
}

// The engine unlocks on its control thread and expects the call back promptly, whatever other
// programs are doing in the profile's folder meanwhile. Seven unlocks in the middle of a burst:
// at least three within 10 ms, none near the length of a burst (waiting the burst out took
// 150 ms every time; a machine busy with other tests may delay some).
TEST_F(LiveReload, UnlockReturnsPromptlyWhileAnotherProgramKeepsWritingInTheFolder) {
    profiles.writeProfile(ageProfile(30));
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        while (writing.load()) {
            std::ofstream(profiles.path() / "other.log", std::ios::app) << "a line of a log\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<double> milliseconds;
    for (int trial = 0; trial < 7; ++trial) {
        ASSERT_EQ(lock(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        EXPECT_EQ(effect->profileWatch.watcherThread(), nullptr);
        effect->NonDelegatingRelease();
        effect = nullptr;
    }
    writing.store(false);
    writer.join();
    std::vector<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
#ifdef _WIN32
    // Under wine each wait and close goes through its server and a busy machine shows it: the
    // quickest unlock within 10 ms, and still none near the length of a burst.
    EXPECT_LT(sorted[0], 10.0) << "quickest of the unlocks, in ms";
#else
    EXPECT_LT(sorted[2], 10.0) << "third quickest of the unlocks, in ms";
#endif
    EXPECT_LT(sorted.back(), 100.0) << "slowest unlock, in ms";
}

#ifndef _WIN32
// Linux only: wine drops changes made while the watcher is busy reloading, and these rewrite
// the profile in quick succession.
TEST_F(LiveReload, AProfileThatCannotBeUsedIsSkippedAndTheNextOneTakesEffect) {
    profiles.writeProfile(audiogramProfile(audiogramLine));
    ASSERT_EQ(lock(), S_OK);
    profiles.writeProfile(audiogramProfile("10 20 30 dB"));
    profiles.writeProfile(audiogramProfile("1 2 nan 4 5 6 7 8 9 10 11 12"));
    profiles.writeProfile(ageProfile(40));
    EXPECT_TRUE(
        eventually([&] { return sameSetUp(processorSnapshot(effect, 1), configuredForAge(40)); }));
}
#endif

#ifndef _WIN32
// Linux only: wine drops changes made while the watcher is busy reloading, and these rewrite
// the profile in quick succession.
TEST_F(LiveReload, AProfileFolderMadeAfterTheLockIsWatchedOnceItExists) {
    ASSERT_EQ(lock(), S_OK);
    EXPECT_EQ(levelsOf(effect, 0), HearingLevels{});
    profiles.writeProfile(audiogramProfile(audiogramLine));
    EXPECT_TRUE(levelsBecome(0, leftLevels));
    // Still watched once found: a later rewrite is seen as well.
    profiles.writeProfile(ageProfile(90));
    EXPECT_TRUE(
        eventually([&] { return sameSetUp(processorSnapshot(effect, 4), configuredForAge(90)); }));
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
}
#endif

#ifndef _WIN32
// Linux only: a watch on a folder that wine sees deleted never fails, so it is never set up again.
TEST_F(LiveReload, AWatchLostWithItsFolderIsSetUpAgainWhenTheFolderReturns) {
    profiles.writeProfile(ageProfile(30));
    ASSERT_EQ(lock(), S_OK);
    profiles.removeFolder();
    profiles.writeProfile(audiogramProfile(audiogramLine));
    EXPECT_TRUE(levelsBecome(0, leftLevels));
}
#endif

// What may become of the profile's folder while the effect runs, and how it comes back.
struct FolderOperation {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> goesAndReturns;
};

// The folder, its parent and what stood beside them before; made again empty.
void clearAround(const std::filesystem::path& folder) {
    std::error_code ignored;
    const std::filesystem::path parent = folder.parent_path();
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(parent / "Velomar Workspace.old", ignored);
    std::filesystem::remove_all(parent / "Velomar Workspace.target", ignored);
#ifndef _WIN32
    std::filesystem::remove_all(parent.parent_path() / "ProgramData.old", ignored);
#endif
}

const FolderOperation folderOperations[] = {
    {"deleted and made again",
     [](const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder);
         std::filesystem::create_directories(folder);
     }},
    {"moved aside and replaced by a new folder",
     [](const std::filesystem::path& folder) {
         std::filesystem::rename(folder, folder.parent_path() / "Velomar Workspace.old");
         std::filesystem::create_directories(folder);
     }},
#ifndef _WIN32
    // Links to folders and the real ProgramData are left alone on Windows.
    {"moved aside and replaced by a link to another folder",
     [](const std::filesystem::path& folder) {
         std::filesystem::rename(folder, folder.parent_path() / "Velomar Workspace.old");
         const std::filesystem::path target = folder.parent_path() / "Velomar Workspace.target";
         std::filesystem::create_directories(target);
         std::filesystem::create_directory_symlink(target, folder);
     }},
    {"deleted and replaced by a link to another folder",
     [](const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder);
         const std::filesystem::path target = folder.parent_path() / "Velomar Workspace.target";
         std::filesystem::create_directories(target);
         std::filesystem::create_directory_symlink(target, folder);
     }},
    {"its parent ProgramData deleted and made again",
     [](const std::filesystem::path& folder) {
         std::filesystem::remove_all(folder.parent_path());
         std::filesystem::create_directories(folder);
     }},
    {"its parent ProgramData moved aside and replaced",
     [](const std::filesystem::path& folder) {
         const std::filesystem::path parent = folder.parent_path();
         std::filesystem::rename(parent, parent.parent_path() / "ProgramData.old");
         std::filesystem::create_directories(folder);
     }},
#endif
};

// The folder goes and comes back empty; the profile is written there well after the watcher's
// own check of its folder (about once a second) has had its chance, so only a watch set up again
// on the new folder sees it, and soon.
TEST_F(LiveReload, AWatchLostWithItsFolderIsSetUpAgainAndSeesAProfileWrittenLater) {
    int age = 30;
    for (const FolderOperation& operation : folderOperations) {
        SCOPED_TRACE(operation.name);
        clearAround(profiles.path());
        profiles.writeProfile(ageProfile(age));
        ASSERT_EQ(lock(), S_OK);
        ASSERT_EQ(levelsOf(effect, 0), configuredForAge(age).hearingLevels);
        operation.goesAndReturns(profiles.path());
#ifndef _WIN32
        const std::int64_t watchesBefore = callsOf(FaultPoint::findFirstChangeNotification);
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
#ifndef _WIN32
        // Set up again a few times at most: a lost watch is not retried in a loop.
        EXPECT_LE(callsOf(FaultPoint::findFirstChangeNotification) - watchesBefore, 4);
#endif
        // Each profile moved in whole, one change that wine too reports reliably.
        profiles.moveInProfile(audiogramProfile(audiogramLine));
        EXPECT_TRUE(
            eventually([&] { return levelsOf(effect, 0) == leftLevels; }, std::chrono::seconds(2)));
        // And it goes on watching the new folder, once done with that reload (wine drops changes
        // made while the watcher reloads).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        profiles.moveInProfile(audiogramProfile(laterAudiogramLine));
        EXPECT_TRUE(eventually([&] { return levelsOf(effect, 0) == laterLeftLevels; },
                               std::chrono::seconds(2)));
        EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
        effect->NonDelegatingRelease();
        effect = nullptr;
        ++age;
    }
    clearAround(profiles.path());
}

#ifndef _WIN32
// Linux only: wine reports no changes below the watched folder.
TEST_F(LiveReload, AChangeInASubfolderIsSeenAndRestartsNothingWhileTheProfileStaysTheSame) {
    profiles.writeProfile(ageProfile(30));
    std::filesystem::create_directories(profiles.path() / "backup");
    ASSERT_EQ(lock(), S_OK);
    stream.process(effect, toneFrames(2, 480));
    ASSERT_EQ(processorSnapshot(effect, 0).inputCount, 480);
    // The watcher re-arms the notification on each change it sees.
    const std::int64_t rearmsBefore = callsOf(FaultPoint::findNextChangeNotification);
    std::ofstream(profiles.path() / "backup" / "note.txt") << "x";
    EXPECT_TRUE(
        eventually([&] { return callsOf(FaultPoint::findNextChangeNotification) > rearmsBefore; }));
    // The profile is as it was: nothing restarts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(processorSnapshot(effect, 0).inputCount, 480);

    // A profile moved in from the subfolder is a change of its own: it takes effect, and the
    // stream goes on with the samples it was gathering.
    std::ofstream(profiles.path() / "backup" / "next.txt") << audiogramProfile(audiogramLine);
    std::filesystem::rename(profiles.path() / "backup" / "next.txt",
                            profiles.path() / "configuration.txt");
    EXPECT_TRUE(levelsBecome(0, leftLevels));
    EXPECT_EQ(processorSnapshot(effect, 0).inputCount, 480);
}

TEST_F(LiveReload, UnlockingDuringAReloadReturnsOnceTheReloadIsDoneAndTheWatcherHasEnded) {
    profiles.writeProfile(ageProfile(30));
    ASSERT_EQ(lock(), S_OK);
    std::unique_lock<std::mutex> heldByAPeriod(effect->processingLock);
    // Once the folder is quiet the watcher reads the profile's bytes, then waits for the lock.
    const std::int64_t readsBefore = callsOf(FaultPoint::fileReadWaits);
    profiles.writeProfile(audiogramProfile(audiogramLine));
    ASSERT_TRUE(eventually([&] { return callsOf(FaultPoint::fileReadWaits) > readsBefore; }));

    std::atomic<bool> unlocked{false};
    HRESULT unlockResult = E_FAIL;
    std::thread engine([&] {
        unlockResult = configurationOf(effect)->UnlockForProcess();
        unlocked.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unlocked.load());
    heldByAPeriod.unlock();
    engine.join();

    EXPECT_EQ(unlockResult, S_OK);
    EXPECT_EQ(runningThreadCount(), 0);
    EXPECT_EQ(levelsOf(effect, 0), leftLevels);
    EXPECT_EQ(effect->profileWatch.watcherThread(), nullptr);
    EXPECT_EQ(effect->profileWatch.stopEvent(), nullptr);
}

TEST_F(LiveReload, TheLastReleaseWhileLockedStopsTheWatcherFirst) {
    profiles.writeProfile(ageProfile(30));
    const std::int32_t liveBefore = g_objectCount.load();
    ASSERT_EQ(lock(), S_OK);
    ASSERT_EQ(runningThreadCount(), 1);
    EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
    effect = nullptr;
    EXPECT_EQ(runningThreadCount(), 0);
    EXPECT_EQ(g_objectCount.load(), liveBefore);
    // A change after the release finds no watcher to touch the freed object.
    profiles.writeProfile(ageProfile(40));
}

TEST_F(LiveReload, WithoutAStopEventNoWatcherRunsAndTheStreamStillWorks) {
    profiles.writeProfile(ageProfile(30));
    failCallOf(FaultPoint::createEvent, 1);
    ASSERT_EQ(lock(), S_OK);
    EXPECT_EQ(effect->profileWatch.stopEvent(), nullptr);
    EXPECT_EQ(effect->profileWatch.watcherThread(), nullptr);
    EXPECT_EQ(runningThreadCount(), 0);
    EXPECT_TRUE(sameSetUp(processorSnapshot(effect, 0), configuredForAge(30)));
    stream.process(effect, toneFrames(2, 480));
    EXPECT_NE(stream.process(effect, toneFrames(2, 480, 480)), std::vector<float>(960, 0.0f));
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
}

TEST_F(LiveReload, WithoutAWatcherThreadTheStopEventIsClosedAndTheLockSucceeds) {
    profiles.writeProfile(ageProfile(30));
    failCallOf(FaultPoint::createThread, 1);
    ASSERT_EQ(lock(), S_OK);
    EXPECT_EQ(effect->profileWatch.watcherThread(), nullptr);
    EXPECT_EQ(effect->profileWatch.stopEvent(), nullptr);
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
}

TEST_F(LiveReload, AFailedWaitIsRetriedAndReloadingGoesOn) {
    profiles.writeProfile(ageProfile(30));
    failCallOf(FaultPoint::waitForMultipleObjects, 1);
    ASSERT_EQ(lock(), S_OK);
    ASSERT_TRUE(eventually([] { return failedCallsOf(FaultPoint::waitForMultipleObjects) == 1; }));
    profiles.writeProfile(audiogramProfile(audiogramLine));
    EXPECT_TRUE(levelsBecome(0, leftLevels));
}
#endif

#ifndef _WIN32
// Linux only: wine drops changes made while the watcher is busy reloading, and these rewrite
// the profile in quick succession.
TEST_F(LiveReload, ProcessingAndHundredsOfRewritesNeitherDeadlockNorLeaveFullScale) {
    profiles.writeProfile(ageProfile(30));
    ASSERT_EQ(lock(), S_OK);
    startProcessing();
    const std::vector<std::string> rotation = {
        audiogramProfile("90 90 90 90 90 0 90 90 90 90 90 0"),
        ageProfile(85),
        audiogramProfile("120 -10 120 -10 120 0 120 -10 120 -10 120 0"),
        audiogramProfile("1 2 dB"),
        ageProfile(18),
    };
    for (int i = 0; i < 300; ++i) {
        const std::string& profile = rotation[i % rotation.size()];
        if (i % 2 == 0) {
            profiles.writeProfile(profile);
        } else {
            profiles.overwriteProfile(profile);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    profiles.writeProfile(ageProfile(50));
    EXPECT_TRUE(levelsBecome(0, configuredForAge(50).hearingLevels));
    stopProcessing();
    EXPECT_FALSE(outOfRange.load());
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
}
#endif

// A change that leaves the profile as it was restarts nothing: no period of silence, however
// often it comes.
TEST_F(LiveReload, ChangesThatLeaveTheProfileAsItWasNeverSilenceTheStream) {
    const std::string profile = audiogramProfile(audiogramLine);
    profiles.writeProfile(profile);
    ASSERT_EQ(lock(), S_OK);
    startProcessing();
    warmUp();
    const struct {
        const char* name;
        std::chrono::milliseconds every;
        std::function<void()> change;
    } cases[] = {
        {"another file in the folder appended to, 100 times a second",
         std::chrono::milliseconds(10),
         [&] {
             std::ofstream(profiles.path() / "other.log", std::ios::app) << "a line of a log\n";
         }},
        {"the same profile saved again, 10 times a second", std::chrono::milliseconds(100),
         [&] { profiles.writeProfile(profile); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int periodsBefore = periods.load();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            c.change();
            std::this_thread::sleep_for(c.every);
        }
        // Long enough after the last change for any reload it caused to be over.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_GT(periods.load() - periodsBefore, 100);
        EXPECT_EQ(silentPeriods.load(), 0);
        EXPECT_EQ(levelsOf(effect, 0), leftLevels);
    }
    stopProcessing();
    EXPECT_FALSE(outOfRange.load());
}

#ifndef _WIN32
// Linux only: wine drops changes made while the watcher is busy reloading, and these rewrite
// the profile in quick succession.
TEST_F(LiveReload, AChangedProfileTakesEffectAtOnceAndABurstOfChangesEndsOnItsLastProfile) {
    profiles.writeProfile(ageProfile(30));
    ASSERT_EQ(lock(), S_OK);
    startProcessing();
    warmUp();

    // One real change: it restarts the processors, soon.
    const auto saved = std::chrono::steady_clock::now();
    profiles.moveInProfile(audiogramProfile(audiogramLine));
    EXPECT_TRUE(eventually([&] { return levelsOf(effect, 0) == leftLevels; },
                           std::chrono::milliseconds(100)))
        << "not within 100 ms";
    EXPECT_LT(std::chrono::steady_clock::now() - saved, std::chrono::milliseconds(100));

    // A thousand changes a second for five seconds, each a profile of its own.
    const std::vector<std::string> rotation = {
        audiogramProfile("90 90 90 90 90 0 90 90 90 90 90 0"),
        ageProfile(85),
        audiogramProfile("120 -10 120 -10 120 0 120 -10 120 -10 120 0"),
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        profiles.writeProfile(rotation[i % rotation.size()]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The burst did not hold the stream silent: it sounded in its last second.
    EXPECT_GT(lastSound.load(), end - std::chrono::seconds(1));
    profiles.writeProfile(audiogramProfile(laterAudiogramLine));
    const auto stopped = std::chrono::steady_clock::now();
    // The last profile takes effect and the stream sounds again, both soon.
    EXPECT_TRUE(eventually(
        [&] { return levelsOf(effect, 0) == laterLeftLevels && lastSound.load() > stopped; },
        std::chrono::milliseconds(100)))
        << "not within 100 ms of the last change";
    stopProcessing();
    EXPECT_FALSE(outOfRange.load());
}
#endif

}  // namespace
