#pragma once
#include "tests/wine/sdk_host/sdk_apo.h"

namespace sdk {

// The engine's side of a format: an IAudioMediaType of the host's own making, as the audio
// engine passes to format queries and connection descriptors. describable false: a format that
// cannot describe itself as uncompressed (GetUncompressedAudioFormat fails with E_NOTIMPL).
class EngineMediaType final : public IAudioMediaType {
  public:
    explicit EngineMediaType(const UNCOMPRESSEDAUDIOFORMAT& description, bool describable = true);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override;
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) override;
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
    HRESULT STDMETHODCALLTYPE
    GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) override;

    // References held by others than the creator: 0 once everything handed out came back.
    LONG outstanding() const { return references - 1; }

  private:
    LONG references = 1;
    UNCOMPRESSEDAUDIOFORMAT format;
    WAVEFORMATEXTENSIBLE wave{};
    bool describable;
};

UNCOMPRESSEDAUDIOFORMAT floatFormat(DWORD channels, FLOAT framesPerSecond);
UNCOMPRESSEDAUDIOFORMAT pcm16Format(DWORD channels, FLOAT framesPerSecond);

}  // namespace sdk
