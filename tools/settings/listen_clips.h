#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/settings/pcm_wav.h"
#include "tools/settings/settings_api.h"

// Before and after of one clip, as 16-bit WAV files every browser plays, of equal length, and
// the louder of the two again at the quieter one's level, so that they can be compared at one
// loudness: a louder sound seems better whatever else changed.
struct ListenClips {
    std::string before;
    std::string after;
    std::string matched;      // the louder one scaled to the quieter one's RMS
    std::string matchedSide;  // "before", "after", or "" when they are as loud already
    double beforeRmsDb = 0;   // RMS of every sample, in dB of full scale; -inf for silence
    double afterRmsDb = 0;
    std::int64_t heldSamples = 0;  // samples of after the limiter held at full scale
    std::int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    std::string renderLine;  // what velomar render said it did

    // The clip the page asked for: before or after, level-matched or as rendered.
    const std::string& clip(bool isAfter, bool levelMatched) const;
};

// The RMS of samples in dB of full scale (a full-scale square wave is 0 dB); -inf for silence.
double rmsDb(const std::vector<float>& samples);
// Samples held at full scale (a magnitude of 1.0: the limiter's bound).
std::int64_t samplesAtFullScale(const std::vector<float>& samples);
// Two levels closer than this are taken as equal and not matched.
inline constexpr double matchedWithinDb = 0.05;

// The largest clip Listen takes: about five minutes of stereo at 48 kHz.
inline constexpr std::int64_t listenMaxSamples = 30'000'000;
inline constexpr std::size_t listenMaxUploadBytes = 200u << 20;
// The longest a Listen render may take: far longer than five minutes of sound needs.
inline constexpr std::chrono::seconds listenRenderTimeLimit{120};

// Renders audio (the bytes of a sound file: any libsndfile reads on Linux, WAV in velomar.exe)
// through the effect's processing set up from profile, with the engine's 10 ms calls, by the
// rendering core velomar render uses: aligned with the input and of its length. Returns the input
// and the output as playable WAV files. Throws ApiError 400/413 for audio that cannot be used, 500
// when the render fails.
ListenClips renderListenClips(const std::string& audio, const ListenerProfile& profile);

// The platform's reading and writing of Listen's sound: the clip in the bytes of a sound file
// (ApiError 400 for what is no sound it reads, 413 beyond listenMaxSamples), and a clip as a
// 16-bit WAV file every browser plays.
PcmClip readListenAudio(const std::string& audio);
std::string playableWav(const PcmClip& clip);
