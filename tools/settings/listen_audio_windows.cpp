// Listen's sound in velomar.exe, which has no sound file library: WAV files, read and written by
// the page's own WAV code.
#include <cstring>

#include "tools/settings/listen_clips.h"

namespace {

bool startsWith(const std::string& bytes, std::size_t at, const char* mark) {
    const std::size_t size = std::strlen(mark);
    return bytes.size() >= at + size && bytes.compare(at, size, mark) == 0;
}

// What the file is by its first bytes, for the files people most often pick instead of a WAV;
// null when it is none of them.
const char* kindOf(const std::string& bytes) {
    if (startsWith(bytes, 0, "fLaC")) return "a FLAC file";
    if (startsWith(bytes, 0, "OggS")) return "an Ogg file";
    if (startsWith(bytes, 0, "ID3")) return "an MP3 file";
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        (static_cast<unsigned char>(bytes[1]) & 0xe0) == 0xe0)
        return "an MP3 file";
    if (startsWith(bytes, 4, "ftyp")) return "an MP4 or M4A file";
    if (startsWith(bytes, 0, "FORM") &&
        (startsWith(bytes, 8, "AIFF") || startsWith(bytes, 8, "AIFC")))
        return "an AIFF file";
    if (startsWith(bytes, 0, "RF64") || startsWith(bytes, 0, "riff"))
        return "a WAV file of a larger kind (RF64 or Wave64)";
    return nullptr;
}

constexpr char saveAsWav[] =
    "save the clip as a WAV file (a sound editor such as Audacity does it) and choose it again";

}  // namespace

// The reader's own reason goes behind "Details"; the words say what the file is and what to do.
PcmClip readListenAudio(const std::string& audio) {
    try {
        return readWav(audio, listenMaxSamples);
    } catch (const ApiError& refused) {
        if (refused.status != 400) throw;
        const bool wav = startsWith(audio, 0, "RIFF") && startsWith(audio, 8, "WAVE");
        if (wav)
            throw ApiError(400,
                           "this WAV file keeps its sound in a form Velomar cannot read here: save "
                           "it again as 16- or 24-bit PCM WAV and choose it again",
                           refused.what());
        const char* kind = kindOf(audio);
        throw ApiError(400,
                       (kind ? std::string("this is ") + kind +
                                   ", and Velomar on Windows listens to WAV files only: "
                             : std::string("Velomar on Windows listens to WAV files only, and "
                                           "this file is none: ")) +
                           saveAsWav,
                       refused.what());
    }
}

std::string playableWav(const PcmClip& clip) {
    return pcm16Wav(clip);
}
