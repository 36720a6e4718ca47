#pragma once
// The cases both benchmark programs time: one channel-second of 48 kHz audio through the plain
// signal path, the product's ChannelProcessor, and the filters with their sum alone.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "processing/block_kernels.h"
#include "processing/channel_processor.h"
#include "profile/profile_loader.h"
#include "tests/support/plain_signal_path.h"
#include "tests/support/signals.h"

namespace bench {

inline constexpr int32_t samplesPerSecond = 48000;
inline constexpr int32_t period = 480;  // 10 ms, the engine's usual period
inline constexpr double periodSeconds = 0.010;

struct SetUp {
    std::string name;
    HearingLevels levels;
    double age;  // an age set-up when above 0
};

// Channel 0 of the example audiogram as the effect loads it, when it can be loaded. Otherwise
// channel 0 of a sloping loss.
inline HearingLevels audiogramLevels(const std::string& examplePath, std::string& source) {
    auto processors = std::make_unique<ChannelProcessors>();
    ProfileLoad load;
    if (loadProfileInto(*processors, examplePath, &load) && load.audiogram) {
        source = examplePath;
        return (*processors)[0].hearingLevels;
    }
    source = "a sloping loss (no example audiogram found)";
    return HearingLevels{0, 0, 20, 30, 40, 50, 60, 0, 0};
}

inline std::vector<SetUp> setUps(const HearingLevels& audiogram) {
    return {{"zeros", HearingLevels{}, 0.0}, {"audiogram", audiogram, 0.0}, {"age60", {}, 60.0}};
}

template <class Processor>
void configure(Processor& p, const SetUp& s) {
    if (s.age > 0.0) {
        p.configureForAge(48000.0, s.age);
    } else {
        p.configure(48000.0, s.levels);
    }
}

// About -21 dBFS: ordinary programme material for every band's compressor.
inline std::vector<double> programme() {
    return signals::noise(samplesPerSecond, 0.25, 21);
}

// One channel-second in the engine's periods of 480 samples.
template <class Processor>
void runSecond(Processor& p, const double* signal, double* out) {
    for (int32_t done = 0; done < samplesPerSecond; done += period)
        p.processSamples(signal + done, out + done, period);
}

// The nine band filters and their sum, nothing else: the product's own filter bank (with gains of
// 1, which leave the filters' outputs as they are) and its own sum in band order, so that this
// floor moves only when the filters do.
struct FiltersOnly {
    std::array<BandFilter, bandCount> filters{};

    void configure() {
        for (int band = 0; band < bandCount; ++band)
            filters[band].design(48000.0, 62.5 * static_cast<double>(1 << band));
    }
    void runSecond(const double* signal, double* out) {
        const BlockKernels& kernels = blockKernels();
        // Parts of 128 samples, as the product runs its blocks.
        constexpr int32_t part = 128;
        alignas(64) double y[bandCount][part];  // as the product aligns its band rows
        const double unitGains[bandCount] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
        for (int32_t done = 0; done < samplesPerSecond; done += part) {
            const int32_t n = std::min(part, samplesPerSecond - done);
            kernels.filterBank(filters.data(), unitGains, signal + done, &y[0][0], part, n);
            const double* const unscaled[bandCount] = {};
            kernels.sumBands(unscaled, &y[0][0], part, out + done, n, false);
        }
    }
};

}  // namespace bench
