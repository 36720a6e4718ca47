/*
 * Turns the bytes of a WAV file into interleaved float samples and back, and measures how much of
 * a truncated file is left. readWav and wavCutShort step from chunk to chunk in the same way, but
 * readWav throws on what it cannot read while wavCutShort returns nothing. Both need the format
 * chunk before the data chunk, because its frame size is what divides the data into frames.
 * readWav converts through sampleAt, and pcm16Wav writes a fixed 44-byte header followed by 16-bit
 * samples.
 */
#include "tools/settings/pcm_wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/settings/settings_api.h"

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
// This tag says that the real one lies further inside the chunk, so readWav replaces it before
// judging the format.
constexpr std::uint16_t formatExtensible = 0xFFFE;

// The top byte is widened to unsigned before its shift, since as an int a value of 0x80 or more
// would reach the sign bit. The bytes 10 27 00 00 give 0x2710, which is 10000.
std::uint32_t little32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t little16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

[[noreturn]] void refuse(const std::string& why) {
    throw ApiError(400, "this file is not a WAV file velomar.exe reads: " + why);
}

// One sample of the stored format at p, as a float with full scale at 1.0.
float sampleAt(const unsigned char* p, bool isFloat, int bits) {
    if (isFloat) {
        if (bits == 32) {
            // Copied with memcpy because a sample may start at an address that is not aligned for
            // a float.
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        double v;
        std::memcpy(&v, p, 8);
        return static_cast<float>(v);
    }
    switch (bits) {
        // 8-bit samples are unsigned with silence at 128: 0 gives -1.0, 128 gives 0.0 and 255
        // gives about 0.992.
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0f;
        case 16:
            return static_cast<std::int16_t>(little16(p)) / 32768.0f;
        case 24: {
            // The three bytes into the top of a 32-bit word, then shifted down with the sign.
            const auto word = static_cast<std::uint32_t>(p[0]) << 8 |
                              static_cast<std::uint32_t>(p[1]) << 16 |
                              static_cast<std::uint32_t>(p[2]) << 24;
            // The bytes 00 00 C0 make the word 0xC0000000, which shifts down to -4194304 and gives
            // -0.5.
            return static_cast<float>(static_cast<std::int32_t>(word) >> 8) / 8388608.0f;
        }
        // readWav lets no other width through, so this case is 32 bits. The division is done in
        // double, which holds every 32-bit integer exactly, so rounding happens once, in the cast
        // to float.
        default:
            return static_cast<float>(static_cast<std::int32_t>(little32(p)) / 2147483648.0);
    }
}

}  // namespace

