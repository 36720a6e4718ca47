// The effect's answer to each platform function that can fail under it: the lock still succeeds
// with its documented fallback, processing goes on within full scale, nothing is left running,
// and once the platform works again the next lock is as good as new.
#include <mutex>
#include <string>
#include <vector>

#include "tests/faults/fault_test_support.h"

namespace {

const std::string lockAudiogram = "10 20 30 40 50 60 15 25 35 45 55 65";
const HearingLevels lockLeft{0, 0, 10, 20, 30, 40, 50, 0, 0};
const std::string laterAudiogram = "50 50 50 50 50 0 50 50 50 50 50 0";
const HearingLevels laterLeft{0, 0, 50, 50, 50, 50, 50, 0, 0};

struct PlatformFault {
    const char* name;
    FaultPoint point;
    bool everyCall;   // the fault stays until cleared, else it takes one call only
    int failuresMet;  // calls that fail before the platform is made to work again
    bool watcherRuns;
    bool reloadsWhileFailing;
    bool soundWhileFailing;
    int nth = 1;  // the call that fails first
};

const PlatformFault platformFaults[] = {
    // No thread: processing with the profile read at lock, without live reload.
    {"CreateThread", FaultPoint::createThread, false, 1, false, false, true},
    // No stop event: no watcher, since nothing could stop it.
    {"CreateEventW", FaultPoint::createEvent, false, 1, false, false, true},
    // No folder watch, neither at lock nor in the watcher: it tries again about once a second
    // and reads the profile as soon as it has one.
    {"FindFirstChangeNotificationW", FaultPoint::findFirstChangeNotification, true, 2, true, false,
     true},
    // A failed wait for a change: the watch is set up again and reloading goes on.
    {"WaitForMultipleObjects", FaultPoint::waitForMultipleObjects, false, 1, true, true, true},
    // A failed wait in the pause after a change (the second wait): the reload still follows.
    {"WaitForMultipleObjects in the pause", FaultPoint::waitForMultipleObjects, false, 1, true,
     true, true, 2},
    // No queues or working arrays: silence, never garbage, until a set-up finds memory again.
    {"queue memory", FaultPoint::queueMemory, true, 1, true, true, false},
};

class PlatformFaults : public FaultTest, public ::testing::WithParamInterface<PlatformFault> {
  protected:
    // Two periods of a tone: the first is the start-up silence of every processor, the second
    // carries sound when the channels can process.
    std::vector<float> twoPeriods(VelomarAPO* effect, Stream& stream) {
        stream.process(effect, toneFrames(2, 480, frame));
        frame += 480;
        const std::vector<float> output = stream.process(effect, toneFrames(2, 480, frame));
        frame += 480;
        return output;
    }
    // processingLock is free again once no reload holds it.
    static bool processingLockFree(VelomarAPO* effect) {
        return eventually([effect] {
            if (!effect->processingLock.try_lock()) return false;
            effect->processingLock.unlock();
            return true;
        });
    }

