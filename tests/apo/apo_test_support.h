/*
 * Supplies the inputs that the APO tests feed to the framework, and a processing object whose
 * answers a test can steer. The format helpers return plain descriptions, MediaTypeRef turns one
 * into a reference-counted media type and gives the reference back at scope end, and
 * testRegistration fills the record a TestApo is built over. A test sets TestApo's public fields
 * first and then calls the base's methods, which reach the overrides through virtual dispatch.
 */
#pragma once
// Formats, media types and a minimal concrete APO for exercising the framework layer.
#include <utility>

#include "platform/apo/audio_media_type.h"
#include "platform/apo/base_audio_processing_object.h"
#include "tests/support/undescribable_media_type.h"

inline constexpr GUID pcmSubtype{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The mask is not derived from the channel count: floatFormat(3, 44100.0f) still carries 0x3, so a
// test that cares about the mask passes its own.
inline UNCOMPRESSEDAUDIOFORMAT floatFormat(DWORD channels, FLOAT framesPerSecond,
                                           DWORD mask = 0x3) {
    return {APO_FORMAT_IEEE_FLOAT, channels, 4, 32, framesPerSecond, mask};
}

inline UNCOMPRESSEDAUDIOFORMAT pcm16Format(DWORD channels, FLOAT framesPerSecond) {
    return {pcmSubtype, channels, 2, 16, framesPerSecond, 0x3};
}

// The C structure has no comparison of its own and EXPECT_EQ needs one. Rates are compared
// exactly, so a description whose rate is NaN does not even equal itself.
inline bool operator==(const UNCOMPRESSEDAUDIOFORMAT& a, const UNCOMPRESSEDAUDIOFORMAT& b) {
    return a.guidFormatType == b.guidFormatType && a.dwSamplesPerFrame == b.dwSamplesPerFrame &&
           a.dwBytesPerSampleContainer == b.dwBytesPerSampleContainer &&
           a.dwValidBitsPerSample == b.dwValidBitsPerSample &&
           a.fFramesPerSecond == b.fFramesPerSecond && a.dwChannelMask == b.dwChannelMask;
}

// Owns one reference to a media type.
class MediaTypeRef {
  public:
    MediaTypeRef() = default;
    explicit MediaTypeRef(const UNCOMPRESSEDAUDIOFORMAT& format) {
        CreateAudioMediaTypeFromUncompressedAudioFormat(&format, &type);
    }
    MediaTypeRef(const MediaTypeRef&) = delete;
    MediaTypeRef& operator=(const MediaTypeRef&) = delete;
    MediaTypeRef(MediaTypeRef&& other) noexcept : type(std::exchange(other.type, nullptr)) {}
    // Swapping leaves the old reference in other, whose destructor releases it; for a temporary
    // that is the end of the statement.
    MediaTypeRef& operator=(MediaTypeRef&& other) noexcept {
        std::swap(type, other.type);
        return *this;
    }
    ~MediaTypeRef() {
        if (type != nullptr) type->Release();
    }

    IAudioMediaType* get() const { return type; }
    // Drops the reference held so far, so that writing through the returned address cannot leak
    // it. Whatever is stored there is adopted without an AddRef.
    IAudioMediaType** put() {
        *this = MediaTypeRef();
        return &type;
    }
    // Needs a held type. The result code is not looked at, so a type that fails without writing
    // yields the zeroed format.
    UNCOMPRESSEDAUDIOFORMAT description() const {
        UNCOMPRESSEDAUDIOFORMAT format{};
        type->GetUncompressedAudioFormat(&format);
        return format;
    }

  private:
    IAudioMediaType* type = nullptr;
};

// The registration record of a system effect with one input and one output that may process in
// place and needs matching channels, rates and bit sizes.
inline APO_REG_PROPERTIES testRegistration() {
    APO_REG_PROPERTIES properties{};
    properties.clsid = {
        0x6A0C2E51, 0x94B7, 0x4D3A, {0x8E, 0x21, 0x5F, 0x7C, 0x0B, 0x93, 0xD4, 0x16}};
    // APO_FLAG_DEFAULT combines the three must-match flags. The in-place flag is added on top, and
    // the lock tests take it away to bring the overlap check into play.
    properties.Flags = static_cast<APO_FLAG>(APO_FLAG_DEFAULT | APO_FLAG_INPLACE);
    properties.u32MajorVersion = 1;
    // Equal minimum and maximum mean exactly one connection on each side; zero inputs pass only
    // after a test lowers the minimum.
    properties.u32MinInputConnections = 1;
    properties.u32MaxInputConnections = 1;
    properties.u32MinOutputConnections = 1;
    properties.u32MaxOutputConnections = 1;
    properties.u32MaxInstances = 0xFFFFFFFF;
    properties.u32NumAPOInterfaces = 1;
    properties.iidAPOInterfaceList[0] = IID_IAudioProcessingObject;
    return properties;
}

// The least a concrete APO adds to the base; what it answers beyond that is set per test.
class TestApo : public CBaseAudioProcessingObject {
  public:
    // Tests change the record after construction and expect the new values to count, so it must
    // outlive this object.
    explicit TestApo(const APO_REG_PROPERTIES* properties)
        : CBaseAudioProcessingObject(properties) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppvObject) override {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    // The count is fixed because tests hold the object by value; Release never deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) override {
        *pTime = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(UINT32, BYTE*) override { return S_OK; }
    void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32,
                                      APO_CONNECTION_PROPERTY**) override {}

    // Replace the base's format rule when asked, to show that LockForProcess asks through the
    // vtable.
    HRESULT STDMETHODCALLTYPE
    IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                           IAudioMediaType** ppSupportedInputFormat) override {
        // Checked first, so refusal wins when both switches are set. The result pointer is left
        // untouched.
        if (refuseInputFormats) return APOERR_FORMAT_NOT_SUPPORTED;
        if (acceptAnyFormat) return acceptRequested(pRequestedInputFormat, ppSupportedInputFormat);
        return CBaseAudioProcessingObject::IsInputFormatSupported(
            pOppositeFormat, pRequestedInputFormat, ppSupportedInputFormat);
    }
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(
        IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
        IAudioMediaType** ppSupportedOutputFormat) override {
        // There is no refusing switch on this side; outputs are either all accepted or judged by
        // the base.
        if (acceptAnyFormat)
            return acceptRequested(pRequestedOutputFormat, ppSupportedOutputFormat);
        return CBaseAudioProcessingObject::IsOutputFormatSupported(
            pOppositeFormat, pRequestedOutputFormat, ppSupportedOutputFormat);
    }

    bool locked() const { return m_bIsLocked; }

    bool acceptAnyFormat = false;
    bool refuseInputFormats = false;
    HRESULT connectionInfoResult = S_OK;

  protected:
    HRESULT ValidateAndCacheConnectionInfo(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32,
                                           APO_CONNECTION_DESCRIPTOR**) override {
        return connectionInfoResult;
    }

  private:
    static HRESULT acceptRequested(IAudioMediaType* requested, IAudioMediaType** supported) {
        // The caller receives its own reference to the very type it asked about and must release
        // it. The requested type must not be null.
        requested->AddRef();
        *supported = requested;
        return S_OK;
    }
};
