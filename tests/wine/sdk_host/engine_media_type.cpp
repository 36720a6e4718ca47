/*
 * Gives the test host media types of its own to pass to the effect. The constructor turns one
 * uncompressed description into a matching wave format, and the two getters hand out either form.
 * References are counted but the object does not delete itself, so its creator must keep it alive
 * for as long as the effect holds a pointer to it. The two functions at the end make the
 * descriptions to build from.
 */
#include "tests/wine/sdk_host/engine_media_type.h"

namespace sdk {

EngineMediaType::EngineMediaType(const UNCOMPRESSEDAUDIOFORMAT& description, bool describable)
    : format(description), describable(describable) {
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = static_cast<WORD>(description.dwSamplesPerFrame);
    wave.Format.nSamplesPerSec = static_cast<DWORD>(description.fFramesPerSecond);
    wave.Format.wBitsPerSample = static_cast<WORD>(description.dwBytesPerSampleContainer * 8);
    // Stereo float gives 2 * 4 = 8 bytes a frame, and at 48000 frames 384000 bytes a second.
    wave.Format.nBlockAlign =
        static_cast<WORD>(description.dwSamplesPerFrame * description.dwBytesPerSampleContainer);
    wave.Format.nAvgBytesPerSec = wave.Format.nSamplesPerSec * wave.Format.nBlockAlign;
    // Counts only the bytes that follow the basic structure: 40 - 18 = 22.
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = static_cast<WORD>(description.dwValidBitsPerSample);
    wave.dwChannelMask = description.dwChannelMask;
    wave.SubFormat = description.guidFormatType;
}

HRESULT STDMETHODCALLTYPE EngineMediaType::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IAudioMediaType)) {
        *ppvObject = static_cast<IAudioMediaType*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

// The host owns these on its stack; the count only tells whether the effect gave back what it took.
ULONG STDMETHODCALLTYPE EngineMediaType::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&references));
}

ULONG STDMETHODCALLTYPE EngineMediaType::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&references));
}

HRESULT STDMETHODCALLTYPE EngineMediaType::IsCompressedFormat(BOOL* pfCompressed) {
    if (pfCompressed == nullptr) return E_POINTER;
    *pfCompressed = FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EngineMediaType::IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) {
    if (pIAudioType == nullptr || pdwFlags == nullptr) return E_POINTER;
    *pdwFlags = pIAudioType == this ? 0xE : 0;
    // Only the very same object counts as equal; another one with the same format gets S_FALSE.
    return *pdwFlags == 0xE ? S_OK : S_FALSE;
}

const WAVEFORMATEX* STDMETHODCALLTYPE EngineMediaType::GetAudioFormat() {
    return &wave.Format;
}

HRESULT STDMETHODCALLTYPE
EngineMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) {
    // Tested before the pointer, so such a type answers E_NOTIMPL even to a null argument.
    if (!describable) return E_NOTIMPL;
    if (pUncompressedAudioFormat == nullptr) return E_POINTER;
    *pUncompressedAudioFormat = format;
    return S_OK;
}

UNCOMPRESSEDAUDIOFORMAT floatFormat(DWORD channels, FLOAT framesPerSecond) {
    // Four bytes and 32 valid bits a sample. The channel mask is 0x3 whatever the channel count,
    // for mono too.
    return {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, channels, 4, 32, framesPerSecond, 0x3};
}

UNCOMPRESSEDAUDIOFORMAT pcm16Format(DWORD channels, FLOAT framesPerSecond) {
    return {KSDATAFORMAT_SUBTYPE_PCM, channels, 2, 16, framesPerSecond, 0x3};
}

}  // namespace sdk
