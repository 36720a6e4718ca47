/*
 * These tests write a profile file, let the effect load it, and compare the set-up of its five
 * channel processors with the expected one. A profile gets there in two ways: through lock(),
 * which builds a stream and an effect and locks them together, or through reload(), which loads
 * again on the effect already held. At lock an unusable profile gives the no-loss set-up, while on
 * a reload it leaves the present set-up alone. The fixture holds one effect at a time, so a test
 * that locks again must release the previous one first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_test_support.h"
#include "tests/support/saved_text.h"

namespace {

const std::string audiogramLine = "10 20 30 40 50 60 15 25 35 45 55 65";
// The first six numbers of audiogramLine belong to the left ear. Their first five, 10 to 50, land
// at indices 2 to 6, the sixth (60) is dropped, and the remaining places stay 0.
const HearingLevels leftLevels{0, 0, 10, 20, 30, 40, 50, 0, 0};
const HearingLevels rightLevels{0, 0, 15, 25, 35, 45, 55, 0, 0};

class ProfileLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped the test, and one test releases its effects
        // itself; in both cases there is nothing to release.
        if (effect == nullptr) return;
        configurationOf(effect)->UnlockForProcess();
        effect->NonDelegatingRelease();
    }
    // Assigns the effect before the assertion, so TearDown still releases it when the lock fails.
    // The assertion leaves only this helper, not the calling test.
    void lock(UINT32 channels = 2, FLOAT framesPerSecond = 48000.0f) {
        stream = std::make_unique<Stream>(channels, 480, false, framesPerSecond);
        effect = constructEffect();
        ASSERT_EQ(stream->lock(effect), S_OK);
    }
    // A load of the effect's own, with the watcher stopped so that only this one runs.
    bool reload() {
        if (effect->profileWatch.watcherThread() != nullptr)
            configurationOf(effect)->UnlockForProcess();
        // loadProfile is called with processingLock held, and the guard keeps it until the result
        // is returned.
        std::lock_guard<std::mutex> guard(effect->processingLock);
        return effect->loadProfile();
    }
    void expectAudiogramSetUp() {
        EXPECT_TRUE(sameSetUp(processorSnapshot(effect, 0), configuredFor(leftLevels)));
        EXPECT_TRUE(sameSetUp(processorSnapshot(effect, 1), configuredFor(rightLevels)));
        // An audiogram covers two ears only, so processors 2 to 4 are expected to match the set-up
        // for age 18, the one also expected when no profile is usable.
        for (int p = 2; p < 5; ++p)
            EXPECT_TRUE(sameSetUp(processorSnapshot(effect, p), configuredForAge(18))) << p;
    }
    void expectAllSetUpForAge(double age) {
        for (int p = 0; p < 5; ++p)
            EXPECT_TRUE(sameSetUp(processorSnapshot(effect, p), configuredForAge(age))) << p;
    }

    ProfileFolder profiles;
    std::unique_ptr<Stream> stream;
    VelomarAPO* effect = nullptr;
};

TEST_F(ProfileLoading, AnAudiogramSetsUpTheLeftAndRightProcessorsAndLeavesTheRestWithoutLoss) {
    profiles.writeProfile(audiogramProfile(audiogramLine));
    lock();
    EXPECT_EQ(levelsOf(effect, 0), leftLevels);
    EXPECT_EQ(levelsOf(effect, 1), rightLevels);
    expectAudiogramSetUp();
}

// Notepad's "UTF-8 with BOM" and Windows PowerShell's Out-File (UTF-16) among them.
TEST_F(ProfileLoading, BothFormsReachTheProcessorsAlikeInEachEncodingWindowsToolsSave) {
    struct Encoding {
        const char* name;
        std::string (*save)(const std::string&);
    };
    // Line ends are converted before the mark or the UTF-16 form is applied, so CR and LF are
    // encoded like the rest of the text.
    const Encoding encodings[] = {
        {"plain, CR LF", [](const std::string& t) { return withCrLf(t); }},
        {"UTF-8 with mark", [](const std::string& t) { return withUtf8Mark(t); }},
        {"UTF-8 with mark, CR LF", [](const std::string& t) { return withUtf8Mark(withCrLf(t)); }},
        {"UTF-16 little-endian, CR LF",
         [](const std::string& t) { return asUtf16(withCrLf(t), false); }},
        {"UTF-16 big-endian", [](const std::string& t) { return asUtf16(t, true); }},
    };
    lock();
    for (const Encoding& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        profiles.writeProfile(encoding.save(audiogramProfile(audiogramLine)));
        ASSERT_TRUE(reload());
        EXPECT_EQ(levelsOf(effect, 0), leftLevels);
        EXPECT_EQ(levelsOf(effect, 1), rightLevels);
        expectAudiogramSetUp();

        // Switching to the age form also means the next encoding's audiogram has to replace a
        // different set-up; one left over from the previous pass cannot satisfy its checks.
        profiles.writeProfile(encoding.save(ageProfile(70)));
        ASSERT_TRUE(reload());
        expectAllSetUpForAge(70);
    }
}

TEST_F(ProfileLoading, TheUnusedAudiogramValuesChangeNothing) {
    // The sixth value of each ear may be out of range, nan or inf, and extra values or another
    // third line make no difference. The same nan in second place makes a profile unusable.
    const std::vector<std::string> variants = {
        audiogramProfile("10 20 30 40 50 99 15 25 35 45 55 -7"),
        audiogramProfile("10 20 30 40 50 nan 15 25 35 45 55 inf"),
        audiogramProfile(audiogramLine, "1 2 3 4 5 6 7 8 9 10 11 12"),
        audiogramProfile(audiogramLine + " 70 80"),
    };
    lock();
    for (const std::string& profile : variants) {
        SCOPED_TRACE(profile);
        profiles.writeProfile(profile);
        ASSERT_TRUE(reload());
        expectAudiogramSetUp();
    }
}

TEST_F(ProfileLoading, ALevelReachesTheProcessorAsTheWidenedSinglePrecisionValue) {
    profiles.writeProfile(audiogramProfile("12.3 20 30 40 50 60 15 25 35 45 55 65"));
    lock();
    // The text 12.3 is read as a float, whose nearest value widens to 12.300000190734863. Parsing
    // straight to double would give 12.3 and fail this exact comparison.
    EXPECT_EQ(levelsOf(effect, 0)[2], 12.300000190734863);
}

TEST_F(ProfileLoading, AnAgeSetsUpAllFiveProcessorsAlike) {
    profiles.writeProfile("AGE\n60\n3\n");
    lock();
    expectAllSetUpForAge(60);
    // The third line must be a number, since "x" there is refused, but its value does not alter
    // the set-up.
    profiles.writeProfile("AGE\n60\n-1000\n");
    ASSERT_TRUE(reload());
    expectAllSetUpForAge(60);
}

TEST_F(ProfileLoading, EveryStreamRateIsSetUpAt48000AndAllFiveProcessorsWhateverTheChannels) {
    profiles.writeProfile(ageProfile(75));
    lock(1, 44100.0f);
    EXPECT_EQ(effect->channelCount, 1u);
    expectAllSetUpForAge(75);
}

// Profiles the effect cannot use: nothing of them may reach a processor.
const std::vector<std::string> unusableProfiles = {
    audiogramProfile("10 20 dB 40 50 60 15 25 35 45 55 65"),
    audiogramProfile("10 20 30 40 50 60 15 25 35 45 55"),
    audiogramProfile("10 20 30 40 1e39 60 15 25 35 45 55 65"),
    audiogramProfile(audiogramLine, "0 0 0"),
    audiogramProfile("10 nan 30 40 50 60 15 25 35 45 55 65"),
    audiogramProfile("10 20 30 40 50 60 15 25 35 45 -inf 65"),
    audiogramProfile("10 20 30 40 50 60 infinity 25 35 45 55 65"),
    "AGE\nsixty\n0\n",
    "AGE\n2147483648\n0\n",
    "AGE\n60\nx\n",
    "",
};

TEST_F(ProfileLoading, WithoutAUsableProfileTheLockSetsUpNoHearingLossAndStillWatches) {
    // Among the cases, 1e39 exceeds the largest float (about 3.4e38), 2147483648 is one more than
    // a 32-bit int holds, and one audiogram has eleven values instead of twelve.
    for (const std::string& profile : unusableProfiles) {
        SCOPED_TRACE(profile);
        profiles.writeProfile(profile);
        lock();
        expectAllSetUpForAge(18);
        EXPECT_NE(effect->profileWatch.watcherThread(), nullptr);
        EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
        effect->NonDelegatingRelease();
        // Cleared so that TearDown does not release the last effect a second time.
        effect = nullptr;
    }
}

TEST_F(ProfileLoading, WithoutAProfileFileTheLockSetsUpNoHearingLoss) {
    lock();
    expectAllSetUpForAge(18);
    std::vector<float> output = stream->process(effect, toneFrames(2, 480));
    // Only this second period is judged; it continues the tone at frame 480, and its 960 samples
    // are 480 frames of two channels.
    output = stream->process(effect, toneFrames(2, 480, 480));
    EXPECT_NE(output, std::vector<float>(960, 0.0f));
}

TEST_F(ProfileLoading, AnUnusableProfileLeavesTheRunningSetUpAsItWas) {
    profiles.writeProfile(audiogramProfile(audiogramLine));
    lock();
    stream->process(effect, toneFrames(2, 480));
    stream->process(effect, toneFrames(2, 480, 480));
    // Unlocking first stops the watcher, so no load but the explicit ones below can change the
    // processors after the snapshots are taken.
    ASSERT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
    std::vector<ChannelProcessor> before;
    for (int p = 0; p < 5; ++p) before.push_back(processorSnapshot(effect, p));
    const std::vector<double> waiting(effect->channelProcessors[0].inputFifo.get(),
                                      effect->channelProcessors[0].inputFifo.get() + 448);

    for (const std::string& profile : unusableProfiles) {
        SCOPED_TRACE(profile);
        profiles.writeProfile(profile);
        EXPECT_FALSE(reload());
        // Compared with the earlier snapshots, not with age 18: a failed reload must not fall back
        // to no hearing loss as a lock does.
        for (int p = 0; p < 5; ++p)
            EXPECT_TRUE(sameSetUp(processorSnapshot(effect, p), before[p])) << p;
        // The input samples already queued must survive too, so a refused profile may not reset
        // the processor's buffers.
        EXPECT_EQ(std::vector<double>(effect->channelProcessors[0].inputFifo.get(),
                                      effect->channelProcessors[0].inputFifo.get() + 448),
                  waiting);
    }
}

}  // namespace