    UINT32 frame = 0;
};

TEST_P(PlatformFaults, TheLockFallsBackAndTheNextLockWorksOnceThePlatformDoes) {
    if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
    const PlatformFault& fault = GetParam();
    profiles.writeProfile(audiogramProfile(lockAudiogram));
    failCallOf(fault.point, fault.nth, fault.everyCall);

    Stream stream(2, 480);
    VelomarAPO* effect = constructEffect();
    ASSERT_EQ(stream.lock(effect), S_OK);
    EXPECT_EQ(effect->profileWatch.watcherThread() != nullptr, fault.watcherRuns);
    EXPECT_EQ(effect->profileWatch.stopEvent() != nullptr, fault.watcherRuns);
    EXPECT_EQ(levelsOf(effect, 0), lockLeft);
    const std::vector<float> output = twoPeriods(effect, stream);
    EXPECT_TRUE(allWithinFullScale(output));
    EXPECT_EQ(!allZero(output), fault.soundWhileFailing);

    profiles.writeProfile(audiogramProfile(laterAudiogram));
    if (fault.reloadsWhileFailing) {
        EXPECT_TRUE(eventually([&] { return levelsOf(effect, 0) == laterLeft; }));
    }
    EXPECT_TRUE(eventually([&] { return failedCallsOf(fault.point) >= fault.failuresMet; }))
        << "the fault was not met";

    // The platform works again: a watcher that runs picks up the next profile, with sound.
    clearFaults();
    profiles.writeProfile(ageProfile(70));
    if (fault.watcherRuns) {
        EXPECT_TRUE(
            eventually([&] { return levelsOf(effect, 0) == configuredForAge(70).hearingLevels; }));
        EXPECT_FALSE(allZero(twoPeriods(effect, stream)));
    }
    EXPECT_TRUE(processingLockFree(effect));
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
    EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(noThreadLeftBehind());

    Stream next(2, 480);
    VelomarAPO* relocked = constructEffect();
    ASSERT_EQ(next.lock(relocked), S_OK);
    EXPECT_NE(relocked->profileWatch.watcherThread(), nullptr);
    EXPECT_EQ(levelsOf(relocked, 0), configuredForAge(70).hearingLevels);
    EXPECT_FALSE(allZero(twoPeriods(relocked, next)));
    EXPECT_EQ(configurationOf(relocked)->UnlockForProcess(), S_OK);
    EXPECT_EQ(relocked->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(noThreadLeftBehind());
}

INSTANTIATE_TEST_SUITE_P(EachFailingCall, PlatformFaults, ::testing::ValuesIn(platformFaults),
                         [](const ::testing::TestParamInfo<PlatformFault>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != 0; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(FaultTest, AfterALockWithoutQueueMemoryTheSameProfileSavedAgainBringsTheSoundBack) {
    if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
    profiles.writeProfile(audiogramProfile(lockAudiogram));
    failCallOf(FaultPoint::queueMemory, 1, true);
    Stream stream(2, 480);
    VelomarAPO* effect = constructEffect();
    ASSERT_EQ(stream.lock(effect), S_OK);
    stream.process(effect, toneFrames(2, 480));
    ASSERT_TRUE(allZero(stream.process(effect, toneFrames(2, 480, 480))));

    // Memory again, and the listener saves the very profile the effect already read.
    clearFaults();
    profiles.writeProfile(audiogramProfile(lockAudiogram));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(effect->processingLock);
        return effect->everyChannelCanPlay();
    }));
    UINT32 frame = 960;
    bool sound = false;
    for (int period = 0; period < 4 && !sound; ++period, frame += 480)
        sound = !allZero(stream.process(effect, toneFrames(2, 480, frame)));
    EXPECT_TRUE(sound);
    EXPECT_EQ(levelsOf(effect, 0), lockLeft);
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
    EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(noThreadLeftBehind());
}

TEST_F(FaultTest, AFailedWaitForTheWatcherStillLeavesNoWatcherBehindTheUnlock) {
    if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
    profiles.writeProfile(ageProfile(40));
    Stream stream(2, 480);
    VelomarAPO* effect = constructEffect();
    ASSERT_EQ(stream.lock(effect), S_OK);
    ASSERT_NE(effect->profileWatch.watcherThread(), nullptr);
    failCallOf(FaultPoint::waitForSingleObject, 1);
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
    EXPECT_EQ(effect->profileWatch.watcherThread(), nullptr);
    EXPECT_EQ(effect->profileWatch.stopEvent(), nullptr);
    EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(noThreadLeftBehind());
}

TEST_F(FaultTest, TheLastReleaseWhileLockedStopsTheWatcherAndLeavesNoThread) {
    if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
    profiles.writeProfile(ageProfile(40));
    for (int round = 0; round < 3; ++round) {
        Stream stream(2, 480);
        VelomarAPO* effect = constructEffect();
        ASSERT_EQ(stream.lock(effect), S_OK);
        stream.process(effect, toneFrames(2, 480));
        profiles.writeProfile(ageProfile(41 + round));
        EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
    }
    EXPECT_TRUE(noThreadLeftBehind());
}

}  // namespace
