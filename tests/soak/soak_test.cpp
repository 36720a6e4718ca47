// Several effects locked at once, each processed every period on an engine thread of its own and
// now and then unlocked and locked again or released while locked, while a writer rewrites the
// profile in every way real writers do, and deletes, moves and replaces its folder. Afterwards
// every effect is set up from the last complete profile, no sample ever left full scale, and
// nothing is left running. Every APOProcess call is timed: in the plain build, a call that took
// more than 5 ms without a reload holding the processing lock when it began fails the run (the
// worst call is reported in every build). A watchdog ends the run when a thread stops making
// progress (a deadlock). Run under the thread sanitizer for races and the address sanitizer for
// leaks and memory faults.
//   VELOMAR_SOAK_SECONDS   length of the run (default 30)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/fault_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELOMAR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELOMAR_SANITIZED 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The longest an engine period's call may take, as the engine needs it back well within its
// 10 ms period. The sanitizers' own bookkeeping makes calls slower by far, so only the plain
// build holds the effect to it.
constexpr auto longestCall = std::chrono::milliseconds(5);
#ifdef VELOMAR_SANITIZED
constexpr bool callsAreBounded = false;
#else
constexpr bool callsAreBounded = true;
#endif

int soakSeconds() {
    const char* text = std::getenv("VELOMAR_SOAK_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 30;
}

// A thread's progress, seen by the watchdog.
struct Heartbeat {
    std::atomic<std::int64_t> beats{0};
    void beat() { beats.fetch_add(1, std::memory_order_relaxed); }
};

// Ends the process when a watched thread makes no progress for too long: a deadlock cannot be
// recovered from, only reported.
class Watchdog {
  public:
    Watchdog(std::vector<std::pair<std::string, Heartbeat*>> watched, std::chrono::seconds stall)
        : watched(std::move(watched)), stall(stall), thread([this] { watch(); }) {}
    ~Watchdog() {
        stop.store(true);
        thread.join();
    }

  private:
    void watch() {
        std::vector<std::int64_t> last(watched.size(), -1);
        std::vector<Clock::time_point> since(watched.size(), Clock::now());
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (std::size_t i = 0; i < watched.size(); ++i) {
                const std::int64_t now = watched[i].second->beats.load();
                if (now != last[i]) {
                    last[i] = now;
                    since[i] = Clock::now();
                } else if (Clock::now() - since[i] > stall) {
                    std::fprintf(stderr, "soak: %s made no progress for %lld s: deadlock\n",
                                 watched[i].first.c_str(), static_cast<long long>(stall.count()));
                    std::abort();
                }
            }
        }
    }

    std::vector<std::pair<std::string, Heartbeat*>> watched;
    std::chrono::seconds stall;
    std::atomic<bool> stop{false};
    std::thread thread;
};

const std::vector<std::string> rotation = {
    audiogramProfile("10 20 30 40 50 60 15 25 35 45 55 65"),
    ageProfile(72),
    audiogramProfile("90 90 90 90 90 0 120 -10 120 -10 120 0"),
    audiogramProfile("1 2 dB"),  // malformed: the running set-up stays
    ageProfile(35),
    "AUDIOGRAM\n",  // malformed
};
const std::string finalProfile = audiogramProfile("35 40 45 50 55 0 25 30 35 40 45 0");
const HearingLevels finalLeft{0, 0, 35, 40, 45, 50, 55, 0, 0};
const HearingLevels finalRight{0, 0, 25, 30, 35, 40, 45, 0, 0};

