// Listen's sound on Linux: any file libsndfile reads, and 16-bit WAV written by libsndfile with
// clipping at full scale. libsndfile reads and writes files: each lives in a folder only this
// account can open, removed before the function returns.
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/audio/audio_file.h"
#include "tools/common/tool_failure.h"
#include "tools/settings/listen_clips.h"
#include "tools/settings/private_folder.h"

namespace {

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
        if (input.frames() * input.channels() > listenMaxSamples)
            throw ApiError(413,
                           "the clip is longer than about five minutes of stereo; pick a "
                           "shorter one");
        PcmClip clip{input.channels(), input.sampleRate(), {}};
        clip.samples.resize(static_cast<std::size_t>(input.frames() * input.channels()));
        clip.samples.resize(static_cast<std::size_t>(
            input.read(clip.samples.data(), input.frames()) * input.channels()));
        return clip;
    } catch (const ToolFailure&) {
        throw ApiError(400, "this file is not audio that can be read (WAV, FLAC, Ogg, AIFF ...)");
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
