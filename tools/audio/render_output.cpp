/*
 * Sends rendered float samples to one of two places, chosen once in the constructor: an audio file
 * opened on a replacement's descriptor, or a raw WAV stream on standard output. Later calls tell
 * the two apart by whether file holds a value or by the stream flag. For a stream of known length,
 * streamOwed counts down the frames its header promised, so that write cuts off any excess and
 * commit fills any shortfall with silence. The caller constructs the object, writes as often as it
 * needs, then commits once.
 */
#include "tools/audio/render_output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tools/audio/wav_header.h"
#include "tools/common/tool_failure.h"

namespace {

constexpr char standardOutput[] = "-";
// AIFF, like RIFF, counts its bytes in 32 bits.
constexpr std::uint64_t largestAiffBytes = 0xFFFFFFFFu;
// Room left for everything in the file but the samples: at most 4294967295 - 4096 = 4294963199
// bytes of samples are accepted, which is 536870399 stereo frames.
constexpr std::uint64_t aiffHeaderAllowance = 4096;

struct Container {
    const char* extension;
    int format;
    const char* name;
};

// WAV is opened as RF64 that libsndfile writes as a plain RIFF WAV whenever the file fits one.
constexpr Container containers[] = {
    {"wav", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, "32-bit float WAV"},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, "32-bit float W64"},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "24-bit FLAC"},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "32-bit float AIFF"},
    {"aif", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "32-bit float AIFF"},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"},
};

// "Take.WAV" gives "wav", and a name without an extension gives an empty string. The lambda takes
// an unsigned char because tolower is undefined for negative values, which bytes beyond ASCII can
// have as plain char.
std::string lowerCaseExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

const Container& containerFor(const std::string& typed) {
    const std::string extension = lowerCaseExtension(typed);
    for (const Container& container : containers)
        if (extension == container.extension) return container;
    throw badUsage(typed + ": cannot write " +
                   (extension.empty() ? std::string("a file without an extension")
                                      : "." + extension + " files") +
                   "; the output is written as " + writtenExtensions() + ", or - for a WAV stream");
}

// An earlier output is one of ours when it is audio: anything else is kept beside as NAME.bak.
bool isAudio(const std::string& path) {
    // The zeroed info matters: libsndfile expects format to be 0 when it opens a file for reading
    // and detects the type itself.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return false;
    sf_close(file);
    return true;
}

// A pipe may take fewer bytes than offered, so the loop advances by what was accepted. An
// interrupted call wrote nothing and is repeated with the same bytes.
void writeAll(int fd, const void* data, std::size_t size, const std::string& shown) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw badInput(shown + ": cannot write audio: " + std::strerror(errno));
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string writtenExtensions() {
    return ".wav (RF64 beyond 4 GiB), .w64, .flac, .aiff, .ogg";
}

RenderOutput::RenderOutput(const std::string& typed, int channels, int sampleRate,
                           const std::vector<int>& channelMap, std::int64_t expectedFrames)
    : typed(typed) {
    if (typed == standardOutput) {
        if (::isatty(STDOUT_FILENO) == 1)
            throw badUsage("-: standard output is a terminal; redirect it to a file or a program");
        format = "32-bit float WAV stream";
        stream = true;
        // A negative expectedFrames means the length is unknown: nothing is owed then, and write
        // passes every frame on.
        streamSized = expectedFrames >= 0;
        streamChannels = channels;
        streamOwed = std::max<std::int64_t>(expectedFrames, 0);
        // Written with the first samples, so that a render failing before them writes nothing.
        streamHeader = floatWavHeader(channels, sampleRate, waveChannelMask(channelMap),
                                      expectedFrames >= 0 ? expectedFrames : unknownFrames);
        return;
    }
    const Container& container = containerFor(typed);
    format = container.name;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = container.format;
    if (sf_format_check(&info) == SF_FALSE)
        throw badInput(typed + ": " + container.name + " cannot hold " + std::to_string(channels) +
                       " channels at " + std::to_string(sampleRate) + " Hz; write " +
                       writtenExtensions());
    // An unknown length counts as 0 here, so the AIFF limit below can refuse only a length known
    // in advance.
    const std::uint64_t dataBytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(expectedFrames, 0)) *
        static_cast<std::uint64_t>(channels) * sizeof(float);
    if ((container.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF &&
        dataBytes > largestAiffBytes - aiffHeaderAllowance)
        throw badInput(typed + ": " + std::to_string(dataBytes >> 20) +
                       " MiB of samples do not fit an AIFF file (4 GiB at most); write .wav or "
                       ".w64");

    FileWrite how;
    how.isOurs = isAudio;
    // The replacement has to exist first, since the audio file writes through its descriptor; the
    // destructor lets them go in the opposite order.
    replaced.emplace(typed, how);
    file.emplace(AudioFile::createForWriting(replaced->descriptor(), typed, container.format,
                                             channels, sampleRate, channelMap));
}

RenderOutput::~RenderOutput() {
    file.reset();
    replaced.reset();
}

void RenderOutput::write(const float* interleaved, std::int64_t frames) {
    if (file) {
        file->write(interleaved, frames);
        return;
    }
    if (!streamHeader.empty()) {
        writeAll(STDOUT_FILENO, streamHeader.data(), streamHeader.size(), typed);
        streamHeader.clear();
    }
    // A sized stream never exceeds its header: with 100 frames still owed, a write of 480 sends
    // 100 and later writes send none.
    const std::int64_t promised = streamSized ? std::min(frames, streamOwed) : frames;
    writeAll(STDOUT_FILENO, interleaved,
             static_cast<std::size_t>(promised) * static_cast<std::size_t>(streamChannels) *
                 sizeof(float),
             typed);
    if (streamSized) streamOwed -= promised;
}

FileWritten RenderOutput::commit() {
    if (stream) {
        // A shorter input than its header said still gives the stream its promised length.
        const std::vector<float> silence(static_cast<std::size_t>(streamChannels) * 4096, 0.0f);
        // Writing 0 frames still sends the header if no samples came before, so an empty render is
        // a complete WAV. The loop then pays what is owed in blocks: 10000 frames go out as 4096,
        // 4096 and 1808.
        write(silence.data(), 0);
        while (streamOwed > 0) write(silence.data(), std::min<std::int64_t>(streamOwed, 4096));
        committed = true;
        return FileWritten{};
    }
    // The audio file is closed before the replacement is committed, so its container is finished
    // when it takes its place. Nothing may be written afterwards: file is empty then, which write
    // takes to mean the stream.
    file->close();
    file.reset();
    committed = true;
    return replaced->commit();
}