// The profile's writer, in turn: an atomic replacement, a rewrite in place in pieces, a delete
// and re-create, a subfolder made and removed beside the profile, and the folder itself deleted
// and made again, moved aside and replaced, or replaced by a link to another folder.
void writeOnce(const ProfileFolder& profiles, const std::string& text, int style,
               std::mt19937& random) {
    namespace fs = std::filesystem;
    const fs::path folder = profiles.path();
    const fs::path profile = folder / "configuration.txt";
    const fs::path aside = folder.parent_path() / "Velomar Workspace.old";
    const fs::path target = folder.parent_path() / ("Velomar Workspace." + std::to_string(style));
    std::error_code ignored;
    switch (style % 7) {
        case 4:
            fs::remove_all(folder, ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
            profiles.writeProfile(text);
            return;
        case 5:
            fs::remove_all(aside, ignored);
            fs::rename(folder, aside, ignored);
            profiles.writeProfile(text);
            return;
        case 6:
            // The folder a link points to is kept until the link goes.
            for (const fs::directory_entry& entry : fs::directory_iterator(folder.parent_path()))
                if (entry.path() != folder && entry.path().filename().string().rfind(
                                                  "Velomar Workspace.", 0) == 0 &&
                    !fs::equivalent(entry.path(), folder, ignored))
                    fs::remove_all(entry.path(), ignored);
            fs::create_directories(target, ignored);
            std::ofstream(target / "configuration.txt", std::ios::binary) << text;
            fs::remove_all(folder, ignored);
            fs::create_directory_symlink(target, folder, ignored);
            return;
        default:
            break;
    }
    switch (style % 7) {
        case 0:
            profiles.writeProfile(text);
            break;
        case 1: {
            std::ofstream file(profile, std::ios::binary | std::ios::trunc);
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t piece = 1 + random() % 7;
                file.write(text.data() + at,
                           static_cast<std::streamsize>(std::min(piece, text.size() - at)));
                file.flush();
                at += piece;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
            }
            break;
        }
        case 2:
            fs::remove(profile, ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
            std::ofstream(profile, std::ios::binary) << text;
            break;
        default: {
            const fs::path sub = folder / ("sub" + std::to_string(random() % 3));
            fs::create_directories(sub / "deeper", ignored);
            std::ofstream(sub / "deeper" / "note.txt") << text;
            fs::remove_all(sub, ignored);
            profiles.overwriteProfile(text);
            break;
        }
    }
}

// One effect slot of the engine: an effect locked on a stream of its own.
struct EngineSlot {
    std::unique_ptr<Stream> stream;
    VelomarAPO* effect = nullptr;

    void create(UINT32 channels) {
        stream = std::make_unique<Stream>(channels, 480);
        effect = constructEffect();
        if (stream->lock(effect) != S_OK) ADD_FAILURE() << "a lock failed";
    }
    void release() {
        if (effect == nullptr) return;
        effect->NonDelegatingRelease();
        effect = nullptr;
    }
};

TEST(Soak, EffectsUnderLoadStayWithinFullScaleAndEndOnTheLastCompleteProfile) {
    ProfileFolder profiles;
    if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
    const int seconds = soakSeconds();
    constexpr int effectCount = 4;
    profiles.writeProfile(rotation[0]);

    std::array<EngineSlot, effectCount> slots;
    std::array<Heartbeat, effectCount> engineBeats;
    Heartbeat writerBeat;
    std::atomic<bool> writerDone{false};
    std::atomic<bool> lifecycleOver{false};
    std::array<std::atomic<bool>, effectCount> settled{};
    std::atomic<bool> stop{false};
    std::atomic<bool> outOfRange{false};
    std::atomic<std::int64_t> periods{0};
    std::atomic<std::int64_t> relocks{0};
    std::atomic<std::int64_t> releasesWhileLocked{0};
    std::atomic<std::int64_t> writes{0};
    // Each written by its engine thread only, read once they have ended.
    std::array<Clock::duration, effectCount> worstCall{};
    std::array<Clock::duration, effectCount> worstCallBehindAReload{};

    std::vector<std::pair<std::string, Heartbeat*>> watched;
    for (int e = 0; e < effectCount; ++e)
        watched.emplace_back("engine thread " + std::to_string(e), &engineBeats[e]);
    watched.emplace_back("profile writer", &writerBeat);
    Watchdog watchdog(watched, std::chrono::seconds(30));
    // Counted with the watchdog (and a sanitizer's own thread, started with the first) running.
    const int threadsBefore = processThreadCount();

    std::vector<std::thread> engines;
    for (int e = 0; e < effectCount; ++e) {
        engines.emplace_back([&, e] {
            std::mt19937 random(1000 + e);
            // Stereo, mono, 5.1 and 7.1: five processors and pass-through channels both work.
            const UINT32 channels = std::array<UINT32, 4>{2, 1, 6, 8}[e];
            EngineSlot& slot = slots[e];
            slot.create(channels);
            for (UINT32 frame = 0; !stop.load(); frame += 480) {
                const std::vector<float> tone = toneFrames(channels, 480, frame);
                std::copy(tone.begin(), tone.end(), slot.stream->input.begin());
                // A call that meets a reload holding the lock waits for that reload, which reads
                // the profile: that is the reload's time, not the call's. It is told by the lock
                // being held as the call begins, or by a profile opened anywhere during it (the
                // stand-in counts every file it opens for reading).
                bool reloadHeldTheLock = !slot.effect->processingLock.try_lock();
                if (!reloadHeldTheLock) slot.effect->processingLock.unlock();
                const std::int64_t opensBefore = callsOf(FaultPoint::fileReadWaits);
                const Clock::time_point began = Clock::now();
                slot.stream->processPeriod(rtOf(slot.effect), 480, BUFFER_VALID);
                const Clock::duration took = Clock::now() - began;
                if (callsOf(FaultPoint::fileReadWaits) != opensBefore) reloadHeldTheLock = true;
                if (!reloadHeldTheLock && took > worstCall[e]) worstCall[e] = took;
                if (reloadHeldTheLock && took > worstCallBehindAReload[e])
                    worstCallBehindAReload[e] = took;
                const float* out = slot.stream->outputBuffer();
                if (!allWithinFullScale(std::vector<float>(out, out + tone.size())))
                    outOfRange.store(true);
                periods.fetch_add(1);
                engineBeats[e].beat();
                if (lifecycleOver.load()) {
                    settled[e].store(true);
                } else {
                    const unsigned dice = random() % 400;
                    if (dice == 0) {
                        slot.release();  // the last release while locked
                        slot.create(channels);
                        releasesWhileLocked.fetch_add(1);
                    } else if (dice < 4) {
                        if (configurationOf(slot.effect)->UnlockForProcess() != S_OK)
                            ADD_FAILURE() << "an unlock failed";
                        if (slot.stream->lock(slot.effect) != S_OK)
                            ADD_FAILURE() << "a relock failed";
                        relocks.fetch_add(1);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 4));
            }
        });
    }

    std::thread writer([&] {
        std::mt19937 random(7);
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        for (int i = 0; Clock::now() < end; ++i) {
            writeOnce(profiles, rotation[random() % rotation.size()], i, random);
            writes.fetch_add(1);
            writerBeat.beat();
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
        }
        // Every engine settles down with its effect locked before the last write, so that the
        // last word is the writer's.
        lifecycleOver.store(true);
        for (const std::atomic<bool>& done : settled)
            while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        profiles.writeProfile(finalProfile);
        writerDone.store(true);
        while (!stop.load()) {
            writerBeat.beat();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    while (!writerDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const HearingLevels withoutLoss{};
    for (int e = 0; e < effectCount; ++e) {
        VelomarAPO* effect = slots[e].effect;
        EXPECT_TRUE(eventually(
            [&] {
                return levelsOf(effect, 0) == finalLeft && levelsOf(effect, 1) == finalRight &&
                       levelsOf(effect, 2) == withoutLoss && levelsOf(effect, 4) == withoutLoss;
            },
            std::chrono::seconds(20)))
            << "effect " << e << " is not set up from the last profile written";
    }

    stop.store(true);
    for (std::thread& engine : engines) engine.join();
    writer.join();
    for (EngineSlot& slot : slots) {
        EXPECT_EQ(configurationOf(slot.effect)->UnlockForProcess(), S_OK);
        slot.release();
    }
    EXPECT_FALSE(outOfRange.load());
    const auto microseconds = [](Clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    const Clock::duration worst = *std::max_element(worstCall.begin(), worstCall.end());
    const Clock::duration worstBehind =
        *std::max_element(worstCallBehindAReload.begin(), worstCallBehindAReload.end());
    std::fprintf(stderr,
                 "soak: the slowest APOProcess call took %lld us (%lld us behind a reload's "
                 "lock)\n",
                 microseconds(worst), microseconds(worstBehind));
    if (callsAreBounded) {
        EXPECT_LE(worst, longestCall) << "an APOProcess call took " << microseconds(worst)
                                      << " us without a reload holding the lock";
    }
    EXPECT_TRUE(
        eventually([&] { return processThreadCount() <= threadsBefore; }, std::chrono::seconds(10)))
        << "threads were left running";
    std::fprintf(stderr,
                 "soak: %d s, %d effects, %lld periods, %lld profile writes, %lld unlock and lock "
                 "cycles, %lld releases while locked\n",
                 seconds, effectCount, static_cast<long long>(periods.load()),
                 static_cast<long long>(writes.load()), static_cast<long long>(relocks.load()),
                 static_cast<long long>(releasesWhileLocked.load()));
}

}  // namespace
