#pragma once
// What every fault test needs: a private profile folder, every fault point disarmed before and
// after, the queue-memory gate wired to its fault point, and the threads of the process counted.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "platform/posix/fault_injection.h"
#include "processing/queue_memory.h"
#include "tests/effect/effect_test_support.h"

// Threads of this process as the kernel lists them.
inline int processThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

inline bool allZero(const std::vector<float>& samples) {
    for (float s : samples)
        if (s != 0.0f) return false;
    return true;
}

inline bool allWithinFullScale(const std::vector<float>& samples) {
    for (float s : samples)
        if (!(std::fabs(s) <= 1.0f)) return false;
    return true;
}

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clearFaults();
        queueMemoryGate.store(
            [](std::size_t) noexcept { return !callFails(FaultPoint::queueMemory); });
        threadsBefore = processThreadCount();
    }
    void TearDown() override {
        clearFaults();
        queueMemoryGate.store(nullptr);
    }

    // The threads of the process are back to what they were before the test made an effect.
    bool noThreadLeftBehind() {
        return eventually([&] { return processThreadCount() <= threadsBefore; },
                          std::chrono::seconds(10));
    }

    ProfileFolder profiles;
    int threadsBefore = 0;
};
