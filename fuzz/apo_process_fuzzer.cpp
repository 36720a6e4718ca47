// APOProcess on arbitrary periods: 1 to 8 channels, frame counts from 0 to the locked maximum,
// any 32-bit buffer flags, and samples that include NaN, infinities, denormals and huge values.
// Nothing may crash or trip a sanitizer, processed samples stay finite within [-1, +1], and the
// output record follows the flags: taken from the input for valid and silent periods, left
// alone otherwise, with a silent period's buffer untouched. Every valid period also goes through
// the plain signal path, set up from the same profile, and the samples must agree: within the
// plain path's tolerance on the processed channels while they are fed what that path takes
// (samples within full scale, calls of at most 2048 frames), exactly on the channels passed
// through.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "fuzz/effect_session.h"
#include "fuzz/fuzz_folder.h"
#include "platform/posix/fault_injection.h"
#include "tests/support/plain_signal_path.h"

namespace {

constexpr UINT32 largestMaxFrames = 8192;
constexpr int largestPeriodCount = 24;
// Samples an input may bring in all of its periods: enough for every queue state a period can
// leave, few enough that an input is done in a millisecond or two and the fuzzer gets through
// many of them.
constexpr std::size_t sampleBudget = std::size_t{1} << 16;

// A few fixed profiles, so that processing runs on more than one set-up.
const std::array<const char*, 4> profiles = {
    nullptr,
    "AGE\n75\n0\n",
    "AUDIOGRAM\n10 20 30 40 50 60 15 25 35 45 55 65\n0 0 0 0 0 0 0 0 0 0 0 0\n",
    "AUDIOGRAM\n120 -10 120 -10 120 0 120 -10 120 -10 120 0\n0 0 0 0 0 0 0 0 0 0 0 0\n",
};

// How far the product's doubles may lie from the plain path's (the reference suite's bound);
// the floats the engine gets add their own rounding.
constexpr double maxDifference = 1e-9;
// The plain path's queues are not guarded: longer calls it cannot take.
constexpr UINT32 longestPlainCall = 2048;

// The plain set-up of processor p for the profile at the same index.
void setUpPlain(plain::ChannelProcessor& processor, std::size_t p, std::size_t profile) {
    const plain::Levels audiogram[2][2] = {
        {{0, 0, 10, 20, 30, 40, 50, 0, 0}, {0, 0, 15, 25, 35, 45, 55, 0, 0}},
        {{0, 0, 120, -10, 120, -10, 120, 0, 0}, {0, 0, 120, -10, 120, -10, 120, 0, 0}},
    };
    if (profile == 1) {
        processor.configureForAge(plain::rate, 75.0);
    } else if (profile >= 2 && p < 2) {
        processor.configure(plain::rate, audiogram[profile - 2][p]);
    } else {
        processor.configureForAge(plain::rate, 18.0);  // no loss
    }
}

// A channel passed through, the plain way: the processors' framing, samples only held to full
// scale (non-finite ones as 0.0, as on entering a processor).
struct PlainPassThrough {
    std::vector<double> input;
    std::vector<double> output;
    std::size_t received = 0;
    bool delivering = false;

    void processSamples(const double* src, double* dst, std::size_t n) {
        // Until it first delivers, the delay at which calls of n never run dry.
        std::size_t steadyDelay = 0;
        while (steadyDelay < plain::block - std::gcd(n, std::size_t{plain::block}))
            steadyDelay += n;
        const bool waited = delivering || received >= steadyDelay;
        received += n;
        for (std::size_t k = 0; k < n; ++k) {
            const double x = src[k];
            input.push_back(!std::isfinite(x) ? 0.0 : x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : x);
        }
        while (input.size() >= static_cast<std::size_t>(plain::block)) {
            output.insert(output.end(), input.begin(), input.begin() + plain::block);
            input.erase(input.begin(), input.begin() + plain::block);
        }
        if (output.size() < n || !waited) return;
        delivering = true;
        std::copy(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(n), dst);
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(n));
    }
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
    // Nothing here needs live reload: without a folder watch and a stop event the lock starts
    // no watcher thread, which would cost far more than the input's own work.
    static const bool noWatcher = [] {
        failCallOf(FaultPoint::findFirstChangeNotification, 1, true);
        failCallOf(FaultPoint::createEvent, 1, true);
        return true;
    }();
    static_cast<void>(noWatcher);
    FuzzedDataProvider data(bytes, size);
    const UINT32 channels = data.ConsumeIntegralInRange<UINT32>(1, 8);
    const UINT32 maxFrames = data.ConsumeIntegralInRange<UINT32>(1, largestMaxFrames);
    const bool inPlace = data.ConsumeBool();
    const std::size_t profileIndex =
        data.ConsumeIntegralInRange<std::size_t>(0, profiles.size() - 1);
    const char* profile = profiles[profileIndex];
    if (profile == nullptr) {
        folder.removeProfile();
    } else {
        folder.writeProfile(profile);
    }

