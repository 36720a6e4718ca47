#pragma once
// A media type that cannot describe itself, as a compressed format from elsewhere might: for the
// suites that hand one to an APO's format and lock calls.
#include "platform/apo/apo_interfaces.h"

class UndescribableMediaType final : public IAudioMediaType {
  public:
    static constexpr HRESULT failure = static_cast<HRESULT>(0x88890008u);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppvObject) override {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override {
        *pfCompressed = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType*, DWORD*) override { return S_FALSE; }
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return nullptr; }
    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT*) override {
        return failure;
    }
};
