/*
 * Builds the opening bytes of a float WAV in memory, field by field, and separately turns a
 * channel map into the speaker mask such a header carries. The sizes are worked out first, because
 * whether they fit in 32 bits decides between RIFF and RF64, and the size fields follow from that
 * decision or from an unknown length. The chunks keep the same order and sizes in each case, so
 * the header's length does not change.
 */
#include "tools/audio/wav_header.h"

#include <sndfile.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint64_t largestRiffSize = 0xFFFFFFFFu;
constexpr std::uint16_t waveFormatExtensible = 0xFFFE;
constexpr std::uint16_t bitsPerSample = 32;
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, {00000003-0000-0010-8000-00aa00389b71}, in file order.
constexpr std::array<std::uint8_t, 16> ieeeFloatSubtype = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

class LittleEndian {
  public:
    // The array holds four characters and the terminating null, which is left out.
    void tag(const char (&fourCc)[5]) { bytes.insert(bytes.end(), fourCc, fourCc + 4); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void raw(const std::uint8_t* data, std::size_t n) { bytes.insert(bytes.end(), data, data + n); }
    std::vector<std::uint8_t> bytes;

  private:
    // Shifting takes the lowest byte first whatever the host's byte order: 0x1234 as two bytes
    // becomes 34 12.
    void put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
};

std::uint32_t clamp32(std::uint64_t v) {
    return v > largestRiffSize ? static_cast<std::uint32_t>(largestRiffSize)
                               : static_cast<std::uint32_t>(v);
}

}  // namespace

std::vector<std::uint8_t> floatWavHeader(int channels, int sampleRate, std::uint32_t channelMask,
                                         std::int64_t frames) {
    const auto blockAlign = static_cast<std::uint16_t>(channels * (bitsPerSample / 8));
    const bool known = frames >= 0;
    const std::uint64_t dataBytes = known ? static_cast<std::uint64_t>(frames) * blockAlign : 0;
    // The RIFF size leaves out the 8 bytes of the first tag and the size itself. 1000 stereo
    // frames take 8000 bytes, giving 108 + 8000 = 8108; stereo turns to RF64 from 536870899 frames
    // on.
    const std::uint64_t riffSize = floatWavHeaderBytes - 8 + dataBytes;
    const bool rf64 = known && riffSize > largestRiffSize;

    LittleEndian out;
    out.tag(rf64 ? "RF64" : "RIFF");
    out.u32(rf64 || !known ? static_cast<std::uint32_t>(largestRiffSize)
                           : static_cast<std::uint32_t>(riffSize));
    out.tag("WAVE");
    out.tag(rf64 ? "ds64" : "JUNK");
    // Three 64-bit fields and one 32-bit field make 28 bytes. JUNK writes them as zeros, so that
    // the chunks after it start at the same offsets.
    out.u32(28);
    out.u64(rf64 ? riffSize : 0);
    out.u64(rf64 ? dataBytes : 0);
    out.u64(rf64 ? static_cast<std::uint64_t>(frames) : 0);
    out.u32(0);  // no table of other chunk sizes

    out.tag("fmt ");
    out.u32(40);
    out.u16(waveFormatExtensible);
    out.u16(static_cast<std::uint16_t>(channels));
    out.u32(static_cast<std::uint32_t>(sampleRate));
    out.u32(static_cast<std::uint32_t>(sampleRate) * blockAlign);
    out.u16(blockAlign);
    out.u16(bitsPerSample);
    // Two bytes of valid bits, four of channel mask and sixteen of subtype; with the 18 bytes
    // before them they make the chunk's 40.
    out.u16(22);  // the extension's size
    out.u16(bitsPerSample);
    out.u32(channelMask);
    out.raw(ieeeFloatSubtype.data(), ieeeFloatSubtype.size());

    out.tag("fact");
    out.u32(4);
    out.u32(rf64 || !known ? static_cast<std::uint32_t>(largestRiffSize)
                           : clamp32(static_cast<std::uint64_t>(frames)));
    out.tag("data");
    out.u32(rf64 || !known ? static_cast<std::uint32_t>(largestRiffSize)
                           : static_cast<std::uint32_t>(dataBytes));
    return out.bytes;
}

// Left, right, center and LFE give 0x1 | 0x2 | 0x4 | 0x8 = 0xF. An empty map gives 0.
std::uint32_t waveChannelMask(const std::vector<int>& channelMap) {
    static constexpr std::pair<int, std::uint32_t> speakers[] = {
        {SF_CHANNEL_MAP_MONO, 0x4},
        {SF_CHANNEL_MAP_LEFT, 0x1},
        {SF_CHANNEL_MAP_RIGHT, 0x2},
        {SF_CHANNEL_MAP_CENTER, 0x4},
        {SF_CHANNEL_MAP_FRONT_LEFT, 0x1},
        {SF_CHANNEL_MAP_FRONT_RIGHT, 0x2},
        {SF_CHANNEL_MAP_FRONT_CENTER, 0x4},
        {SF_CHANNEL_MAP_LFE, 0x8},
        {SF_CHANNEL_MAP_REAR_LEFT, 0x10},
        {SF_CHANNEL_MAP_REAR_RIGHT, 0x20},
        {SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, 0x40},
        {SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, 0x80},
        {SF_CHANNEL_MAP_REAR_CENTER, 0x100},
        {SF_CHANNEL_MAP_SIDE_LEFT, 0x200},
        {SF_CHANNEL_MAP_SIDE_RIGHT, 0x400},
        {SF_CHANNEL_MAP_TOP_CENTER, 0x800},
        {SF_CHANNEL_MAP_TOP_FRONT_LEFT, 0x1000},
        {SF_CHANNEL_MAP_TOP_FRONT_CENTER, 0x2000},
        {SF_CHANNEL_MAP_TOP_FRONT_RIGHT, 0x4000},
        {SF_CHANNEL_MAP_TOP_REAR_LEFT, 0x8000},
        {SF_CHANNEL_MAP_TOP_REAR_CENTER, 0x10000},
        {SF_CHANNEL_MAP_TOP_REAR_RIGHT, 0x20000},
    };
    std::uint32_t mask = 0;
    for (int position : channelMap) {
        std::uint32_t bit = 0;
        for (const auto& [map, speaker] : speakers)
            if (map == position) bit = speaker;
        // One channel without a speaker bit gives up the whole mask, since a partial one would
        // assign the remaining bits to the wrong channels.
        if (bit == 0) return 0;
        mask |= bit;
    }
    return mask;
}
