/*
 * Makes the before and after of an uploaded clip by running this tool's own render verb on files
 * in a private folder. The clip and the profile are written there, the clip is checked against the
 * limits, and the render runs as a separate process. Input and render are then both copied to
 * 16-bit WAV and read back into strings. Failures surface as ApiError, 4xx when the clip is at
 * fault and 500 when a step here fails.
 */
#include "tools/velomar/ui/listen_clips.h"

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "profile/profile_text.h"
#include "tools/velomar/audio_file.h"
#include "tools/velomar/tool_failure.h"
#include "tools/velomar/ui/private_folder.h"
#include "tools/velomar/ui/tool_process.h"

namespace {

constexpr std::int64_t chunkFrames = 4096;

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, so that an error in writing out the last buffered bytes is seen as
    // well.
    out.close();
    if (!out) throw ApiError(500, "cannot write a temporary file for the clip");
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without reaching its end, and is
    // refused here instead of passing as an empty clip.
    if (!in.good() && !in.eof()) throw ApiError(500, "cannot read back a rendered clip");
    return bytes;
}

// Copies an audio file into a 16-bit WAV file, clipping at full scale; returns its frames.
std::int64_t writePcm16Wav(const std::filesystem::path& from, const std::filesystem::path& to) {
    AudioFile input = AudioFile::openForReading(from.string());
    SF_INFO info{};
    info.channels = input.channels();
    info.samplerate = input.sampleRate();
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(to.c_str(), SFM_WRITE, &info);
    if (out == nullptr) throw ApiError(500, "cannot write a playable copy of the clip");
    // Without clipping, a float sample beyond full scale can wrap to the opposite sign when
    // converted to 16 bits, which is heard as a click.
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> frames(static_cast<std::size_t>(chunkFrames * input.channels()));
    std::int64_t total = 0;
    bool written = true;
    while (const std::int64_t n = input.read(frames.data(), chunkFrames)) {
        // A failed write is remembered rather than thrown, so that sf_close below still runs;
        // after it nothing more is written.
        written = written && sf_writef_float(out, frames.data(), n) == n;
        total += n;
    }
    if (sf_close(out) != 0 || !written)
        throw ApiError(500, "cannot write a playable copy of the clip");
    return total;
}

}  // namespace

ListenClips renderListenClips(const std::string& audio, const ListenerProfile& choice) {
    if (audio.empty()) throw ApiError(400, "the clip is empty");
    if (audio.size() > listenMaxUploadBytes)
        throw ApiError(413, "the clip is larger than 200 MB; pick a shorter one");
    // Declared ahead of everything that uses its files, as they are removed when it goes out of
    // scope.
    PrivateFolder folder("velomar-listen");
    const std::filesystem::path input = folder.path() / "input";
    const std::filesystem::path profile = folder.path() / "profile.txt";
    const std::filesystem::path rendered = folder.path() / "rendered.wav";
    writeFile(input, audio);
    writeFile(profile, profileText(choice));

    ListenClips clips;
    try {
        const AudioFile probe = AudioFile::openForReading(input.string());
        clips.channels = probe.channels();
        clips.sampleRate = probe.sampleRate();
        // The limit counts samples over all channels: 30,000,000 are 15,000,000 stereo frames,
        // 312.5 s at 48 kHz, or twice that in mono.
        if (probe.frames() * probe.channels() > listenMaxSamples)
            throw ApiError(413,
                           "the clip is longer than about five minutes of stereo; pick a "
                           "shorter one");
    } catch (const ToolFailure&) {
        throw ApiError(400, "this file is not audio that can be read (WAV, FLAC, Ogg, AIFF ...)");
    }

    // The profile on screen is passed by --profile, so the installed one is neither used nor
    // changed. Without --engine-timing the render is aligned with its input, which the length
    // check below relies on.
    const ToolRun run =
        runThisTool({"render", "--profile", profile.string(), input.string(), rendered.string()});
    if (run.exitStatus != 0)
        throw ApiError(500, "the render failed: " + run.lastLine(folder.path().string()));
    clips.renderLine = run.lastLine(folder.path().string());

    const std::filesystem::path before = folder.path() / "before.wav";
    const std::filesystem::path after = folder.path() / "after.wav";
    // Counted from the frames actually copied, not taken from the header. A render of another
    // length would not line up with the clip when the two are compared by ear.
    clips.frames = writePcm16Wav(input, before);
    if (writePcm16Wav(rendered, after) != clips.frames)
        throw ApiError(500, "the render's length differs from the clip's");
    // Read into memory before returning, because the folder goes with this function.
    clips.before = readFile(before);
    clips.after = readFile(after);
    return clips;
}
