// The built plugin as a host loads it: through its one exported descriptor, all ports connected.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
// Only ever grows, so a test compares two readings and never relies on an absolute count.
std::atomic<long> allocations{0};
}

// Every allocation of the process, the plugin's included, passes here.
void* operator new(std::size_t bytes) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken here for exhausted memory, so an empty
    // request asks for one byte.
    if (void* p = std::malloc(bytes ? bytes : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// Sized deletes must also end in free, since the memory came from malloc.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Ports 0 to 3 carry audio, 4 to 17 are controls.
constexpr uint32_t portCount = 18;
constexpr uint32_t latencyPort = 16;
constexpr uint32_t enabledPort = 17;

class LoadedPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a test.
        library = dlopen(VELOMAR_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr);
        ASSERT_NE(entry(1), nullptr);
        EXPECT_EQ(std::string(entry(1)->URI), "urn:velomar:lv2:aligned-pass-through");
        EXPECT_EQ(entry(2), nullptr);
        EXPECT_EQ(std::string(descriptor->URI), "urn:velomar:lv2:hearing-compensation");
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when library may still be null.
        if (library) dlclose(library);
    }

    // Control values set before this call are already in place when the plugin is activated. The
    // caller must pass the handle to cleanup.
    LV2_Handle start(double rate) {
        LV2_Handle handle = descriptor->instantiate(descriptor, rate, "", nullptr);
        EXPECT_NE(handle, nullptr);
        for (uint32_t p = 0; p < 4; ++p) descriptor->connect_port(handle, p, audio[p].data());
        for (uint32_t p = 4; p < portCount; ++p) descriptor->connect_port(handle, p, &controls[p]);
        descriptor->activate(handle);
        return handle;
    }

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    // Two inputs, then two outputs. The plugin holds pointers into these buffers, so they must not
    // be reallocated after start, and no run may exceed 1024 frames.
    std::vector<std::vector<float>> audio =
        std::vector<std::vector<float>>(4, std::vector<float>(1024));
    float controls[portCount] = {};
};

TEST_F(LoadedPlugin, ReportsItsDelayOnTheLatencyPortAndDeliversAfterIt) {
    controls[5] = 18.0f;
    controls[enabledPort] = 1.0f;
    // An impossible latency, so the 512 expected below must have been written by the plugin.
    controls[latencyPort] = -1.0f;
    LV2_Handle handle = start(48000.0);
    audio[0].assign(1024, 0.0f);
    audio[0][0] = 0.5f;  // an impulse on the left
    // Twice the latency, so the impulse from frame 0 emerges within this same call.
    descriptor->run(handle, 1024);
    EXPECT_EQ(controls[latencyPort], 512.0f);
    for (int t = 0; t < 512; ++t) ASSERT_EQ(audio[2][t], 0.0f) << t;
    double energy = 0;
    for (int t = 512; t < 1024; ++t) energy += audio[2][t] * audio[2][t];
    EXPECT_GT(energy, 0.0) << "the impulse comes out one block later";
    descriptor->cleanup(handle);
}

TEST_F(LoadedPlugin, RunNeverAllocatesNotEvenWhenTheControlsChange) {
    const long beforeStart = allocations.load();
    LV2_Handle handle = start(48000.0);
    // Without this check, the final comparison would also pass if the plugin's allocations
    // bypassed the counter.
    ASSERT_GT(allocations.load(), beforeStart) << "the count sees the plugin's own allocations";
    const long before = allocations.load();
    for (int call = 0; call < 200; ++call) {
        // Calls 0 to 49 give 0, calls 50 to 99 give 1, then it repeats.
        controls[4] = static_cast<float>(call / 50 % 2);  // form: age, then audiogram, ...
        controls[5] = static_cast<float>(18 + call);      // age
        for (uint32_t p = 6; p < 16; ++p) controls[p] = static_cast<float>(call % 120);
        controls[enabledPort] = static_cast<float>(call / 7 % 2);  // bypass switched on and off
        for (uint32_t p = 0; p < 2; ++p)
            for (float& s : audio[p]) s = std::sin(static_cast<float>(&s - audio[p].data()));
        // Alternates a short, odd block with the largest the buffers hold.
        descriptor->run(handle, call % 2 ? 1024 : 37);
    }
    EXPECT_EQ(allocations.load(), before);
    descriptor->cleanup(handle);
}

}  // namespace
