#include "tools/settings/listen_clips.h"

#include <chrono>
#include <cmath>

#include "profile/profile_limits.h"
#include "tools/audio/render_core.h"

namespace {

constexpr double periodSeconds = 0.01;

std::string channelsText(int channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

}  // namespace

ListenClips renderListenClips(const std::string& audio, const ListenerProfile& profile) {
    if (audio.empty()) throw ApiError(400, "the clip is empty");
    if (audio.size() > listenMaxUploadBytes)
        throw ApiError(413, "the clip is larger than 200 MB; pick a shorter one");
    const PcmClip input = readListenAudio(audio);

    const auto channels = static_cast<std::uint32_t>(input.channels);
    const auto period = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(std::lround(input.sampleRate * periodSeconds)));
    InProcessEffect stream(profile, channels, period);
    InProcessEffect probe(profile, 1, period);
    RenderCore core(stream, probe, channels, period, input.sampleRate, false);

    const std::int64_t frames = input.frames();
    PcmClip output{input.channels, input.sampleRate, {}};
    output.samples.reserve(input.samples.size());
    const auto deadline = std::chrono::steady_clock::now() + listenRenderTimeLimit;
    try {
        for (;;) {
            if (std::chrono::steady_clock::now() > deadline)
                throw ApiError(503,
                               "preparing the clip took longer than two minutes; pick a shorter "
                               "clip or try again when the computer is less busy");
            const std::int64_t taken =
                core.inputEnded() ? 0 : std::min<std::int64_t>(period, frames - core.framesRead());
            if (!core.call(input.samples.data() + core.framesRead() * channels, taken)) break;
            output.samples.insert(output.samples.end(), core.output(),
                                  core.output() + core.outputFrames() * channels);
        }
    } catch (const RenderStalled&) {
        throw ApiError(500, "the processing delivered nothing after the clip's end");
    }

    ListenClips clips;
    clips.frames = frames;
    clips.sampleRate = input.sampleRate;
    clips.channels = input.channels;
    clips.before = playableWav(input);
    clips.after = playableWav(output);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(frames) / input.sampleRate);
    clips.renderLine =
        std::string("rendered through the effect's processing: ") + seconds + " s, " +
        channelsText(input.channels) + " at " + std::to_string(input.sampleRate) + " Hz, period " +
        std::to_string(period) + " frames, profile " +
        (profile.isAudiogram() ? std::string("audiogram") : "age " + std::to_string(profile.age)) +
        ", delay " + std::to_string(core.delayFrames()) + " frames";
    return clips;
}
