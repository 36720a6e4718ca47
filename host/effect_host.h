#pragma once
#include <string>
#include <vector>

#include "platform/apo/apo_interfaces.h"

// The stream an effect is driven with: interleaved 32-bit float frames.
struct HostStream {
    UINT32 channels = 0;        // samples per frame, 1 to 4096
    FLOAT framesPerSecond = 0;  // Hz, 10 to 384000
    UINT32 periodFrames = 0;    // frames per APOProcess call, at least 1
};

// Drives one APO as the audio engine does: Initialize with a system-effects record, format
// negotiation for both sides, LockForProcess with real connection descriptors, one APOProcess per
// period on buffers of the host's own, UnlockForProcess, release. Not for concurrent use.
class EffectHost {
  public:
    // Takes over the one reference to effect (may be null: start then fails with E_POINTER).
    explicit EffectHost(IUnknown* effect);
    ~EffectHost();  // unlocks when still locked, then releases every interface held
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    // Everything up to a locked effect. S_OK, or the first failing HRESULT with the step named by
    // failedStep() ("IsInputFormatSupported", ...). A format the effect would only accept changed
    // (S_FALSE) counts as APOERR_FORMAT_NOT_SUPPORTED: the stream's format is fixed. Once per host.
    HRESULT start(const HostStream& stream);

    // One engine period: frames (0 to periodFrames) interleaved frames from input go through
    // APOProcess into output (input and output may be the same array). The output connection's
    // flags decide: BUFFER_VALID copies its frames, anything else writes silence. Only after a
    // successful start.
    void process(const float* input, float* output, UINT32 frames);

    // UnlockForProcess. S_OK, or its failure (failedStep() "UnlockForProcess").
    HRESULT stop();

    const std::string& failedStep() const { return step; }

  private:
    HRESULT fail(const char* name, HRESULT hr);
    void releaseAll();

    IUnknown* unknown = nullptr;
    IAudioProcessingObject* apo = nullptr;
    IAudioProcessingObjectRT* rt = nullptr;
    IAudioProcessingObjectConfiguration* configuration = nullptr;
    IAudioMediaType* format = nullptr;
    HostStream stream;
    std::vector<float> inputBuffer;  // the connections' buffers, periodFrames * channels each
    std::vector<float> outputBuffer;
    bool locked = false;
    std::string step;
};
