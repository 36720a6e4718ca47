// Profiles no writer should leave, and the effect's answer: a file of 100 MB without a line end,
// a folder, a device and a pipe in the profile's place, a file whose reads wait for data, lines past the reader's bound and
// hearing levels beyond any audiogram. The lock and every reload give up on them after reading
// a bounded amount, the effect keeps the set-up it has (no hearing loss at lock) and keeps
// processing within full scale.
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELOMAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELOMAR_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VELOMAR_ADDRESS_SANITIZER
#include <malloc.h>
#endif

#include <atomic>
#include <future>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "profile/profile_reader.h"
#include "tests/faults/fault_test_support.h"

namespace {

constexpr std::uint64_t hundredMegabytes = std::uint64_t{100} << 20;
// Far more than the three lines a profile read looks at, far less than the hostile files.
constexpr std::uint64_t boundedRead = std::uint64_t{4} << 20;

// Bytes this process has read from files and pipes so far.
std::uint64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// Bytes of the heap in use; none under the address sanitizer, whose heap is its own.
std::uint64_t heapInUse() {
#ifdef VELOMAR_ADDRESS_SANITIZER
    return 0;
#else
    return mallinfo2().uordblks;
#endif
}

void writeWithoutLineEnd(const std::filesystem::path& path, std::uint64_t bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string chunk(std::size_t{1} << 20, '7');
    for (std::uint64_t written = 0; written < bytes; written += chunk.size()) file << chunk;
}

struct HostileProfile {
    const char* name;
    std::function<void(const std::filesystem::path& profile)> make;
};

const HostileProfile hostileProfiles[] = {
    {"a file of 100 MB without a line end",
     [](const std::filesystem::path& p) { writeWithoutLineEnd(p, hundredMegabytes); }},
    {"an audiogram whose line 2 never ends",
     [](const std::filesystem::path& p) {
         std::ofstream(p, std::ios::binary) << "AUDIOGRAM\n";
         std::ofstream file(p, std::ios::binary | std::ios::app);
         const std::string chunk(std::size_t{1} << 20, ' ');
         for (int i = 0; i < 100; ++i) file << chunk;
     }},
    {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    {"a link to /dev/zero",
     [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
    {"a pipe without a writer", [](const std::filesystem::path& p) { mkfifo(p.c_str(), 0600); }},
    {"hearing levels far beyond any audiogram",
     [](const std::filesystem::path& p) {
         std::ofstream(p, std::ios::binary)
             << audiogramProfile("20000 20000 20000 20000 20000 0 20000 20000 20000 20000 20000 0");
     }},
};

class HostileProfiles : public FaultTest {
  protected:
    void SetUp() override {
        FaultTest::SetUp();
        if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
        std::filesystem::create_directories(profiles.path());
    }
    std::filesystem::path profile() const { return profiles.path() / "configuration.txt"; }
    void removeProfile() const {
        std::error_code ignored;
        std::filesystem::remove_all(profile(), ignored);
    }
};

TEST_F(HostileProfiles, TheLockReadsABoundedAmountAndSetsUpNoHearingLoss) {
    for (const HostileProfile& hostile : hostileProfiles) {
        SCOPED_TRACE(hostile.name);
        removeProfile();
        hostile.make(profile());
        const std::uint64_t heapBefore = heapInUse();
        const std::uint64_t readBefore = bytesReadSoFar();

        Stream stream(2, 480);
        VelomarAPO* effect = constructEffect();
        ASSERT_EQ(stream.lock(effect), S_OK);
        EXPECT_LT(bytesReadSoFar() - readBefore, boundedRead);
        for (int p = 0; p < 5; ++p)
            EXPECT_TRUE(sameSetUp(processorSnapshot(effect, p), configuredForAge(18))) << p;

        // Silence stays silence and a tone comes through, within full scale.
        EXPECT_TRUE(allZero(stream.process(effect, std::vector<float>(960, 0.0f))));
        EXPECT_TRUE(allZero(stream.process(effect, std::vector<float>(960, 0.0f))));
        const std::vector<float> tone = stream.process(effect, toneFrames(2, 480));
        EXPECT_FALSE(allZero(stream.process(effect, toneFrames(2, 480, 480))));
        EXPECT_TRUE(allWithinFullScale(tone));

        EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
        EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
        // The effect's own memory is gone again; what is left is below what one line could hold.
        EXPECT_LT(heapInUse(), heapBefore + (std::uint64_t{1} << 20));
    }
    EXPECT_TRUE(noThreadLeftBehind());
}

TEST_F(HostileProfiles, AReloadGivesUpOnThemWhileTheStreamRunsAndTheNextProfileTakesEffect) {
    profiles.writeProfile(ageProfile(60));
    Stream stream(2, 480);
    VelomarAPO* effect = constructEffect();
    ASSERT_EQ(stream.lock(effect), S_OK);
    const HearingLevels age60 = configuredForAge(60).hearingLevels;

    std::atomic<bool> stop{false};
    std::atomic<bool> outOfRange{false};
    std::atomic<int> periods{0};
    std::thread engine([&] {
        for (UINT32 frame = 0; !stop.load(); frame += 480) {
            if (!allWithinFullScale(stream.process(effect, toneFrames(2, 480, frame))))
                outOfRange.store(true);
            periods.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    int age = 30;
    for (const HostileProfile& hostile : hostileProfiles) {
        SCOPED_TRACE(hostile.name);
        // Made beside the profile and moved into its place, as a writer that replaces it does.
        const std::filesystem::path beside = profiles.path() / "incoming";
        std::error_code ignored;
        std::filesystem::remove_all(beside, ignored);
        hostile.make(beside);
        const std::uint64_t readBefore = bytesReadSoFar();
        removeProfile();
        std::filesystem::rename(beside, profile());
        // The stream runs on for a while with the hostile file in place, long enough for the
        // watcher to meet it; then a usable profile replaces it.
        const int periodsBefore = periods.load();
        EXPECT_TRUE(eventually([&] { return periods.load() > periodsBefore + 25; }));
        removeProfile();
        profiles.writeProfile(ageProfile(age));
        EXPECT_TRUE(
            eventually([&] { return levelsOf(effect, 0) == configuredForAge(age).hearingLevels; }));
        EXPECT_LT(bytesReadSoFar() - readBefore, boundedRead * 4);
        ++age;
    }
    stop.store(true);
    engine.join();
    EXPECT_FALSE(outOfRange.load());
    EXPECT_NE(levelsOf(effect, 0), age60);
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
    EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(noThreadLeftBehind());
}

TEST_F(HostileProfiles, LinesUpTo64KiBAreReadAndLongerOnesAreRefused) {
    constexpr std::size_t bound = std::size_t{64} << 10;
    const std::string numbers = "10 20 30 40 50 60 15 25 35 45 55 65";
    const auto padded = [](const std::string& text, std::size_t length) {
        return text + std::string(length - text.size(), ' ');
    };
    const struct {
        std::size_t length;
        bool accepted;
    } cases[] = {{bound, true}, {bound + 1, false}};
    const std::string path = profile().string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        for (int line = 1; line <= 3; ++line) {
            SCOPED_TRACE(line);
            std::string audiogram[3] = {"AUDIOGRAM", numbers, numbers};
            std::string age[3] = {"AGE", "42", "0"};
            audiogram[line - 1] = padded(audiogram[line - 1], c.length);
            age[line - 1] = padded(age[line - 1], c.length);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << audiogram[0] << "\n"
                                                                    << audiogram[1] << "\n"
                                                                    << audiogram[2] << "\n";
            if (line > 1) {
                EXPECT_TRUE(isAudiogramProfile(path));
            }
            if (c.accepted) {
                EXPECT_EQ(readAudiogram(path).line2[0], 10.0f);
            } else {
                EXPECT_THROW(readAudiogram(path), std::invalid_argument);
            }
            std::ofstream(path, std::ios::binary | std::ios::trunc) << age[0] << "\n"
                                                                    << age[1] << "\n"
                                                                    << age[2] << "\n";
            if (c.accepted) {
                EXPECT_EQ(readAgeProfile(path).age, 42);
            } else {
                EXPECT_THROW(readAgeProfile(path), std::invalid_argument);
            }
        }
    }
}

TEST_F(HostileProfiles, HearingLevelsAbove200DbHlAreRefusedAndTheRunningSetUpKept) {
    const struct {
        const char* level;
        bool accepted;
    } cases[] = {{"120", true}, {"200", true}, {"200.1", false}, {"1000", false}, {"1e30", false}};
    profiles.writeProfile(ageProfile(60));
    Stream stream(2, 480);
    VelomarAPO* effect = constructEffect();
    ASSERT_EQ(stream.lock(effect), S_OK);
    ASSERT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);  // reloads by hand only
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        profiles.writeProfile(ageProfile(60));
        {
            std::lock_guard<std::mutex> guard(effect->processingLock);
            ASSERT_TRUE(effect->loadProfile());
        }
        const std::string level = c.level;
        profiles.writeProfile(audiogramProfile(level + " 20 30 40 50 0 15 25 35 45 55 0"));
        std::lock_guard<std::mutex> guard(effect->processingLock);
        EXPECT_EQ(effect->loadProfile(), c.accepted);
        EXPECT_EQ(effect->channelProcessors[0].hearingLevels[2] == std::stod(level), c.accepted);
    }
    EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
}

// A regular file whose reads wait for data that does not come (a kernel log linked in the
// profile's place, a file of a stalled share): each engine call returns at once, the set-up is
// the one a profile that cannot be read gives.
TEST_F(HostileProfiles, AProfileWhoseReadsWaitHoldsUpNeitherLockNorReloadNorUnlock) {
    constexpr auto bound = std::chrono::milliseconds(100);
    // A call that stalls is let go once the test has seen it take too long.
    const auto within = [&](const char* what, const std::function<void()>& call) {
        std::packaged_task<void()> task(call);
        std::future<void> done = task.get_future();
        std::thread caller(std::move(task));
        const bool inTime = done.wait_for(bound) == std::future_status::ready;
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            releaseWaitingReads();
        caller.join();
        EXPECT_TRUE(inTime) << what << " waited on the file";
    };
    profiles.writeProfile(ageProfile(60));
    failCallOf(FaultPoint::fileReadWaits, 1, true);
    Stream stream(2, 480);
    VelomarAPO* effect = constructEffect();
    HRESULT locked = E_FAIL;
    within("the lock", [&] { locked = stream.lock(effect); });
    ASSERT_EQ(locked, S_OK);
    EXPECT_GE(failedCallsOf(FaultPoint::fileReadWaits), 2);
    for (int p = 0; p < 5; ++p)
        EXPECT_TRUE(sameSetUp(processorSnapshot(effect, p), configuredForAge(18))) << p;

    // The watcher's reload meets the same file while the engine keeps calling.
    const std::int64_t readsBefore = failedCallsOf(FaultPoint::fileReadWaits);
    profiles.writeProfile(ageProfile(40));
    UINT32 frame = 0;
    while (failedCallsOf(FaultPoint::fileReadWaits) < readsBefore + 2) {
        within("a period", [&] { stream.process(effect, toneFrames(2, 480, frame)); });
        frame += 480;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (HasFailure()) break;
    }
    within("the reload", [&] { std::lock_guard<std::mutex> guard(effect->processingLock); });
    EXPECT_EQ(levelsOf(effect, 0), configuredForAge(18).hearingLevels);
    within("the unlock", [&] { EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK); });
    releaseWaitingReads();
    EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(noThreadLeftBehind());
}

}  // namespace
