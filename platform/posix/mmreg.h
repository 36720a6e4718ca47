/*
 * Fixes the byte layout of two wave format records, the longer of which begins with the shorter.
 */
#pragma once
// Wave format records, packed as on Windows.
#include "platform/posix/types.h"

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
// 2+2+4+4+2+2+2 bytes; without the packing, DWORD alignment would round the size up to 20.
static_assert(sizeof(WAVEFORMATEX) == 18);
// 18 for Format, 2 for the union, 4 for the mask and 16 for the GUID.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
