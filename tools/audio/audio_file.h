#pragma once
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

// An audio file open through libsndfile, read or written as interleaved 32-bit float frames.
// One owner; closes on destruction.
class AudioFile {
  public:
    // Any format libsndfile reads. Throws ToolFailure (bad input) naming path and the reason.
    static AudioFile openForReading(const std::string& path);
    // A new file of format (SF_FORMAT_*) written to fd, which stays the caller's; shownPath names
    // it in messages. A channelMap of as many entries as channels is kept in formats that carry
    // one. Samples beyond full scale are clipped in integer formats rather than wrapped. Throws
    // ToolFailure (bad input) naming shownPath.
    static AudioFile createForWriting(int fd, const std::string& shownPath, int format,
                                      int channels, int sampleRate,
                                      const std::vector<int>& channelMap);

    AudioFile(AudioFile&& other) noexcept;
    AudioFile& operator=(AudioFile&&) = delete;
    AudioFile(const AudioFile&) = delete;
    ~AudioFile();

    int channels() const { return info.channels; }
    int sampleRate() const { return info.samplerate; }
    std::int64_t frames() const { return info.frames; }
    // The speaker position of every channel (SF_CHANNEL_MAP_*) as the file states it; empty when
    // it states none.
    std::vector<int> channelMap() const;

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
