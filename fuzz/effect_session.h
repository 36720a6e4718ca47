#pragma once
// One effect made as COM makes it (DllGetClassObject, CreateInstance) and driven as the audio
// engine drives it: a float stream of one input and one output connection, locked, one
// APOProcess call per period, unlocked and released. Any step that does not go as the engine
// expects aborts the fuzzing process, since it is a finding.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "effect/reg_properties.h"
#include "effect/velomar_apo.h"
#include "module/module_exports.h"
#include "platform/apo/audio_media_type.h"
#include "tests/support/engine_connections.h"

[[noreturn]] inline void fuzzFailure(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

class EffectSession {
  public:
    // channels interleaved float channels, buffers of maxFrames frames, in place or apart.
    EffectSession(UINT32 channels, UINT32 maxFrames, bool inPlace)
        : channels(channels),
          maxFrames(maxFrames),
          input(std::size_t{channels} * maxFrames),
          output(inPlace ? 0 : std::size_t{channels} * maxFrames) {
        IClassFactory* factory = nullptr;
        if (DllGetClassObject(CLSID_VelomarAPO, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)) != S_OK)
            fuzzFailure("no class factory");
        const HRESULT created = factory->CreateInstance(nullptr, IID_IAudioProcessingObject,
                                                        reinterpret_cast<void**>(&apo));
        factory->Release();
        if (created != S_OK) fuzzFailure("no effect");
        if (apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)) !=
                S_OK ||
            apo->QueryInterface(IID_IAudioProcessingObjectConfiguration,
                                reinterpret_cast<void**>(&configuration)) != S_OK)
            fuzzFailure("an interface is missing");

        const UNCOMPRESSEDAUDIOFORMAT format{APO_FORMAT_IEEE_FLOAT, channels, 4, 32, 48000.0f, 0};
        const HRESULT described =
            CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &mediaType);
        if (FAILED(described)) fuzzFailure("no media type");
        float* inBuffer = input.data();
        float* outBuffer = inPlace ? inBuffer : output.data();
        connections.connect(inBuffer, outBuffer, maxFrames, mediaType);
    }
    ~EffectSession() {
        if (locked) configuration->UnlockForProcess();
        configuration->Release();
        rt->Release();
        if (apo->Release() != 0) fuzzFailure("the effect outlived its last reference");
        mediaType->Release();
    }
    EffectSession(const EffectSession&) = delete;
    EffectSession& operator=(const EffectSession&) = delete;

    void lock() {
        if (connections.lockFor(configuration) != S_OK) fuzzFailure("the lock failed");
        locked = true;
    }
    void unlock() {
        if (configuration->UnlockForProcess() != S_OK) fuzzFailure("the unlock failed");
        locked = false;
    }

    // One period: the first frames frames of the input buffer, with the raw 32-bit flags value
    // the engine writes.
    void process(UINT32 frames, UINT32 flags) { connections.processPeriod(rt, frames, flags); }

    VelomarAPO* effect() const { return static_cast<VelomarAPO*>(apo); }
    float* inputBuffer() { return input.data(); }
    float* outputBuffer() { return output.empty() ? input.data() : output.data(); }
    const APO_CONNECTION_PROPERTY& outputRecord() const { return connections.outProperty; }
    APO_CONNECTION_PROPERTY& outputRecord() { return connections.outProperty; }

    const UINT32 channels;
    const UINT32 maxFrames;

  private:
    IAudioProcessingObject* apo = nullptr;
    IAudioProcessingObjectRT* rt = nullptr;
    IAudioProcessingObjectConfiguration* configuration = nullptr;
    IAudioMediaType* mediaType = nullptr;
    std::vector<float> input;
    std::vector<float> output;
    EngineConnections connections;
    bool locked = false;
};

// Checks the first frames frames of a processed period: every channel, processed or passed
// through, gives finite samples in [-1, +1].
inline void checkProcessedPeriod(const float* output, UINT32 channels, UINT32 frames) {
    for (std::size_t j = 0; j < frames; ++j) {
        for (UINT32 c = 0; c < channels; ++c) {
            const float y = output[j * channels + c];
            if (!std::isfinite(y)) fuzzFailure("an output sample is not finite");
            if (std::fabs(y) > 1.0f) fuzzFailure("an output sample is beyond full scale");
        }
    }
}
