/*
 * Drives a stream processor one period at a time and feeds a one-channel noise probe calls of the
 * same sizes. Wherever the probe's output is not exactly zero, the stream's frame at that index is
 * taken as processed and kept; the others are dropped as framing delay. The counts read and
 * written carry over from call to call and decide when the flush after the input's end is
 * complete. Callers repeat call until it returns false, and take the output after each call,
 * because the next one overwrites it.
 */
#include "tools/audio/render_core.h"

#include <algorithm>
#include <cstring>

#include "profile/profile_setup.h"

namespace {

constexpr float noiseAmplitude = 0.25f;

}  // namespace

InProcessEffect::InProcessEffect(const ListenerProfile& profile, std::uint32_t channels,
                                 std::uint32_t period)
    : processors(std::make_unique<ChannelProcessors>()), channels(channels) {
    mover.prepare(channels, period);
    setUpFromProfile(*processors, profile, designSampleRate);
}

InProcessEffect::~InProcessEffect() {
    mover.release();
}

void InProcessEffect::process(const float* in, float* out, std::uint32_t frames) {
    mover.process(*processors, channels, in, out, frames);
}

RenderCore::RenderCore(PeriodProcessor& stream, PeriodProcessor& probe, std::uint32_t channels,
                       std::uint32_t period, int rate, bool engineTiming)
    : stream(stream),
      probe(probe),
      channels(channels),
      period(period),
      engineTiming(engineTiming),
      // Far more than any framing of whole periods holds back.
      maxFlushFrames(std::max<std::int64_t>(rate, 8 * std::int64_t{period})),
      in(std::size_t{period} * channels),
      out(in.size()),
      aligned(in.size()),
      noise(period),
      probeOut(period),
      delivered(period) {
    std::uint32_t state = 0x9E3779B9u;
    for (float& sample : noise) {
        // Unsigned arithmetic wraps at 32 bits, so the noise is the same on every run. The shift
        // leaves 24 bits, which a float holds exactly.
        state = state * 1664525u + 1013904223u;
        const float uniform = static_cast<float>(state >> 8) / (1 << 24);  // 0 to 1
        sample = noiseAmplitude * (2.0f * uniform - 1.0f);
        // Never 0 itself, so that a passed-through sample is never taken for silence either.
        if (sample == 0.0f) sample = noiseAmplitude / 2;
    }
}

const std::vector<bool>& RenderCore::probeCall(std::uint32_t frames) {
    probe.process(noise.data(), probeOut.data(), frames);
    for (std::uint32_t j = 0; j < frames; ++j) delivered[j] = probeOut[j] != 0.0f;
    return delivered;
}

bool RenderCore::call(const float* input, std::int64_t frames) {
    keptFrames = 0;
    read += frames;
    // An input that is an exact multiple of the period ends only with the call of 0 frames.
    ended = ended || frames < period;
    const std::size_t samples = static_cast<std::size_t>(frames) * channels;
    if (frames > 0) std::memcpy(in.data(), input, samples * sizeof(float));
    if (engineTiming) {
        if (frames == 0) return false;
    } else {
        // Aligned: whole periods, the input's end followed by silence until every frame read
        // has come out processed.
        if (ended && written >= read) return false;
        std::fill(in.begin() + static_cast<std::ptrdiff_t>(samples), in.end(), 0.0f);
        // Only padding counts: with a period of 480, a last call of 100 frames adds 380 and each
        // empty call after it 480.
        if (ended) flushed += period - frames;
        if (flushed > maxFlushFrames) throw RenderStalled(flushed);
        frames = period;
    }
    const auto callFrames = static_cast<std::uint32_t>(frames);
    stream.process(in.data(), out.data(), callFrames);
    const std::vector<bool>& processed = probeCall(callFrames);
    if (callFrames == period)
        delay += std::count(processed.begin(), processed.begin() + callFrames, false);

    if (engineTiming) {
        kept = out.data();
        keptFrames = frames;
    } else {
        // The bound on read trims the tail to the input's length. With a period of 480, a delay of
        // 480 and 1000 frames of input, the calls keep 0, 480, 480 and then 40 frames.
        for (std::uint32_t j = 0; j < callFrames && written + keptFrames < read; ++j) {
            if (!processed[j]) continue;
            std::copy_n(out.begin() + std::size_t{j} * channels, channels,
                        aligned.begin() + keptFrames * channels);
            ++keptFrames;
        }
        kept = aligned.data();
    }
    written += keptFrames;
    return true;
}
