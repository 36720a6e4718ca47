/*
 * Implements IAudioMediaType for uncompressed formats. The creation function copies the caller's
 * description into a new object, whose constructor derives a WAVEFORMATEXTENSIBLE from it, so both
 * views come from one source. Neither changes afterwards, and the getters need no lock; the
 * reference count is the only thing that moves. IsEqual reads the other object through its
 * interface alone, so it also works against foreign implementations.
 */
#include "platform/apo/audio_media_type.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "platform/apo/module_objects.h"

namespace {

// Wave format fields are narrower than the description's; a value too large for one saturates.
WORD toWord(std::uint64_t value) {
    // 70000 becomes 65535; a bare cast would wrap it to 4464, a plausible but wrong value.
    return static_cast<WORD>(std::min<std::uint64_t>(value, std::numeric_limits<WORD>::max()));
}

DWORD toDword(std::uint64_t value) {
    return static_cast<DWORD>(std::min<std::uint64_t>(value, std::numeric_limits<DWORD>::max()));
}

// WAVEFORMATEX counts whole frames per second; a rate it cannot hold becomes 0 or the maximum.
DWORD wholeFramesPerSecond(FLOAT framesPerSecond) {
    // Written as a negation so that a rate that is not a number, for which each comparison is
    // false, also ends here.
    if (!(framesPerSecond > 0.0f)) return 0;
    const double rounded = std::round(static_cast<double>(framesPerSecond));
    // Must come before the cast, since converting a double that is out of range is undefined;
    // infinity is caught here too.
    if (rounded >= static_cast<double>(std::numeric_limits<DWORD>::max())) {
        return std::numeric_limits<DWORD>::max();
    }
    return static_cast<DWORD>(rounded);
}

WAVEFORMATEXTENSIBLE waveFormatOf(const UNCOMPRESSEDAUDIOFORMAT& format) {
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = toWord(format.dwSamplesPerFrame);
    wave.Format.nSamplesPerSec = wholeFramesPerSecond(format.fFramesPerSecond);
    // The container's width, not the valid bits, which go into wValidBitsPerSample below. Stereo
    // in 4-byte containers at 48000 gives 32 bits, a block of 2 * 4 = 8 bytes and 384000 bytes per
    // second.
    wave.Format.wBitsPerSample = toWord(std::uint64_t{format.dwBytesPerSampleContainer} * 8u);
    // Widened to 64 bits before multiplying, so that an oversized product reaches toWord whole and
    // saturates instead of wrapping first.
    wave.Format.nBlockAlign =
        toWord(std::uint64_t{wave.Format.nChannels} * format.dwBytesPerSampleContainer);
    wave.Format.nAvgBytesPerSec =
        toDword(std::uint64_t{wave.Format.nSamplesPerSec} * wave.Format.nBlockAlign);
    // The bytes that follow the WAVEFORMATEX header: 40 - 18 = 22.
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = toWord(format.dwValidBitsPerSample);
    wave.dwChannelMask = format.dwChannelMask;
    wave.SubFormat = format.guidFormatType;
    return wave;
}

bool sameDescription(const UNCOMPRESSEDAUDIOFORMAT& a, const UNCOMPRESSEDAUDIOFORMAT& b) {
    // The subtype is left out, because IsEqual has compared it already. Rates must match exactly,
    // and one that is not a number does not even equal itself.
    return a.dwSamplesPerFrame == b.dwSamplesPerFrame &&
           a.dwBytesPerSampleContainer == b.dwBytesPerSampleContainer &&
           a.dwValidBitsPerSample == b.dwValidBitsPerSample &&
           a.fFramesPerSecond == b.fFramesPerSecond && a.dwChannelMask == b.dwChannelMask;
}

// The bytes a wave format carries after its WAVEFORMATEX header, which IsEqual compares as the
// user data. Both null (nothing to compare) counts as the same.
bool sameExtraData(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
    // With at least one side null, a == b holds just when both are.
    if (a == nullptr || b == nullptr) return a == b;
    // Equal lengths must be settled first, since memcmp reads a->cbSize bytes from both sides.
    if (a->cbSize != b->cbSize) return false;
    return std::memcmp(reinterpret_cast<const BYTE*>(a) + sizeof(WAVEFORMATEX),
                       reinterpret_cast<const BYTE*>(b) + sizeof(WAVEFORMATEX), a->cbSize) == 0;
}

// An immutable description of one uncompressed format; any thread may use it.
class AudioMediaType final : public IAudioMediaType {
  public:
    explicit AudioMediaType(const UNCOMPRESSEDAUDIOFORMAT& description)
        : format(description), waveFormat(waveFormatOf(description)) {
        g_objectCount.fetch_add(1);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IAudioMediaType)) {
            *ppvObject = static_cast<IAudioMediaType*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return refCount.fetch_add(1) + 1; }

