#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/audio/audio_file.h"
#include "tools/files/file_writer.h"

// What a render writes: the file the user named, or standard output for "-".
//
// A file is written by the tool's one writer (file_writer.h), so that a failed or interrupted
// render leaves neither half a file nor a changed earlier one; an earlier file that is no audio is
// kept as NAME.bak. Its container follows its extension. Standard output gets a 32-bit float WAV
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
    // What the writer did besides writing (a kept earlier file).
    FileWritten commit();

  private:
    std::string typed;
    std::string format;
    std::optional<ReplacedFile> replaced;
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
