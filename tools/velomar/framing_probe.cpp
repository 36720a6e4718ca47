/*
 * Starts a mono effect of its own and feeds it a fixed noise buffer; an output sample that is not
 * exactly 0 marks its frame as processed. The constructor fills the noise and starts the host,
 * process then follows the stream's calls one for one, and stop ends the run.
 */
#include "tools/velomar/framing_probe.h"

#include <cstdint>

#include "effect/reg_properties.h"
#include "host/hresult_text.h"
#include "tools/velomar/tool_failure.h"

namespace {

constexpr float noiseAmplitude = 0.25f;

}  // namespace

FramingProbe::FramingProbe(ApoModule& module, const std::string& modulePath, FLOAT framesPerSecond,
                           UINT32 periodFrames)
    : noise(periodFrames), output(periodFrames), delivered(periodFrames) {
    std::uint32_t state = 0x9E3779B9u;
    for (float& sample : noise) {
        // Unsigned arithmetic wraps at 2^32, and the fixed seed gives the same noise every time.
        state = state * 1664525u + 1013904223u;
        const float uniform = static_cast<float>(state >> 8) / (1 << 24);  // 0 to 1
        // Maps 0.75 to 0.125, and 0.5 to exactly 0, the case replaced below.
        sample = noiseAmplitude * (2.0f * uniform - 1.0f);
        // Never 0 itself, so that a passed-through sample is never taken for silence either.
        if (sample == 0.0f) sample = noiseAmplitude / 2;
    }
    IUnknown* effect = nullptr;
    if (HRESULT hr = module.createEffect(CLSID_VelomarAPO, &effect); FAILED(hr))
        throw badInput(modulePath + ": cannot create the effect: " + describeHresult(hr));
    host = std::make_unique<EffectHost>(effect);
    if (HRESULT hr = host->start(HostStream{1, framesPerSecond, periodFrames}); FAILED(hr))
        throw badInput(modulePath + ": the effect refuses a mono stream to measure its delay: " +
                       host->failedStep() + " failed with " + describeHresult(hr));
}

// The result refers to a member that the next call overwrites; elements from frames on keep older
// values.
const std::vector<bool>& FramingProbe::process(UINT32 frames) {
    host->process(noise.data(), output.data(), frames);
    for (UINT32 j = 0; j < frames; ++j) delivered[j] = output[j] != 0.0f;
    return delivered;
}

void FramingProbe::stop() {
    if (HRESULT hr = host->stop(); FAILED(hr))
        throw badInput("UnlockForProcess failed with " + describeHresult(hr));
}
