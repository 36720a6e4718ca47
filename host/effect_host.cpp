/*
 * Drives one COM audio effect through a float stream with one input and one output connection.
 * Starting collects the interfaces, initialises the effect, agrees one format for both sides,
 * allocates the period buffers and locks. Each period is then copied into a private buffer,
 * processed and copied out, until stopping unlocks the effect. The locked flag ties these phases
 * together: processing and unlocking happen only while it is set. A failing step leaves its name
 * behind along with the returned HRESULT.
 */
#include "host/effect_host.h"

#include <algorithm>
#include <cstring>

#include "platform/apo/audio_media_type.h"

namespace {

// The speaker layouts a mono or stereo endpoint reports; other channel counts go without one.
constexpr DWORD speakerFrontCentre = 0x4;
constexpr DWORD speakerFrontLeftRight = 0x3;

DWORD channelMaskFor(UINT32 channels) {
    if (channels == 1) return speakerFrontCentre;
    if (channels == 2) return speakerFrontLeftRight;
    return 0;
}

template <typename Interface>
void releaseInterface(Interface*& pointer) {
    // Clearing the pointer afterwards makes a second release of the same member harmless, and the
    // null test covers a start that ended before every interface was obtained.
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
}

}  // namespace

// No reference is added here, yet releaseAll() releases this pointer, so the caller hands its own
// reference over.
EffectHost::EffectHost(IUnknown* effect) : unknown(effect) {}

EffectHost::~EffectHost() {
    // The flag is set only after LockForProcess succeeds, so configuration is non-null here.
    // Unlocking has to come before the release of that interface.
    if (locked) configuration->UnlockForProcess();
    locked = false;
    releaseAll();
}

void EffectHost::releaseAll() {
    releaseInterface(format);
    releaseInterface(configuration);
    releaseInterface(rt);
    releaseInterface(apo);
    releaseInterface(unknown);
}

HRESULT EffectHost::fail(const char* name, HRESULT hr) {
    step = name;
    return hr;
}

