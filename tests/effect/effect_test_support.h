#pragma once
// Builds effects the way the class factory does and drives them the way the audio engine does.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "effect/velomar_apo.h"
#include "platform/apo/audio_media_type.h"
#include "platform/apo/module_objects.h"
#include "tests/support/engine_connections.h"
#ifndef _WIN32
#include "tests/support/private_drive_c.h"
#endif

// Zero-filled memory from the nothrow ::operator new, the effect constructed on it and counted,
// as CreateInstance does. The caller holds the one reference to the inner unknown.
inline VelomarAPO* constructEffect(IUnknown* outer = nullptr) {
    void* memory = ::operator new(sizeof(VelomarAPO), std::nothrow);
    std::memset(memory, 0, sizeof(VelomarAPO));
    VelomarAPO* effect = new (memory) VelomarAPO(outer);
    g_objectCount.fetch_add(1);
    return effect;
}

inline IAudioProcessingObject* apoOf(VelomarAPO* effect) {
    return effect;
}
inline IAudioProcessingObjectRT* rtOf(VelomarAPO* effect) {
    return effect;
}
inline IAudioProcessingObjectConfiguration* configurationOf(VelomarAPO* effect) {
    return effect;
}

// Polls until condition holds; false when it still does not after the timeout.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A copy of one processor's record, taken under the effect's processing lock so that a running
// watcher is not raced.
inline ChannelProcessor processorSnapshot(VelomarAPO* effect, int channel) {
    std::lock_guard<std::mutex> guard(effect->processingLock);
    ChannelProcessor copy;
    const ChannelProcessor& p = effect->channelProcessors[channel];
    static_cast<ChannelSetUp&>(copy) = p;
    copy.inputCount = p.inputCount;
    copy.outputCount = p.outputCount;
    return copy;
}

inline HearingLevels levelsOf(VelomarAPO* effect, int channel) {
    std::lock_guard<std::mutex> guard(effect->processingLock);
    return effect->channelProcessors[channel].hearingLevels;
}

// Same settings, designs and running state, queue contents aside.
inline bool sameSetUp(const ChannelProcessor& a, const ChannelProcessor& b) {
    return static_cast<const ChannelSetUp&>(a) == static_cast<const ChannelSetUp&>(b) &&
           a.inputCount == b.inputCount && a.outputCount == b.outputCount;
}

inline ChannelProcessor configuredFor(const HearingLevels& levels) {
    ChannelProcessor processor;
    processor.configure(designSampleRate, levels);
    return processor;
}

inline ChannelProcessor configuredForAge(double age) {
    ChannelProcessor processor;
    processor.configureForAge(designSampleRate, age);
    return processor;
}

// The profile's folder, private to the test: on Linux a drive C of its own under the temporary
// folder; on Windows the real folder, used only when it does not exist yet and removed after.
class ProfileFolder {
  public:
    ProfileFolder() {
#ifdef _WIN32
        root = "C:/";
        folder = root / "ProgramData" / "Velomar Workspace";
        usable = !std::filesystem::exists(folder);
#else
        drive = std::make_unique<PrivateDriveC>("effect");
        folder = drive->profileFolder();
#endif
    }
    ~ProfileFolder() {
        std::error_code ignored;
#ifdef _WIN32
        if (usable) std::filesystem::remove_all(folder, ignored);
#endif
    }
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;

    // False on Windows when a real profile folder exists: the test must not touch it.
    bool isUsable() const {
        return usable;
    }

    // Replaces the profile as a writer that saves atomically does: a new file, then a rename.
    void writeProfile(const std::string& text) const {
        replaceFrom(folder / "configuration.tmp", text);
    }
    // Replaces the profile with a file written outside the watched folder and moved in: the
    // folder sees one change only. Wine does not record changes made while the watcher reloads,
    // as Windows does, so only a single change is reliably seen there in the middle of a stream.
    void moveInProfile(const std::string& text) const {
        replaceFrom(folder.parent_path() / "configuration.incoming", text);
    }
    // Rewrites the profile file in place, as a plain editor does.
    void overwriteProfile(const std::string& text) const {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "configuration.txt", std::ios::binary | std::ios::trunc) << text;
    }
    void removeFolder() const {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path path() const {
        return folder;
    }

  private:
    void replaceFrom(const std::filesystem::path& temporary, const std::string& text) const {
        std::filesystem::create_directories(folder);
        std::ofstream(temporary, std::ios::binary) << text;
#ifdef _WIN32
        // The runtime's rename will not replace an existing file there.
        MoveFileExW(temporary.wstring().c_str(), (folder / "configuration.txt").wstring().c_str(),
                    MOVEFILE_REPLACE_EXISTING);
#else
        std::filesystem::rename(temporary, folder / "configuration.txt");
#endif
    }

#ifdef _WIN32
    std::filesystem::path root;
#else
    std::unique_ptr<PrivateDriveC> drive;
#endif
    std::filesystem::path folder;
    bool usable = true;
};

