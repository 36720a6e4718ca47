/*
 * Makes the audio files that tool tests feed in and reads files back for checking, through
 * libsndfile. writeFixture synthesises a repeatable signal and stores it, readAudio loads a whole
 * file into an Audio, and writeSparseWav takes a tiny fixture and patches its header and length.
 * The writers use gtest's fatal assertions, which return from the function they stand in but not
 * from its caller.
 */
#include "tests/tool/audio_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

void writeFixture(const std::filesystem::path& path, int channels, int rate, std::int64_t frames,
                  int format, const std::vector<int>& channelMap) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // The map is copied because sf_command takes a non-const pointer, and it is set before the
    // samples so that it can go into the header.
    if (!channelMap.empty()) {
        std::vector<int> map = channelMap;
        ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                             static_cast<int>(map.size() * sizeof(int))),
                  SF_TRUE);
    }
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    // A fixed seed gives the same samples on every run. The state advances once per sample across
    // the channels, so they don't share one noise sequence.
    std::uint32_t noise = 12345;
    for (std::int64_t j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(j) / rate;
            // Channel 0 has its lower tone at 300 Hz and channel 1 at 550 Hz. The peaks add up to
            // at most 0.3 + 0.2 + 0.025 = 0.525, which stays clear of clipping at 1.0.
            samples[static_cast<std::size_t>(j * channels + c)] =
                static_cast<float>(0.3 * std::sin(2 * M_PI * (300.0 + 250.0 * c) * t) +
                                   0.2 * std::sin(2 * M_PI * 3100.0 * t) +
                                   0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
        }
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

Audio readAudio(const std::filesystem::path& path) {
    // libsndfile wants the format field zero when it opens a file for reading, unless the file is
    // headerless.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Audio audio;
    if (file == nullptr) return audio;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.format = info.format;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, audio.samples.data(), info.frames);
    audio.channelMap.resize(static_cast<std::size_t>(info.channels));
    // The vector was sized for the call, so without a map it would hold zeros that look like
    // positions; clearing it marks that the file states none.
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, audio.channelMap.data(),
                   static_cast<int>(audio.channelMap.size() * sizeof(int))) != SF_TRUE)
        audio.channelMap.clear();
    sf_close(file);
    return audio;
}

void writeSparseWav(const std::filesystem::path& path, int channels, std::uint32_t dataBytes) {
    writeFixture(path, channels, 48000, 16);
    std::fstream wav(path, std::ios::in | std::ios::out | std::ios::binary);
    char head[44];
    wav.read(head, sizeof head);
    ASSERT_EQ(std::memcmp(head + 36, "data", 4), 0) << "the data chunk follows the format chunk";
    // The RIFF size counts what follows its own 8 bytes: 44 + dataBytes - 8. It sits at offset 4
    // and the data size at offset 40, just after the "data" tag checked above.
    const std::uint32_t riff = dataBytes + 36;
    wav.seekp(4);
    wav.write(reinterpret_cast<const char*>(&riff), 4);
    wav.seekp(40);
    wav.write(reinterpret_cast<const char*>(&dataBytes), 4);
    // Closing flushes the patched sizes before the file is resized by path. The sum below is
    // widened first, since 44 + dataBytes can exceed 32 bits.
    wav.close();
    std::filesystem::resize_file(path, 44 + std::uintmax_t{dataBytes});
}