HRESULT EffectHost::start(const HostStream& requested) {
    if (unknown == nullptr) return fail("QueryInterface", E_POINTER);
    // The interface stays set after stop() and after a failure in a later step, so a host serves
    // one stream. Querying again would overwrite held references and leak them.
    if (apo != nullptr) return fail("start (already called once)", E_UNEXPECTED);
    if (requested.channels == 0 || requested.periodFrames == 0)
        return fail("LockForProcess", E_INVALIDARG);
    stream = requested;

    HRESULT hr =
        unknown->QueryInterface(IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo));
    if (FAILED(hr)) return fail("QueryInterface(IAudioProcessingObject)", hr);
    hr = unknown->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt));
    if (FAILED(hr)) return fail("QueryInterface(IAudioProcessingObjectRT)", hr);
    hr = unknown->QueryInterface(IID_IAudioProcessingObjectConfiguration,
                                 reinterpret_cast<void**>(&configuration));
    if (FAILED(hr)) return fail("QueryInterface(IAudioProcessingObjectConfiguration)", hr);
    // The engine places only system effects in this slot: the marker must be there.
    IAudioSystemEffects* marker = nullptr;
    hr = unknown->QueryInterface(IID_IAudioSystemEffects, reinterpret_cast<void**>(&marker));
    if (FAILED(hr)) return fail("QueryInterface(IAudioSystemEffects)", hr);
    releaseInterface(marker);

    APO_REG_PROPERTIES* properties = nullptr;
    hr = apo->GetRegistrationProperties(&properties);
    if (FAILED(hr)) return fail("GetRegistrationProperties", hr);
    APOInitSystemEffects init{};
    init.APOInit.cbSize = sizeof init;
    // The class id is copied by value, so the properties can be freed before Initialize reads it.
    init.APOInit.clsid = properties->clsid;
    CoTaskMemFree(properties);
    hr = apo->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init));
    if (FAILED(hr)) return fail("Initialize", hr);

    UNCOMPRESSEDAUDIOFORMAT description{};
    description.guidFormatType = APO_FORMAT_IEEE_FLOAT;
    description.dwSamplesPerFrame = stream.channels;
    description.dwBytesPerSampleContainer = sizeof(float);
    description.dwValidBitsPerSample = 32;
    description.fFramesPerSecond = stream.framesPerSecond;
    description.dwChannelMask = channelMaskFor(stream.channels);
    hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&description, &format);
    if (FAILED(hr)) return fail("CreateAudioMediaTypeFromUncompressedAudioFormat", hr);

    // Input first with no opposite yet, then the output against the agreed input, as the engine
    // asks.
    IAudioMediaType* supported = nullptr;
    hr = apo->IsInputFormatSupported(nullptr, format, &supported);
    releaseInterface(supported);
    // S_FALSE is a success code that FAILED() lets through, so a mere counter-proposal is turned
    // into an error. Any suggested format has already been released.
    if (hr == S_FALSE) hr = APOERR_FORMAT_NOT_SUPPORTED;
    if (FAILED(hr)) return fail("IsInputFormatSupported", hr);
    hr = apo->IsOutputFormatSupported(format, format, &supported);
    releaseInterface(supported);
    if (hr == S_FALSE) hr = APOERR_FORMAT_NOT_SUPPORTED;
    if (FAILED(hr)) return fail("IsOutputFormatSupported", hr);

    // Widened before multiplying so the product is not cut to 32 bits. The descriptors below carry
    // the addresses of these buffers, which therefore must not be resized while locked.
    const std::size_t samples = static_cast<std::size_t>(stream.periodFrames) * stream.channels;
    inputBuffer.assign(samples, 0.0f);
    outputBuffer.assign(samples, 0.0f);
    APO_CONNECTION_DESCRIPTOR input{
        APO_CONNECTION_BUFFER_TYPE_ALLOCATED, reinterpret_cast<UINT_PTR>(inputBuffer.data()),
        stream.periodFrames, format, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    APO_CONNECTION_DESCRIPTOR output{
        APO_CONNECTION_BUFFER_TYPE_ALLOCATED, reinterpret_cast<UINT_PTR>(outputBuffer.data()),
        stream.periodFrames, format, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    APO_CONNECTION_DESCRIPTOR* inputs[] = {&input};
    APO_CONNECTION_DESCRIPTOR* outputs[] = {&output};
    hr = configuration->LockForProcess(1, inputs, 1, outputs);
    if (FAILED(hr)) return fail("LockForProcess", hr);
    locked = true;
    step.clear();
    return S_OK;
}

void EffectHost::process(const float* input, float* output, UINT32 frames) {
    if (!locked) return;
    // A larger request is cut to the locked period: with 480 agreed, a call for 600 reads and
    // writes 480 frames and leaves the rest of the caller's output untouched.
    frames = std::min(frames, stream.periodFrames);
    const std::size_t samples = static_cast<std::size_t>(frames) * stream.channels;
    std::copy(input, input + samples, inputBuffer.begin());

    APO_CONNECTION_PROPERTY in{reinterpret_cast<UINT_PTR>(inputBuffer.data()), frames, BUFFER_VALID,
                               APO_CONNECTION_PROPERTY_SIGNATURE};
    // Starts as invalid with no frames, so an effect that never fills in the record yields
    // silence.
    APO_CONNECTION_PROPERTY out{reinterpret_cast<UINT_PTR>(outputBuffer.data()), 0, BUFFER_INVALID,
                                APO_CONNECTION_PROPERTY_SIGNATURE};
    APO_CONNECTION_PROPERTY* inputs[] = {&in};
    APO_CONNECTION_PROPERTY* outputs[] = {&out};
    rt->APOProcess(1, inputs, 1, outputs);

    std::size_t delivered = 0;
    // Any other flag, silent included, delivers nothing. For 480 stereo frames of which the effect
    // reports 400, 800 samples are copied and the remaining 160 zeroed.
    if (out.u32BufferFlags == BUFFER_VALID)
        delivered =
            static_cast<std::size_t>(std::min(out.u32ValidFrameCount, frames)) * stream.channels;
    std::copy(outputBuffer.begin(), outputBuffer.begin() + static_cast<std::ptrdiff_t>(delivered),
              output);
    std::fill(output + delivered, output + samples, 0.0f);
}

HRESULT EffectHost::stop() {
    if (!locked) return fail("UnlockForProcess", APOERR_ALREADY_UNLOCKED);
    // Cleared before the call so that the destructor does not unlock again if this attempt fails.
    locked = false;
    const HRESULT hr = configuration->UnlockForProcess();
    if (FAILED(hr)) return fail("UnlockForProcess", hr);
    return S_OK;
}
