#pragma once
#include <cstdint>
#include <string>

#include "tools/velomar/ui/settings_api.h"

// Before and after of one clip, as 16-bit WAV files every browser plays, of equal length.
struct ListenClips {
    std::string before;
    std::string after;
    std::int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
    std::string renderLine;  // what velomar render said it did
};

// The largest clip Listen takes: about five minutes of stereo at 48 kHz.
inline constexpr std::int64_t listenMaxSamples = 30'000'000;
inline constexpr std::size_t listenMaxUploadBytes = 200u << 20;

// Renders audio (the bytes of any file libsndfile reads; in velomar.exe a WAV file, see
// listen_in_process.cpp) through the effect module with profile, exactly as velomar render does,
// and returns the input and the output. The bytes and every file made on the way live in a folder
// only this account can open, removed before this returns. Throws ApiError 400/413 for audio that
// cannot be used, 500 when the render fails.
ListenClips renderListenClips(const std::string& audio, const ListenerProfile& profile);
