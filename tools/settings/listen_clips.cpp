/*
 * Turns an uploaded sound file into the clips and figures of a before and after comparison.
 * renderListenClips refuses unusable uploads, decodes the rest, feeds the samples period by period
 * through a RenderCore and gathers its output. Both sides are then encoded and measured, and only
 * after that is the louder one scaled in place for the matched copy, so that order must stay.
 * ListenClips::clip later picks among the stored files.
 */
#include "tools/settings/listen_clips.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "profile/profile_limits.h"
#include "tools/audio/render_core.h"

namespace {

constexpr double periodSeconds = 0.01;

std::string channelsText(int channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// Below one second two significant digits are kept, so 0.042 does not shrink to "0.0"; 12.34 gives
// "12.3".
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, seconds < 1 ? "%.2g" : "%.1f", seconds);
    return text;
}

}  // namespace

double rmsDb(const std::vector<float>& samples) {
    double sum = 0;
    for (const float v : samples) sum += static_cast<double>(v) * v;
    // Catches both the division by zero of an empty clip and the logarithm of zero of a silent
    // one.
    if (samples.empty() || sum == 0) return -std::numeric_limits<double>::infinity();
    // Ten times the logarithm of the mean square equals twenty times that of the RMS: samples all
    // at 0.5 give 0.25, about -6 dB.
    return 10 * std::log10(sum / static_cast<double>(samples.size()));
}

std::int64_t samplesAtFullScale(const std::vector<float>& samples) {
    return std::count_if(samples.begin(), samples.end(),
                         [](float v) { return std::fabs(v) >= 1.0f; });
}

const std::string& ListenClips::clip(bool isAfter, bool levelMatched) const {
    // Only the louder side has a scaled copy. The other side already has the target level, so a
    // matched request for it gets the plain clip, as does either side when matchedSide is empty.
    // The reference returned lives only as long as this object.
    if (levelMatched && matchedSide == (isAfter ? "after" : "before")) return matched;
    return isAfter ? after : before;
}

ListenClips renderListenClips(const std::string& audio, const ListenerProfile& profile) {
    if (audio.empty()) throw ApiError(400, "the clip is empty");
    if (audio.size() > listenMaxUploadBytes)
        throw ApiError(413, "the clip is larger than 200 MB; pick a shorter one");
    // Checked before decoding, while the announced and the held length can both still be told to
    // the user.
    if (const std::optional<WavShortfall> cut = wavCutShort(audio))
        throw ApiError(
            400, "this WAV file is cut short: its header announces " +
                     secondsText(static_cast<double>(cut->announcedFrames) / cut->sampleRate) +
                     " s of sound, the file holds only " +
                     secondsText(static_cast<double>(cut->heldFrames) / cut->sampleRate) +
                     " s (it was not copied or downloaded whole); choose the "
                     "complete file");
    PcmClip input = readListenAudio(audio);

    const auto channels = static_cast<std::uint32_t>(input.channels);
    // 44100 Hz gives 441 frames and 11025 Hz gives 110. The lower bound of 1 keeps a tiny sample
    // rate from making a period of zero frames.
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
            // The clock is read between calls, so a call under way finishes before the limit takes
            // effect.
            if (std::chrono::steady_clock::now() > deadline)
                throw ApiError(503,
                               "preparing the clip took longer than two minutes; pick a shorter "
                               "clip or try again when the computer is less busy");
            // The last piece may be short: 1000 frames at a period of 480 go in as 480, 480 and
            // 40. After the input's end, calls with 0 frames draw out what the processing still
            // holds, until call returns false.
            const std::int64_t taken =
                core.inputEnded() ? 0 : std::min<std::int64_t>(period, frames - core.framesRead());
            // framesRead counts frames while the samples are interleaved, hence the factor of
            // channels.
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
    clips.beforeRmsDb = rmsDb(input.samples);
    clips.afterRmsDb = rmsDb(output.samples);
    // Counted before any matching, because a gain below 1 would bring held samples under 1.0 and
    // hide them.
    clips.heldSamples = samplesAtFullScale(output.samples);
    // One silent side makes this infinite and two make it NaN; the isfinite test then leaves
    // matched and matchedSide empty.
    const double louder = clips.afterRmsDb - clips.beforeRmsDb;
    // The louder one down, never the quieter one up: nothing goes past full scale.
    if (std::isfinite(louder) && std::fabs(louder) >= matchedWithinDb) {
        clips.matchedSide = louder > 0 ? "after" : "before";
        PcmClip& scaled = louder > 0 ? output : input;
        // A side 6 dB louder is multiplied by 10^(-6/20), about 0.5. The absolute value keeps the
        // gain below 1 whichever side is louder.
        const double gain = std::pow(10.0, -std::fabs(louder) / 20);
        for (float& v : scaled.samples) v = static_cast<float>(v * gain);
        clips.matched = playableWav(scaled);
    }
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
