#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "processing/channel_processor.h"
#include "processing/frame_mover.h"
#include "profile/profile_setup.h"
#include "tools/velomar/ui/listen_clips.h"
#include "tools/velomar/ui/pcm_wav.h"

// velomar.exe has no audio file library and no render verb, and the effect module reads only the
// installed profile, so Listen runs the profile on screen through the effect's own processing
// here: the processors set up by the effect's profile loader, moved by the frame mover the effect
// runs in every APOProcess call, with calls of the engine's 10 ms. The framing silence the
// processors deliver at first is found as velomar render finds it, by a mono set of the same
// processing fed noise with calls of the same sizes, and left out, so that before and after line
// up frame for frame.

namespace {

constexpr double periodSeconds = 0.01;

// Noise that never holds an exact zero, as the probe of the framing needs.
void fillNoise(std::vector<float>& samples, std::uint32_t& state) {
    for (float& v : samples) {
        state = state * 1664525u + 1013904223u;
        v = 0.05f + 0.4f * static_cast<float>(state >> 8) / 16777216.0f;
        if (state & 1) v = -v;
    }
}

}  // namespace

ListenClips renderListenClips(const std::string& audio, const ListenerProfile& choice) {
    if (audio.empty()) throw ApiError(400, "the clip is empty");
    if (audio.size() > listenMaxUploadBytes)
        throw ApiError(413, "the clip is larger than 200 MB; pick a shorter one");
    const PcmClip input = readWav(audio, listenMaxSamples);

    auto processors = std::make_unique<ChannelProcessors>();
    auto probeProcessors = std::make_unique<ChannelProcessors>();
    setUpFromProfile(*processors, choice, designSampleRate);
    setUpFromProfile(*probeProcessors, choice, designSampleRate);

    const auto channels = static_cast<std::uint32_t>(input.channels);
    const auto period = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(input.sampleRate * periodSeconds)));
    FrameMover mover;
    mover.prepare(channels, period);
    FrameMover probe;
    probe.prepare(1, period);

    const std::int64_t frames = input.frames();
    PcmClip output{input.channels, input.sampleRate, {}};
    output.samples.reserve(input.samples.size());
    std::vector<float> in(static_cast<std::size_t>(period) * channels);
    std::vector<float> out(in.size());
    std::vector<float> noise(period);
    std::vector<float> probeOut(period);
    std::uint32_t noiseState = 1;
    std::int64_t read = 0;
    std::int64_t written = 0;
    std::int64_t delay = 0;
    // A processing that delivers nothing for a second after the input's end never will.
    const std::int64_t flushLimit = frames + input.sampleRate;
    while (written < frames) {
        if (read > flushLimit)
            throw ApiError(500, "the processing delivered nothing after the clip's end");
        const std::int64_t taken =
            std::min<std::int64_t>(period, std::max<std::int64_t>(0, frames - read));
        std::copy_n(input.samples.begin() + read * channels, taken * channels, in.begin());
        std::fill(in.begin() + taken * channels, in.end(), 0.0f);
        read += period;
        mover.process(*processors, channels, in.data(), out.data(), period);
        fillNoise(noise, noiseState);
        probe.process(*probeProcessors, 1, noise.data(), probeOut.data(), period);
        for (std::uint32_t j = 0; j < period && written < frames; ++j) {
            if (probeOut[j] == 0.0f) {
                ++delay;
                continue;
            }
            output.samples.insert(output.samples.end(), out.begin() + j * channels,
                                  out.begin() + (j + 1) * channels);
            ++written;
        }
    }
    mover.release();
    probe.release();

    ListenClips clips;
    clips.frames = frames;
    clips.sampleRate = input.sampleRate;
    clips.channels = input.channels;
    clips.before = pcm16Wav(input);
    clips.after = pcm16Wav(output);
    clips.renderLine =
        "rendered in velomar.exe through the effect's processing: " + std::to_string(frames) +
        " frames at " + std::to_string(input.sampleRate) + " Hz, period " + std::to_string(period) +
        " frames, delay " + std::to_string(delay) + " frames";
    return clips;
}
