// Arbitrary bytes as the listener profile, loaded at lock time and again as a reload does, then
// processed. The set-up is the one the profile asks for when it is usable (hearing levels as the
// reader gives them) and no hearing loss otherwise; a reload of the same file changes nothing;
// silence stays silence whatever the profile, and every processed sample is finite within
// [-1, +1].
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "fuzz/effect_session.h"
#include "fuzz/fuzz_folder.h"
#include "profile/profile_reader.h"

namespace {

constexpr UINT32 channels = 6;  // five processors and one pass-through channel
constexpr UINT32 periodFrames = 480;

// The effect takes no hearing level above this: it would lift the noise floor to full scale.
constexpr double highestUsableLevel = 200.0;

bool allUsable(const HearingLevels& levels) {
    for (double level : levels)
        if (!std::isfinite(level) || level > highestUsableLevel) return false;
    return true;
}

// The hearing levels of processors 0 and 1 that the profile at path asks for, or nothing when
// it cannot be used.
std::optional<std::array<HearingLevels, 2>> requestedLevels(const std::string& path) {
    try {
        if (isAudiogramProfile(path)) {
            const AudiogramLines lines = readAudiogram(path);
            std::array<HearingLevels, 2> levels{};
            for (int k = 0; k < 5; ++k) {
                levels[0][2 + k] = static_cast<double>(lines.line2[k]);
                levels[1][2 + k] = static_cast<double>(lines.line2[6 + k]);
            }
            if (!allUsable(levels[0]) || !allUsable(levels[1])) return std::nullopt;
            return levels;
        }
        const AgeLines lines = readAgeProfile(path);
        ChannelProcessor processor;
        processor.configureForAge(designSampleRate, static_cast<double>(lines.age));
        return std::array<HearingLevels, 2>{processor.hearingLevels, processor.hearingLevels};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool sameLevels(const HearingLevels& a, const HearingLevels& b) {
    return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

void checkSetUp(VelomarAPO* effect, const std::array<HearingLevels, 2>& levels) {
    std::lock_guard<std::mutex> guard(effect->processingLock);
    if (!sameLevels(effect->channelProcessors[0].hearingLevels, levels[0]) ||
        !sameLevels(effect->channelProcessors[1].hearingLevels, levels[1]))
        fuzzFailure("the processors are not set up from the profile");
}

// periods periods of a signal of the given amplitude, every output sample checked; with
// amplitude 0 on processors that start afresh the output must be silence.
void run(EffectSession& session, int periods, float amplitude, std::uint32_t& frame,
         bool fresh = false) {
    for (int p = 0; p < periods; ++p) {
        float* input = session.inputBuffer();
        for (UINT32 j = 0; j < periodFrames; ++j, ++frame) {
            for (UINT32 c = 0; c < channels; ++c) {
                // A tone per channel with a square burst every few periods, full scale at most.
                const double t = frame / 48000.0;
                const double tone = std::sin(2.0 * 3.141592653589793 * (250.0 + 400.0 * c) * t);
                const double burst =
                    (frame / 4800) % 4 == 3 ? ((frame / 24) % 2 ? 1.0 : -1.0) : tone;
                input[std::size_t{j} * channels + c] = static_cast<float>(amplitude * burst);
            }
        }
        session.process(periodFrames, BUFFER_VALID);
        const float* output = session.outputBuffer();
        checkProcessedPeriod(output, channels, periodFrames);
        if (fresh) {
            for (std::size_t i = 0; i < std::size_t{periodFrames} * channels; ++i)
                if (output[i] != 0.0f) fuzzFailure("silence in gave sound out");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const FuzzFolder folder("load");
    folder.writeProfile(std::string_view(reinterpret_cast<const char*>(bytes), size));
    const std::optional<std::array<HearingLevels, 2>> requested = requestedLevels(folder.profile());
    const std::array<HearingLevels, 2> withoutLoss{};

    EffectSession session(channels, periodFrames, false);
    session.lock();
    checkSetUp(session.effect(), requested.value_or(withoutLoss));

    std::uint32_t frame = 0;
    run(session, 2, 0.0f, frame, true);
    run(session, 6, 1.0f, frame);

    // A reload of the same file, as the watcher runs it, gives the same set-up and answer.
    bool reloaded = false;
    {
        std::lock_guard<std::mutex> guard(session.effect()->processingLock);
        reloaded = session.effect()->loadProfile();
    }
    if (reloaded != requested.has_value()) fuzzFailure("a reload judged the profile otherwise");
    checkSetUp(session.effect(), requested.value_or(withoutLoss));
    // A reload that fails keeps the running processors with what they hold.
    run(session, 2, 0.0f, frame, reloaded);
    run(session, 3, 0.25f, frame);
    return 0;
}
