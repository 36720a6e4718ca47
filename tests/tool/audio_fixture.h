#pragma once
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <vector>

struct Audio {
    int channels = 0;
    int rate = 0;
    int format = 0;
    std::vector<float> samples;   // interleaved
    std::vector<int> channelMap;  // as the file states it; empty when it states none
    std::int64_t frames() const {
        return channels == 0 ? 0 : static_cast<std::int64_t>(samples.size()) / channels;
    }
};

// A different mix of tones and noise per channel, loud enough to reach the compressors; with a
// channelMap, the speaker positions as well (in formats that carry them).
void writeFixture(const std::filesystem::path& path, int channels, int rate, std::int64_t frames,
                  int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                  const std::vector<int>& channelMap = {});

// A 16-bit WAV of channels at 48 kHz whose data runs to dataBytes, nearly all of it a hole in the
// file: an input far longer than anything a test renders, made in no time.
void writeSparseWav(const std::filesystem::path& path, int channels, std::uint32_t dataBytes);

// The whole file, or channels 0 when libsndfile cannot read it.
Audio readAudio(const std::filesystem::path& path);
