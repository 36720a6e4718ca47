/*
 * Wraps a libsndfile handle for reading or writing float frames and turns failures to open, read,
 * write or finish into badInput exceptions. Both factories hand the open handle to an AudioFile,
 * which uses it until close or a move leaves it null. A writer has to call close to learn that
 * finishing failed, since the destructor drops that result.
 */
#include "tools/audio/audio_file.h"

#include <utility>

#include "tools/common/tool_failure.h"

AudioFile AudioFile::openForReading(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw badInput(path + ": cannot read audio: " + sf_strerror(nullptr));
    // No AudioFile owns the handle yet, so it is closed by hand before the throw.
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        throw badInput(path + ": cannot read audio: no channels or no sample rate");
    }
    return AudioFile(file, info, path);
}

AudioFile AudioFile::createForWriting(int fd, const std::string& shownPath, int format,
                                      int channels, int sampleRate,
                                      const std::vector<int>& channelMap) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr)
        throw badInput(shownPath + ": cannot write audio: " + sf_strerror(nullptr));
    AudioFile created(file, info, shownPath);
    // A WAV small enough for a RIFF header is written as one; RF64 only when it must be.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A map of another size is skipped without an error. The command counts bytes, so six channels
    // pass 24, and it takes a non-const pointer, hence the copy.
    if (static_cast<int>(channelMap.size()) == channels) {
        std::vector<int> map = channelMap;
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int)));
    }
    return created;
}

std::vector<int> AudioFile::channelMap() const {
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
        map.clear();
    return map;
}

// Nulling the source leaves a single destructor to close the handle.
AudioFile::AudioFile(AudioFile&& other) noexcept
    : file(std::exchange(other.file, nullptr)), info(other.info), path(std::move(other.path)) {}

AudioFile::~AudioFile() {
    if (file != nullptr) sf_close(file);
}

std::int64_t AudioFile::read(float* interleaved, std::int64_t frames) {
    const sf_count_t count = sf_readf_float(file, interleaved, frames);
    // A short count alone is the normal end: asking for 1024 frames with 300 left returns 300,
    // then 0.
    if (count < frames && sf_error(file) != SF_ERR_NO_ERROR)
        throw badInput(path + ": cannot read audio: " + sf_strerror(file));
    return count;
}

void AudioFile::write(const float* interleaved, std::int64_t frames) {
    if (sf_writef_float(file, interleaved, frames) != frames)
        throw badInput(path + ": cannot write audio: " + sf_strerror(file));
}

void AudioFile::close() {
    // Cleared before any throw, so the destructor cannot close it again and a second call does
    // nothing.
    SNDFILE* closing = std::exchange(file, nullptr);
    if (closing != nullptr && sf_close(closing) != 0)
        throw badInput(path + ": cannot finish the audio file");
}