    EffectSession session(channels, maxFrames, inPlace);
    session.lock();
    // Set up when first needed: many inputs never bring a period the plain path can take.
    std::array<plain::ChannelProcessor, 5> plainProcessors;
    std::array<bool, 5> plainSetUp{};
    std::vector<PlainPassThrough> plainPassThrough(channels > 5 ? channels - 5 : 0);
    // Whether each processed channel has been fed only what the plain path takes.
    std::array<bool, 5> comparable{true, true, true, true, true};
    // Whether every call so far was one the plain path's queues can take: after a longer one its
    // channels no longer stand where the product's do.
    bool plainFits = true;
    std::vector<double> plainIn;
    std::vector<double> plainOut;
    std::size_t budget = sampleBudget;
    for (int period = 0; period < largestPeriodCount && data.remaining_bytes() > 0; ++period) {
        const std::uint8_t flagKind = data.ConsumeIntegral<std::uint8_t>();
        const UINT32 flags = flagKind < 160   ? BUFFER_VALID
                             : flagKind < 200 ? BUFFER_SILENT
                             : flagKind < 220 ? BUFFER_INVALID
                                              : data.ConsumeIntegral<UINT32>();
        const UINT32 frames = data.ConsumeIntegralInRange<UINT32>(0, maxFrames);
        if (std::size_t{frames} * channels > budget) break;
        budget -= std::size_t{frames} * channels;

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

        // What the plain path makes of the same period, before the call may overwrite the input.
        std::vector<std::vector<double>> expected;
        if (flags == BUFFER_VALID && frames > 0) {
            if (frames > longestPlainCall) plainFits = false;
        }
        if (flags == BUFFER_VALID && frames > 0 && plainFits) {
            expected.assign(channels, std::vector<double>(frames, 0.0));
            plainIn.resize(frames);
            for (UINT32 c = 0; c < channels; ++c) {
                for (UINT32 j = 0; j < frames; ++j)
                    plainIn[j] = static_cast<double>(input[std::size_t{j} * channels + c]);
                if (c >= 5) {
                    plainPassThrough[c - 5].processSamples(plainIn.data(), expected[c].data(),
                                                           frames);
                    continue;
                }
                // A processor takes a non-finite sample as 0.0; one beyond full scale the plain
                // path cannot be held to.
                for (double& x : plainIn) {
                    if (!std::isfinite(x)) x = 0.0;
                    if (std::fabs(x) > 1.0) comparable[c] = false;
                }
                if (comparable[c] && !plainSetUp[c]) {
                    setUpPlain(plainProcessors[c], c, profileIndex);
                    plainSetUp[c] = true;
                }
                if (comparable[c])
                    plainProcessors[c].processSamples(plainIn.data(), expected[c].data(),
                                                      static_cast<std::int32_t>(frames));
            }
        }

        session.process(frames, flags);

        const float* output = session.outputBuffer();
        if (flags == BUFFER_VALID) {
            if (record.u32ValidFrameCount != frames || record.u32BufferFlags != BUFFER_VALID)
                fuzzFailure("a valid period's output record");
            checkProcessedPeriod(output, channels, frames);
            for (UINT32 c = 0; c < channels && !expected.empty(); ++c) {
                if (c < 5 && !comparable[c]) continue;
                for (UINT32 j = 0; j < frames; ++j) {
                    const double y = output[std::size_t{j} * channels + c];
                    // Samples below the smallest normal float leave the effect as 0.
                    const float wanted = static_cast<float>(expected[c][j]);
                    const double want = std::fabs(wanted) < std::numeric_limits<float>::min()
                                            ? 0.0
                                            : expected[c][j];
                    const double allowed = c < 5 ? maxDifference + std::fabs(want) * 0x1p-23 : 0.0;
                    if (!(std::fabs(y - static_cast<double>(static_cast<float>(want))) <= allowed))
                        fuzzFailure(c < 5
                                        ? "a processed sample differs from the plain path's"
                                        : "a passed-through sample differs from the plain path's");
                }
            }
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