    ULONG STDMETHODCALLTYPE Release() override {
        // The value fetch_sub returns decides, not a second read of refCount: another thread may
        // change the count in between, and after the delete the member no longer exists. With two
        // threads releasing at a count of 2, just one of them sees 0.
        const ULONG remaining = refCount.fetch_sub(1) - 1;
        if (remaining == 0) delete this;
        return remaining;
    }

    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override {
        if (pfCompressed == nullptr) return E_POINTER;
        *pfCompressed = FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) override {
        if (pIAudioType == nullptr || pdwFlags == nullptr) return E_POINTER;
        UNCOMPRESSEDAUDIOFORMAT other{};
        const HRESULT described = pIAudioType->GetUncompressedAudioFormat(&other);
        // A failure of the other object is reported as a bad argument, and the flags stay
        // unwritten.
        if (FAILED(described)) return E_INVALIDARG;
        DWORD flags = 0;
        // The numeric fields are compared only under one subtype, so the data flag never appears
        // without the types flag.
        if (IsEqualGUID(format.guidFormatType, other.guidFormatType)) {
            flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
            if (sameDescription(format, other)) flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
        }
        // For an extensible format these bytes hold valid bits, channel mask and subtype. A plain
        // WAVEFORMATEX with cbSize 0 therefore misses this flag and gives S_FALSE, even when its
        // description agrees in full.
        if (sameExtraData(&waveFormat.Format, pIAudioType->GetAudioFormat())) {
            flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
        }
        *pdwFlags = flags;
        constexpr DWORD all = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                              AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
        return flags == all ? S_OK : S_FALSE;
    }

    // Points into this object, so it is valid only while the caller holds a reference.
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return &waveFormat.Format; }

    HRESULT STDMETHODCALLTYPE
    GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) override {
        if (pUncompressedAudioFormat == nullptr) return E_POINTER;
        *pUncompressedAudioFormat = format;
        return S_OK;
    }

  private:
    // Its holder may keep it after every effect is gone: until it is destroyed, the module's code
    // must stay loaded.
    ~AudioMediaType() { g_objectCount.fetch_sub(1); }

    // Starts at one for the creator, so the creation function hands the object on without an
    // AddRef.
    std::atomic<ULONG> refCount{1};
    const UNCOMPRESSEDAUDIOFORMAT format;
    const WAVEFORMATEXTENSIBLE waveFormat;
};

}  // namespace

HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(
    const UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat, IAudioMediaType** ppIAudioMediaType) {
    if (pUncompressedAudioFormat == nullptr || ppIAudioMediaType == nullptr) return E_POINTER;
    auto* mediaType = new (std::nothrow) AudioMediaType(*pUncompressedAudioFormat);
    // The output pointer is left unwritten here and in the case above.
    if (mediaType == nullptr) return E_OUTOFMEMORY;
    *ppIAudioMediaType = mediaType;
    return S_OK;
}
