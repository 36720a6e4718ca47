#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/velomar/audio_file.h"

// What a render writes: the file the user named, or standard output for "-".
//
// A file is written to a temporary file of a unique name beside it and renamed over it only once
// complete, so that a failed or interrupted render leaves neither half a file nor a changed
// earlier one. Its container follows its extension. Standard output gets a 32-bit float WAV
// stream, written as the samples come, its sizes told up front from expectedFrames.
class RenderOutput {
  public:
    // Checks the destination and opens the temporary file (or the stream). Throws ToolFailure:
    // bad usage for an extension not written, an output that exists and is not a regular file,
    // standard output on a terminal; bad input when the file cannot be made or the format cannot
    // hold the stream (frames over the channels at sampleRate, with channelMap as the input's).
    RenderOutput(const std::string& typed, int channels, int sampleRate,
                 const std::vector<int>& channelMap, std::int64_t expectedFrames);
    ~RenderOutput();  // removes the temporary file unless committed
    RenderOutput(const RenderOutput&) = delete;
    RenderOutput& operator=(const RenderOutput&) = delete;

    bool toStandardOutput() const { return stream; }
    // "32-bit float WAV", "24-bit FLAC", ...
    const std::string& formatName() const { return format; }

    void write(const float* interleaved, std::int64_t frames);
    // Finishes the file and puts it in place (the stream: writes what it still owes and flushes).
    void commit();

  private:
    std::string typed;
    std::string target;     // the regular file replaced, symlinks followed
    std::string temporary;  // beside target
    std::string format;
    int fileDescriptor = -1;  // the temporary file, owned here
    std::optional<AudioFile> file;
    bool stream = false;
    bool streamSized = false;  // its header told its length
    int streamChannels = 0;
    std::vector<std::uint8_t> streamHeader;  // until the first samples go out
    std::int64_t streamOwed = 0;  // frames the stream's header promised and not yet written
    bool committed = false;
};

// The extensions a render writes, as said in messages: ".wav, .rf64, .w64, .flac, .aiff, .ogg".
std::string writtenExtensions();
