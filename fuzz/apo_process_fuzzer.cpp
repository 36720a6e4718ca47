// APOProcess on arbitrary periods: 1 to 8 channels, frame counts from 0 to the locked maximum,
// any 32-bit buffer flags, and samples that include NaN, infinities, denormals and huge values.
// Nothing may crash or trip a sanitizer, processed samples stay finite within [-1, +1], and the
// output record follows the flags: taken from the input for valid and silent periods, left
// alone otherwise, with a silent period's buffer untouched.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/effect_session.h"
#include "fuzz/fuzz_folder.h"

namespace {

constexpr UINT32 largestMaxFrames = 8192;
constexpr int largestPeriodCount = 24;

// A few fixed profiles, so that processing runs on more than one set-up.
const std::array<const char*, 4> profiles = {
    nullptr,
    "AGE\n75\n0\n",
    "AUDIOGRAM\n10 20 30 40 50 60 15 25 35 45 55 65\n0 0 0 0 0 0 0 0 0 0 0 0\n",
    "AUDIOGRAM\n120 -10 120 -10 120 0 120 -10 120 -10 120 0\n0 0 0 0 0 0 0 0 0 0 0 0\n",
};

float specialSample(std::uint8_t kind, FuzzedDataProvider& data) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    switch (kind % 12) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return inf;
        case 2:
            return -inf;
        case 3:
            return std::numeric_limits<float>::denorm_min();
        case 4:
            return -std::numeric_limits<float>::denorm_min() * 1000.0f;
        case 5:
            return std::numeric_limits<float>::max();
        case 6:
            return -std::numeric_limits<float>::max();
        case 7:
            return 1.0f;
        case 8:
            return -1.0f;
        case 9:
            return 0.0f;
        case 10:
            return data.ConsumeFloatingPointInRange(-1.0f, 1.0f);
        default:
            return data.ConsumeFloatingPoint<float>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const FuzzFolder folder("process");
    FuzzedDataProvider data(bytes, size);
    const UINT32 channels = data.ConsumeIntegralInRange<UINT32>(1, 8);
    const UINT32 maxFrames = data.ConsumeIntegralInRange<UINT32>(1, largestMaxFrames);
    const bool inPlace = data.ConsumeBool();
    const char* profile =
        profiles[data.ConsumeIntegralInRange<std::size_t>(0, profiles.size() - 1)];
    if (profile == nullptr) {
        folder.removeProfile();
    } else {
        folder.writeProfile(profile);
    }

    EffectSession session(channels, maxFrames, inPlace);
    session.lock();
    for (int period = 0; period < largestPeriodCount && data.remaining_bytes() > 0; ++period) {
        const std::uint8_t flagKind = data.ConsumeIntegral<std::uint8_t>();
        const UINT32 flags = flagKind < 160   ? BUFFER_VALID
                             : flagKind < 200 ? BUFFER_SILENT
                             : flagKind < 220 ? BUFFER_INVALID
                                              : data.ConsumeIntegral<UINT32>();
        const UINT32 frames = data.ConsumeIntegralInRange<UINT32>(0, maxFrames);

        // Samples from the input while it lasts, then a repeating pattern of what it gave, so
        // that long periods are full of the values the fuzzer chose.
        float* input = session.inputBuffer();
        const std::size_t samples = std::size_t{frames} * channels;
        std::size_t given = 0;
        for (; given < samples && data.remaining_bytes() > 0; ++given)
            input[given] = specialSample(data.ConsumeIntegral<std::uint8_t>(), data);
        for (std::size_t i = given; i < samples; ++i)
            input[i] = given == 0 ? 0.5f : input[i % given];

        // A marker in the output buffer and record shows what the call wrote.
        constexpr float untouched = 7.0f;
        std::vector<float> before;
        if (!inPlace) std::fill_n(session.outputBuffer(), samples, untouched);
        if (inPlace) before.assign(input, input + samples);
        APO_CONNECTION_PROPERTY& record = session.outputRecord();
        record.u32ValidFrameCount = 0xDEADBEEFu;
        record.u32BufferFlags = static_cast<APO_BUFFER_FLAGS>(BUFFER_INVALID);

        session.process(frames, flags);

        const float* output = session.outputBuffer();
        if (flags == BUFFER_VALID) {
            if (record.u32ValidFrameCount != frames || record.u32BufferFlags != BUFFER_VALID)
                fuzzFailure("a valid period's output record");
            checkProcessedPeriod(output, channels, frames);
        } else if (flags == BUFFER_SILENT) {
            if (record.u32ValidFrameCount != frames || record.u32BufferFlags != BUFFER_SILENT)
                fuzzFailure("a silent period's output record");
            for (std::size_t i = 0; i < samples; ++i) {
                const bool same = inPlace ? std::memcmp(&output[i], &before[i], sizeof(float)) == 0
                                          : output[i] == untouched;
                if (!same) fuzzFailure("a silent period wrote the output buffer");
            }
        } else {
            if (record.u32ValidFrameCount != 0xDEADBEEFu ||
                record.u32BufferFlags != static_cast<APO_BUFFER_FLAGS>(BUFFER_INVALID))
                fuzzFailure("an ignored period changed the output record");
        }
    }
    return 0;
}
