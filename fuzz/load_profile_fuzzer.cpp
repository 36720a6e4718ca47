// Arbitrary bytes as the listener profile, loaded at lock time and again as a reload does, then
// processed. The set-up of all five processors is the one the profile asks for when it is usable
// (hearing levels as an independent model of the reader gives them, ages through the plain
// signal path's age model) and no hearing loss otherwise; a reload of the same file changes nothing;
// silence stays silence whatever the profile, and every processed sample is finite within
// [-1, +1].
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "fuzz/effect_session.h"
#include "fuzz/fuzz_folder.h"
#include "fuzz/profile_model.h"
#include "platform/posix/fault_injection.h"
#include "tests/support/plain_signal_path.h"

namespace {

constexpr UINT32 channels = 6;  // five processors and one pass-through channel
constexpr UINT32 periodFrames = 480;

// An age's levels by the plain signal path's own age model.
profile_model::Levels ageLevels(double age) {
    plain::ChannelProcessor processor;
    processor.configureForAge(designSampleRate, age);
    return processor.hearingLevels;
}

bool sameLevels(const HearingLevels& a, const HearingLevels& b) {
    return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

void checkSetUp(VelomarAPO* effect, const std::array<profile_model::Levels, 5>& levels) {
    std::lock_guard<std::mutex> guard(effect->processingLock);
    for (std::size_t p = 0; p < levels.size(); ++p)
        if (!sameLevels(effect->channelProcessors[p].hearingLevels, levels[p]))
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
    // Nothing here needs live reload: without a folder watch and a stop event the lock starts
    // no watcher thread, which would cost far more than the input's own work.
    static const bool noWatcher = [] {
        failCallOf(FaultPoint::findFirstChangeNotification, 1, true);
        failCallOf(FaultPoint::createEvent, 1, true);
        return true;
    }();
    static_cast<void>(noWatcher);
    const std::string_view profile(reinterpret_cast<const char*>(bytes), size);
    folder.writeProfile(profile);
    const std::optional<std::array<profile_model::Levels, 5>> requested =
        profile_model::expectedLevels(profile, ageLevels);
    const std::array<profile_model::Levels, 5> withoutLoss = {
        ageLevels(18.0), ageLevels(18.0), ageLevels(18.0), ageLevels(18.0), ageLevels(18.0)};

    EffectSession session(channels, periodFrames, false);
    session.lock();
    checkSetUp(session.effect(), requested.value_or(withoutLoss));

    // The signal is always the same, so what processing shows depends on the set-up alone: a
    // set-up processed once (most inputs are refused and give the one without loss) is not
    // processed again, and the input's time goes to reading and loading.
    static std::set<std::array<profile_model::Levels, 5>> processedSetUps;
    const bool process = processedSetUps.count(requested.value_or(withoutLoss)) == 0;
    std::uint32_t frame = 0;
    if (process) {
        run(session, 2, 0.0f, frame, true);
        run(session, 6, 1.0f, frame);
    }

    // A reload of the same file, as the watcher runs it, gives the same set-up and answer.
    bool reloaded = false;
    {
        std::lock_guard<std::mutex> guard(session.effect()->processingLock);
        reloaded = session.effect()->loadProfile();
    }
    if (reloaded != requested.has_value()) fuzzFailure("a reload judged the profile otherwise");
    checkSetUp(session.effect(), requested.value_or(withoutLoss));
    if (process) {
        // A reload that fails keeps the running processors with what they hold.
        run(session, 2, 0.0f, frame, reloaded);
        run(session, 3, 0.25f, frame);
        if (processedSetUps.size() >= 4096) processedSetUps.clear();
        processedSetUps.insert(requested.value_or(withoutLoss));
    }
    return 0;
}
