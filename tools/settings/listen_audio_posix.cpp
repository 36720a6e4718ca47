// Listen's sound on Linux: any file libsndfile reads, and 16-bit WAV written by libsndfile with
// clipping at full scale. libsndfile reads and writes files: each lives in a folder only this
// account can open, removed before the function returns.
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/audio/audio_file.h"
#include "tools/common/tool_failure.h"
#include "tools/settings/listen_clips.h"
#include "tools/settings/private_folder.h"

namespace {

constexpr char notAudio[] = "this file is not audio that can be read (WAV, FLAC, Ogg, AIFF ...)";
constexpr char tooLong[] =
    "the clip is longer than about five minutes of stereo; pick a shorter one";

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw ApiError(500, "cannot write a temporary file for the clip");
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw ApiError(500, "cannot read back a playable clip");
    return bytes;
}

}  // namespace

PcmClip readListenAudio(const std::string& audio) {
    PrivateFolder folder("velomar-listen");
    const std::filesystem::path file = folder.path() / "input";
    writeFile(file, audio);
    try {
        AudioFile input = AudioFile::openForReading(file.string());
        // The header's length is not trusted: a stream may say "unknown" (libsndfile then
        // reports the largest count there is), so the frames are counted as they are read.
        if (input.channels() <= 0 || input.sampleRate() <= 0) throw ApiError(400, notAudio);
        const std::int64_t maxFrames = listenMaxSamples / input.channels();
        PcmClip clip{input.channels(), input.sampleRate(), {}};
        // About a million samples at a time, whatever the channel count.
        const std::int64_t chunkFrames = std::max<std::int64_t>(1, (1 << 20) / input.channels());
        std::vector<float> chunk(static_cast<std::size_t>(chunkFrames * input.channels()));
        std::int64_t frames = 0;
        // A FLAC file states its exact length; fewer frames than that, or a decoding error
        // before it, is a file cut short.
        const bool statesLength =
            audio.compare(0, 4, "fLaC") == 0 && input.frames() > 0 && input.frames() <= maxFrames;
        auto cutShort = [&] {
            return ApiError(400, "this FLAC file is cut short: it holds " + std::to_string(frames) +
                                     " of the " + std::to_string(input.frames()) +
                                     " frames it announces (it was not copied or downloaded "
                                     "whole); choose the complete file");
        };
        for (;;) {
            std::int64_t got = 0;
            try {
                got = input.read(chunk.data(), chunkFrames);
            } catch (const ToolFailure&) {
                if (statesLength && frames < input.frames()) throw cutShort();
                throw;
            }
            if (got <= 0) break;
            frames += got;
            if (frames > maxFrames) throw ApiError(413, tooLong);
            clip.samples.insert(
                clip.samples.end(), chunk.begin(),
                chunk.begin() + static_cast<std::ptrdiff_t>(got * input.channels()));
        }
        if (statesLength && frames < input.frames()) throw cutShort();
        return clip;
    } catch (const ToolFailure&) {
        throw ApiError(400, notAudio);
    }
}

std::string playableWav(const PcmClip& clip) {
    PrivateFolder folder("velomar-listen");
    const std::filesystem::path file = folder.path() / "clip.wav";
    SF_INFO info{};
    info.channels = clip.channels;
    info.samplerate = clip.sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (out == nullptr) throw ApiError(500, "cannot write a playable copy of the clip");
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const bool written = sf_writef_float(out, clip.samples.data(), clip.frames()) == clip.frames();
    if (sf_close(out) != 0 || !written)
        throw ApiError(500, "cannot write a playable copy of the clip");
    return readFile(file);
}
