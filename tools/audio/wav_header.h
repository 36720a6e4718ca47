#pragma once
#include <cstdint>
#include <vector>

// The bytes that open a 32-bit float WAVE_FORMAT_EXTENSIBLE file of frames frames, written ahead
// of the samples so that a stream (a pipe) needs no seek back: RIFF while the whole file fits the
// 32-bit RIFF size, RF64 (EBU Tech 3306, sizes in a ds64 chunk) beyond. The layout is the same
// for both (a JUNK chunk holds the ds64 chunk's place in RIFF), so the samples always start at
// floatWavHeaderBytes. channelMask is the WAVEFORMATEXTENSIBLE dwChannelMask.
// An unknownFrames stream says so with the largest sizes, as streaming writers do.
inline constexpr std::size_t floatWavHeaderBytes = 116;
inline constexpr std::int64_t unknownFrames = -1;
std::vector<std::uint8_t> floatWavHeader(int channels, int sampleRate, std::uint32_t channelMask,
                                         std::int64_t frames);

// The WAVEFORMATEXTENSIBLE speaker bits of a libsndfile channel map (SF_CHANNEL_MAP_* per
// channel); 0 when a channel has no speaker position there.
std::uint32_t waveChannelMask(const std::vector<int>& channelMap);
