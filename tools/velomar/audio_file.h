#pragma once
#include <sndfile.h>

#include <cstdint>
#include <string>

// An audio file open through libsndfile, read or written as interleaved 32-bit float frames.
// One owner; closes on destruction.
class AudioFile {
  public:
    // Any format libsndfile reads. Throws ToolFailure (bad input) naming path and the reason.
    static AudioFile openForReading(const std::string& path);
    // A 32-bit float WAV file of the given channels and rate. Throws ToolFailure (bad input).
    static AudioFile createFloatWav(const std::string& path, int channels, int sampleRate);

    AudioFile(AudioFile&& other) noexcept;
    AudioFile& operator=(AudioFile&&) = delete;
    AudioFile(const AudioFile&) = delete;
    ~AudioFile();

    int channels() const { return info.channels; }
    int sampleRate() const { return info.samplerate; }
    std::int64_t frames() const { return info.frames; }

    // Reads up to frames frames into interleaved; returns the number read, 0 at the end.
    std::int64_t read(float* interleaved, std::int64_t frames);
    // Writes frames frames from interleaved. Throws ToolFailure (bad input) when the disk refuses.
    void write(const float* interleaved, std::int64_t frames);
    // Finishes the file; throws ToolFailure (bad input) when it cannot be completed.
    void close();

  private:
    AudioFile(SNDFILE* file, const SF_INFO& info, const std::string& path)
        : file(file), info(info), path(path) {}

    SNDFILE* file;
    SF_INFO info;
    std::string path;
};
