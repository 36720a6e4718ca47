/*
 * Wraps one libsndfile handle: the two factories open it and hand it to an AudioFile, which reads
 * or writes through it until close or the destructor releases it. Writers should call close
 * themselves, since the destructor drops a failure to finish the file.
 */
#include "tools/velomar/audio_file.h"

#include <utility>

#include "tools/velomar/tool_failure.h"

AudioFile AudioFile::openForReading(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw badInput(path + ": cannot read audio: " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1) {
        // No AudioFile owns the handle yet, so it must be closed by hand before throwing.
        sf_close(file);
        throw badInput(path + ": cannot read audio: no channels or no sample rate");
    }
    return AudioFile(file, info, path);
}

AudioFile AudioFile::createFloatWav(const std::string& path, int channels, int sampleRate) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw badInput(path + ": cannot write audio: " + sf_strerror(nullptr));
    return AudioFile(file, info, path);
}

AudioFile::AudioFile(AudioFile&& other) noexcept
    : file(std::exchange(other.file, nullptr)), info(other.info), path(std::move(other.path)) {}

AudioFile::~AudioFile() {
    if (file != nullptr) sf_close(file);
}

std::int64_t AudioFile::read(float* interleaved, std::int64_t frames) {
    const sf_count_t count = sf_readf_float(file, interleaved, frames);
    // A short count is normal at the end of the file; only sf_error tells it from a failure.
    if (count < frames && sf_error(file) != SF_ERR_NO_ERROR)
        throw badInput(path + ": cannot read audio: " + sf_strerror(file));
    return count;
}

void AudioFile::write(const float* interleaved, std::int64_t frames) {
    if (sf_writef_float(file, interleaved, frames) != frames)
        throw badInput(path + ": cannot write audio: " + sf_strerror(file));
}

void AudioFile::close() {
    // The member is cleared first, so the destructor does not close the handle again even when
    // this throws, and a second close does nothing.
    SNDFILE* closing = std::exchange(file, nullptr);
    if (closing != nullptr && sf_close(closing) != 0)
        throw badInput(path + ": cannot finish the audio file");
}