inline std::string audiogramProfile(const std::string& line2,
                                    const std::string& line3 = "0 0 0 0 0 0 0 0 0 0 0 0") {
    return "AUDIOGRAM\n" + line2 + "\n" + line3 + "\n";
}
inline std::string ageProfile(int age) {
    return "AGE\n" + std::to_string(age) + "\n0\n";
}

// One reference to a media type of the engine's kind.
class MediaType {
  public:
    explicit MediaType(const UNCOMPRESSEDAUDIOFORMAT& format) {
        CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &type);
    }
    ~MediaType() {
        if (type != nullptr) type->Release();
    }
    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;
    IAudioMediaType* get() const { return type; }

  private:
    IAudioMediaType* type = nullptr;
};

inline UNCOMPRESSEDAUDIOFORMAT floatFormat(DWORD channels, FLOAT framesPerSecond = 48000.0f) {
    return {APO_FORMAT_IEEE_FLOAT, channels, 4, 32, framesPerSecond, 0};
}

// A stream as the engine sets one up: one input and one output connection of the same float
// format, buffers of maxFrames frames, in place or apart.
class Stream : public EngineConnections {
  public:
    Stream(UINT32 channels, UINT32 maxFrames, bool inPlace = false,
           FLOAT framesPerSecond = 48000.0f)
        : channels(channels),
          maxFrames(maxFrames),
          format(floatFormat(channels, framesPerSecond)),
          input(std::size_t{channels} * maxFrames),
          output(inPlace ? 0 : std::size_t{channels} * maxFrames) {
        float* inBuffer = input.data();
        float* outBuffer = inPlace ? inBuffer : output.data();
        connect(inBuffer, outBuffer, maxFrames, format.get());
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    HRESULT lock(VelomarAPO* effect) { return lockFor(configurationOf(effect)); }

    // One engine period: frames interleaved frames (frames * channels samples) in, the output
    // buffer's first frames * channels samples back.
    // flags may be any 32-bit value, as the engine's field may hold.
    std::vector<float> process(VelomarAPO* effect, const std::vector<float>& frames,
                               UINT32 flags = BUFFER_VALID) {
        const UINT32 count = static_cast<UINT32>(frames.size() / channels);
        std::copy(frames.begin(), frames.end(), input.begin());
        processPeriod(rtOf(effect), count, flags);
        const float* result = outputBuffer();
        return std::vector<float>(result, result + frames.size());
    }

    float* outputBuffer() { return output.empty() ? input.data() : output.data(); }

    const UINT32 channels;
    const UINT32 maxFrames;
    MediaType format;
    std::vector<float> input;
    std::vector<float> output;
};

// Interleaved frames whose channel c carries a tone of its own, amplitude 0.5, so that every
// channel is told apart and none is silent.
inline std::vector<float> toneFrames(UINT32 channels, UINT32 frames, UINT32 firstFrame = 0) {
    std::vector<float> samples(std::size_t{channels} * frames);
    for (UINT32 j = 0; j < frames; ++j) {
        for (UINT32 c = 0; c < channels; ++c) {
            const double t = static_cast<double>(firstFrame + j) / 48000.0;
            samples[std::size_t{j} * channels + c] = static_cast<float>(
                0.5 * std::sin(2.0 * 3.141592653589793 * (300.0 + 170.0 * c) * t));
        }
    }
    return samples;
}

inline std::vector<float> channelOf(const std::vector<float>& frames, UINT32 channels, UINT32 c) {
    std::vector<float> samples;
    for (std::size_t j = c; j < frames.size(); j += channels) samples.push_back(frames[j]);
    return samples;
}