PcmClip readWav(const std::string& bytes, std::int64_t maxSamples) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    // The size is tested first so that both comparisons stay inside the bytes. The length stored
    // in the RIFF header is not looked at.
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        refuse("it does not start as RIFF WAVE");
    bool haveFormat = false;
    bool isFloat = false;
    int bits = 0;
    PcmClip clip;
    std::size_t blockAlign = 0;
    for (std::size_t at = 12; at + 8 <= size;) {
        const unsigned char* chunk = data + at;
        // Held in 64 bits so that body + length does not wrap in the checks below when a file
        // claims nearly 4 GB.
        const std::uint64_t length = little32(chunk + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || body + length > size) refuse("its format chunk is cut short");
            std::uint16_t tag = little16(data + body);
            clip.channels = little16(data + body + 2);
            clip.sampleRate = static_cast<int>(little32(data + body + 4));
            blockAlign = little16(data + body + 12);
            bits = little16(data + body + 14);
            if (tag == formatExtensible) {
                // The sub-format GUID takes bytes 24 to 39 of the chunk, hence the 40.
                if (length < 40) refuse("its extensible format chunk is cut short");
                // The sub-format GUID begins with the format tag it stands for.
                tag = little16(data + body + 24);
            }
            if (tag == formatFloat && (bits == 32 || bits == 64))
                isFloat = true;
            else if (!(tag == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)))
                refuse("it holds neither PCM of 8 to 32 bits nor float samples");
            if (clip.channels < 1 || clip.channels > pcmMaxChannels)
                refuse("it has " + std::to_string(clip.channels) + " channels (1 to " +
                       std::to_string(pcmMaxChannels) + " are read)");
            if (clip.sampleRate < 8000 || clip.sampleRate > 384000)
                refuse("its rate of " + std::to_string(clip.sampleRate) +
                       " Hz lies outside 8000 to 384000 Hz");
            // Stereo of 24 bits must give 2 * 3 = 6. Channels and bits are already known to be
            // above zero, so past this check blockAlign cannot be zero where the data chunk
            // divides by it.
            if (blockAlign != static_cast<std::size_t>(clip.channels) * (bits / 8))
                refuse("its frame size does not match its channels and sample size");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) refuse("its samples come before their format");
            // A writer that did not know the length leaves it too large: the file's end counts.
            const std::size_t available = std::min<std::uint64_t>(length, size - body);
            // The division drops an incomplete last frame: 10 bytes in frames of 4 give 2 frames.
            const std::size_t frames = available / blockAlign;
            // Tested before the resize, so that an overlong clip is refused without allocating its
            // samples.
            if (static_cast<std::int64_t>(frames) * clip.channels > maxSamples)
                throw ApiError(413,
                               "the clip is longer than about five minutes of stereo; pick a "
                               "shorter one");
            clip.samples.resize(frames * clip.channels);
            const std::size_t step = bits / 8;
            for (std::size_t i = 0; i < clip.samples.size(); ++i) {
                const float v = sampleAt(data + body + i * step, isFloat, bits);
                // Float files can store NaN or infinity; these become silence so that later
                // arithmetic sees finite numbers.
                clip.samples[i] = std::isfinite(v) ? v : 0.0f;
            }
            if (clip.samples.empty()) refuse("it holds no samples");
            return clip;
        }
        // A chunk at 12 with 5 bytes has its body at 20, so the next one starts at 20 + 5 + 1 =
        // 26.
        at = body + length + (length & 1);  // chunks are padded to an even length
    }
    refuse(haveFormat ? "it has no data chunk" : "it has no format chunk");
}

std::optional<WavShortfall> wavCutShort(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::size_t blockAlign = 0;
    int sampleRate = 0;
    for (std::size_t at = 12; at + 8 <= size;) {
        const unsigned char* chunk = data + at;
        const std::uint64_t length = little32(chunk + 4);
        const std::size_t body = at + 8;
        // A format chunk that is too short or overruns the file is stepped over instead of
        // refused; blockAlign then stays zero and the answer is none.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16 && body + length <= size) {
            sampleRate = static_cast<int>(little32(data + body + 4));
            blockAlign = little16(data + body + 12);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const bool unknown = length == 0 || length >= 0x7F000000u;
            // A blockAlign of zero also covers a data chunk that comes before its format. A length
            // that fits in the rest of the file means nothing was cut.
            if (unknown || blockAlign == 0 || sampleRate <= 0 || length <= size - body)
                return std::nullopt;
            // With frames of 4 bytes, an announced length of 4000 and 1000 bytes present, this
            // gives 1000 frames announced and 250 held.
            return WavShortfall{static_cast<std::int64_t>(length / blockAlign),
                                static_cast<std::int64_t>((size - body) / blockAlign), sampleRate};
        }
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

std::string pcm16Wav(const PcmClip& clip) {
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(clip.samples.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF length counts what follows it: 4 bytes of WAVE, 24 of the format chunk and 8 of the
    // data header make 36, plus the samples.
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, formatPcm);
    put16(out, static_cast<std::uint16_t>(clip.channels));
    put32(out, static_cast<std::uint32_t>(clip.sampleRate));
    put32(out, static_cast<std::uint32_t>(clip.sampleRate * clip.channels * 2));
    put16(out, static_cast<std::uint16_t>(clip.channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    for (const float v : clip.samples) {
        // The scale the reader uses, so that 16-bit samples come back as they were.
        const long step = std::clamp(std::lround(v * 32768.0), -32768L, 32767L);
        // The clamp makes this narrowing exact: 1.0 scales to 32768 and is held at 32767, while
        // -1.0 gives -32768 unchanged.
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(step)));
    }
    return out;
}
