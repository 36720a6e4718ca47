#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A sound as interleaved float samples, full scale at 1.0.
struct PcmClip {
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples;  // frames * channels

    std::int64_t frames() const {
        return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0;
    }
};

// The most channels a clip may have here (the effect processes five, the rest pass through).
inline constexpr int pcmMaxChannels = 32;

// Reads a RIFF WAVE file held in bytes: PCM of 8, 16, 24 or 32 bits or IEEE float of 32 or 64
// bits, plain or WAVE_FORMAT_EXTENSIBLE. Throws ApiError 400 naming what is wrong (not WAVE, a
// format it does not read, chunks that overrun the file) and 413 for more than maxSamples samples.
PcmClip readWav(const std::string& bytes, std::int64_t maxSamples);

// A RIFF WAVE file whose data chunk announces more frames than the file holds (one cut short in
// copying or downloading), at its rate. A length a writer left unknown (0, 0xFFFFFFFF or near
// 2^31, as streaming writers leave it) announces nothing; so does a file no WAV reader takes.
struct WavShortfall {
    std::int64_t announcedFrames = 0;
    std::int64_t heldFrames = 0;
    int sampleRate = 0;
};
std::optional<WavShortfall> wavCutShort(const std::string& bytes);

// A 16-bit PCM WAVE file of clip: samples times 32768 rounded to the nearest step and clipped at
// full scale, so that a 16-bit clip read by readWav comes back byte for byte.
std::string pcm16Wav(const PcmClip& clip);
