/*
 * Supplies the standard behaviour of an audio effect, steered by its registration record. Both
 * format queries lead to negotiateFormat, which applies the default rule and then the record's
 * matching flags. LockForProcess works from cheap checks to costly ones: pointers and counts, then
 * the cached reference format, format pairs, descriptors, buffer sizes and overlap; then a derived
 * class's hook runs and the object counts as locked. The cached format also answers
 * GetInputChannelCount. Lock and unlock share m_critSec, which guards m_bIsLocked.
 */
#include "platform/apo/base_audio_processing_object.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/apo/audio_media_type.h"

namespace {

bool hasFlag(const APO_REG_PROPERTIES& properties, APO_FLAG flag) {
    // True when at least one bit of flag is set, so it should be asked about one flag at a time.
    return (static_cast<UINT32>(properties.Flags) & static_cast<UINT32>(flag)) != 0;
}

// Byte range [begin, end) a connection buffer may use when it holds its maximum frame count.
struct BufferExtent {
    std::uint64_t begin;
    std::uint64_t end;
};

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    // Dividing the limit finds an overflow without causing one; the test for zero comes first
    // because it guards that division.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

BufferExtent extentOf(const APO_CONNECTION_DESCRIPTOR& connection,
                      const UNCOMPRESSEDAUDIOFORMAT& format) {
    // 480 frames of stereo in 4-byte containers take 480 * 8 = 3840 bytes, so a buffer at 0x1000
    // ends at 0x1F00.
    const std::uint64_t frameBytes =
        std::uint64_t{format.dwSamplesPerFrame} * format.dwBytesPerSampleContainer;
    const std::uint64_t bytes = saturatingProduct(connection.u32MaxFrameCount, frameBytes);
    const std::uint64_t begin = connection.pBuffer;
    // The distance to the highest address: a length beyond it is cut to it, so end cannot wrap
    // below begin and hide an overlap.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - begin;
    return {begin, begin + (bytes < room ? bytes : room)};
}

bool overlap(const BufferExtent& a, const BufferExtent& b) {
    // The ends are exclusive, so buffers that merely touch, such as [0, 100) and [100, 200), do
    // not overlap.
    return a.begin < b.end && b.begin < a.end;
}

}  // namespace

// The record is kept by pointer, not copied, so it must outlive the object.
CBaseAudioProcessingObject::CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties)
    : m_pRegProperties(pRegProperties) {}

CBaseAudioProcessingObject::~CBaseAudioProcessingObject() = default;

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::Reset() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
CBaseAudioProcessingObject::GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) {
    if (ppRegProps == nullptr) return E_POINTER;
    // The record ends in room for one interface; each further interface follows it.
    const UINT32 interfaces = m_pRegProperties->u32NumAPOInterfaces;
    // Zero and one interface both need no extra room; the test also keeps 0 - 1 from wrapping.
    const SIZE_T further = interfaces > 1 ? interfaces - 1 : 0;
    // Keeps the sum below from wrapping, which could happen where SIZE_T has 32 bits and would
    // allocate less than memcpy writes.
    if (further > (std::numeric_limits<SIZE_T>::max() - sizeof(APO_REG_PROPERTIES)) / sizeof(IID)) {
        return E_OUTOFMEMORY;
    }
    // Three interfaces give 1092 + 2 * 16 = 1124 bytes. The source record must really have that
    // many IIDs behind it, since the copy reads them all.
    const SIZE_T size = sizeof(APO_REG_PROPERTIES) + further * sizeof(IID);
    // COM task memory, because the caller owns the copy and frees it with CoTaskMemFree.
    void* copy = CoTaskMemAlloc(size);
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, m_pRegProperties, size);
    *ppRegProps = static_cast<APO_REG_PROPERTIES*>(copy);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::IsInputFormatSupported(
    IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
    IAudioMediaType** ppSupportedInputFormat) {
    // Input and output follow the same rule with the sides exchanged, which is why one function
    // serves both.
    return negotiateFormat(pOppositeFormat, pRequestedInputFormat, ppSupportedInputFormat);
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::IsOutputFormatSupported(
    IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
    IAudioMediaType** ppSupportedOutputFormat) {
    return negotiateFormat(pOppositeFormat, pRequestedOutputFormat, ppSupportedOutputFormat);
}

HRESULT STDMETHODCALLTYPE
CBaseAudioProcessingObject::GetInputChannelCount(UINT32* pu32ChannelCount) {
    if (pu32ChannelCount == nullptr) return E_POINTER;
    // Initialisation alone does not give a count: the cached value comes from LockForProcess, and
    // is 0 when the record does not demand matching channel counts.
    if (!m_bIsInitialized) return APOERR_NOT_INITIALIZED;
    *pu32ChannelCount = m_u32SamplesPerFrame;
    return S_OK;
}

UINT32 STDMETHODCALLTYPE CBaseAudioProcessingObject::CalcInputFrames(UINT32 u32OutputFrameCount) {
    // One frame in gives one frame out, in both directions; an effect that changes the rate needs
    // its own pair of overrides.
    return u32OutputFrameCount;
}

UINT32 STDMETHODCALLTYPE CBaseAudioProcessingObject::CalcOutputFrames(UINT32 u32InputFrameCount) {
    return u32InputFrameCount;
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::LockForProcess(
    UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
    UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
    // Locking is deferred so that it happens inside the try: std::mutex::lock can throw, and no
    // exception may cross the COM boundary. The guard itself is declared outside, so the mutex
    // stays held until the function returns.
    std::unique_lock<std::mutex> guard(m_critSec, std::defer_lock);
    try {
        guard.lock();
    } catch (...) {
        return E_FAIL;
    }
    // A second lock is refused before anything is cached, so the formats of a running lock stay as
    // they were.
    if (m_bIsLocked) return APOERR_APO_LOCKED;

    const UINT32 counts[2] = {u32NumInputConnections, u32NumOutputConnections};
    APO_CONNECTION_DESCRIPTOR** const sides[2] = {ppInputConnections, ppOutputConnections};
    for (int side = 0; side < 2; ++side) {
        // A count of zero permits a null array. Otherwise only the first entry is read here, as
        // the count has not yet been compared with the registered limits.
        if (counts[side] != 0 && (sides[side] == nullptr || sides[side][0] == nullptr)) {
            return E_POINTER;
        }
    }
    const APO_REG_PROPERTIES& properties = *m_pRegProperties;
    if (u32NumInputConnections < properties.u32MinInputConnections ||
        u32NumInputConnections > properties.u32MaxInputConnections ||
        u32NumOutputConnections < properties.u32MinOutputConnections ||
        u32NumOutputConnections > properties.u32MaxOutputConnections) {
        return APOERR_NUM_CONNECTIONS_INVALID;
    }
    // Only now that the counts are known to be sane is it safe to look at every entry.
    for (int side = 0; side < 2; ++side) {
        // Starts at 1 because entry 0 was checked above.
        for (UINT32 i = 1; i < counts[side]; ++i) {
            if (sides[side][i] == nullptr) return E_POINTER;
        }
    }

    // The first input sets the reference format, or the first output when there are no inputs;
    // with neither, the cache is just cleared. This has to come before checkConnection, which
    // compares each descriptor with the cache.
    HRESULT hr = cacheFormat(u32NumInputConnections != 0    ? ppInputConnections[0]
                             : u32NumOutputConnections != 0 ? ppOutputConnections[0]
                                                            : nullptr);
    if (FAILED(hr)) return hr;

    // A connection without a format is left to the descriptor check below, which names it.
    for (UINT32 i = 0; i < u32NumInputConnections; ++i) {
        IAudioMediaType* const input = ppInputConnections[i]->pFormat;
        // Each input is tried with each output, so 2 inputs and 1 output make 2 pairs.
        for (UINT32 o = 0; o < u32NumOutputConnections; ++o) {
            IAudioMediaType* const output = ppOutputConnections[o]->pFormat;
            if (input == nullptr || output == nullptr) continue;
            if (!formatPairAccepted(input, output)) return APOERR_FORMAT_NOT_SUPPORTED;
        }
    }

    for (int side = 0; side < 2; ++side) {
        for (UINT32 i = 0; i < counts[side]; ++i) {
            // Once this loop is through, each pFormat is known to be non-null, and the overlap
            // test below relies on that.
            hr = checkConnection(*sides[side][i]);
            if (FAILED(hr)) return hr;
        }
    }

    if (u32NumInputConnections != 0 && u32NumOutputConnections != 0) {
        // At equal rates each input frame yields an output frame, so the output needs at least as
        // much room: 480 frames in and 441 out is refused. A mixer is exempt, and only the first
        // connection of each side is compared.
        if (hasFlag(properties, APO_FLAG_FRAMESPERSECOND_MUST_MATCH) &&
            !hasFlag(properties, APO_FLAG_MIXER) &&
            ppOutputConnections[0]->u32MaxFrameCount < ppInputConnections[0]->u32MaxFrameCount) {
            return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
        }
        // An effect that works in place may be given one buffer for both sides; for others,
        // writing output could destroy input not yet read, so each input range is compared with
        // each output range.
        if (!hasFlag(properties, APO_FLAG_INPLACE)) {
            for (UINT32 i = 0; i < u32NumInputConnections; ++i) {
                UNCOMPRESSEDAUDIOFORMAT inputFormat{};
                hr = ppInputConnections[i]->pFormat->GetUncompressedAudioFormat(&inputFormat);
                if (FAILED(hr)) return hr;
                const BufferExtent input = extentOf(*ppInputConnections[i], inputFormat);
                for (UINT32 o = 0; o < u32NumOutputConnections; ++o) {
                    UNCOMPRESSEDAUDIOFORMAT outputFormat{};
                    hr = ppOutputConnections[o]->pFormat->GetUncompressedAudioFormat(&outputFormat);
                    if (FAILED(hr)) return hr;
                    if (overlap(input, extentOf(*ppOutputConnections[o], outputFormat))) {
                        return APOERR_BUFFERS_OVERLAP;
                    }
                }
            }
        }
    }

    // The hook comes last, so an override sees only connections that passed the checks above. It
    // runs with m_critSec held, and as std::mutex is not recursive, it must not call
    // LockForProcess or UnlockForProcess.
    hr = ValidateAndCacheConnectionInfo(u32NumInputConnections, ppInputConnections,
                                        u32NumOutputConnections, ppOutputConnections);
    if (FAILED(hr)) return hr;
    // Set only after the hook agreed, so that a failed attempt can be repeated without an unlock
    // in between.
    m_bIsLocked = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAudioProcessingObject::UnlockForProcess() {
    std::unique_lock<std::mutex> guard(m_critSec, std::defer_lock);
    try {
        guard.lock();
    } catch (...) {
        return E_FAIL;
    }
    // An unlock without a lock is reported instead of ignored; the cached format is not cleared by
    // unlocking.
    if (!m_bIsLocked) return APOERR_ALREADY_UNLOCKED;
    m_bIsLocked = false;
    return S_OK;
}

HRESULT CBaseAudioProcessingObject::ValidateAndCacheConnectionInfo(UINT32,
                                                                   APO_CONNECTION_DESCRIPTOR**,
                                                                   UINT32,
                                                                   APO_CONNECTION_DESCRIPTOR**) {
    // The default has no further demands and caches nothing; the parameters are unnamed because
    // they are not used.
    return S_OK;
}

// Adjustment of a format outside the rule, field by field, to the nearest format inside it: any
// subtype becomes IEEE float in 4-byte containers with 32 valid bits; the channel count is clamped
// into 1..4096 and the rate into 10..384000 frames per second. A clamped channel count drops the
// channel mask (0, no speaker positions), which described the old count. A rate that is not a
// number has no nearest rate: APOERR_FORMAT_NOT_SUPPORTED.
HRESULT CBaseAudioProcessingObject::ValidateDefaultAPOFormat(UNCOMPRESSEDAUDIOFORMAT* pFormat,
                                                             bool* pChanged) {
    if (pFormat == nullptr || pChanged == nullptr) return E_POINTER;
    // Comes before the first change, so a refused format is left as it was. The range test further
    // down would let such a rate through, since its comparisons are both false.
    if (std::isnan(pFormat->fFramesPerSecond)) return APOERR_FORMAT_NOT_SUPPORTED;
    bool changed = false;
    if (!IsEqualGUID(pFormat->guidFormatType, APO_FORMAT_IEEE_FLOAT)) {
        pFormat->guidFormatType = APO_FORMAT_IEEE_FLOAT;
        changed = true;
    }
    if (pFormat->dwBytesPerSampleContainer != sizeof(FLOAT)) {
        pFormat->dwBytesPerSampleContainer = sizeof(FLOAT);
        changed = true;
    }
    if (pFormat->dwValidBitsPerSample != 32) {
        pFormat->dwValidBitsPerSample = 32;
        changed = true;
    }
    // 0 channels become 1, and 5000 become 4096.
    if (pFormat->dwSamplesPerFrame < APO_MIN_SAMPLES_PER_FRAME ||
        pFormat->dwSamplesPerFrame > APO_MAX_SAMPLES_PER_FRAME) {
        pFormat->dwSamplesPerFrame = pFormat->dwSamplesPerFrame < APO_MIN_SAMPLES_PER_FRAME
                                         ? APO_MIN_SAMPLES_PER_FRAME
                                         : APO_MAX_SAMPLES_PER_FRAME;
        pFormat->dwChannelMask = 0;
        changed = true;
    }
    // Both limits are exact as FLOAT, so a rate right at a limit is not reported as changed.
    // Infinity becomes 384000 and negative infinity 10.
    constexpr FLOAT minRate = static_cast<FLOAT>(APO_MIN_FRAMES_PER_SECOND);
    constexpr FLOAT maxRate = static_cast<FLOAT>(APO_MAX_FRAMES_PER_SECOND);
    if (pFormat->fFramesPerSecond < minRate || pFormat->fFramesPerSecond > maxRate) {
        pFormat->fFramesPerSecond = pFormat->fFramesPerSecond < minRate ? minRate : maxRate;
        changed = true;
    }
    *pChanged = changed;
    return S_OK;
}

HRESULT CBaseAudioProcessingObject::negotiateFormat(IAudioMediaType* pOppositeFormat,
                                                    IAudioMediaType* pRequestedFormat,
                                                    IAudioMediaType** ppSupportedFormat) {
    // The opposite format may be null, which means no counterpart is set yet: then the default
    // rule alone decides.
    if (pRequestedFormat == nullptr || ppSupportedFormat == nullptr) return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT requested{};
    HRESULT hr = pRequestedFormat->GetUncompressedAudioFormat(&requested);
    if (FAILED(hr)) return hr;

    bool changed = false;
    UNCOMPRESSEDAUDIOFORMAT opposite{};
    if (pOppositeFormat != nullptr) {
        hr = pOppositeFormat->GetUncompressedAudioFormat(&opposite);
        if (FAILED(hr)) return hr;
        hr = ValidateDefaultAPOFormat(&opposite, &changed);
        // The opposite side is given and cannot be adjusted from here, so a need to change it is a
        // refusal, as is an outright failure; the caller sees one code for both.
        if (FAILED(hr) || changed) {
            return APOERR_FORMAT_NOT_SUPPORTED;
        }
    }
    // Overwrites changed, which from here on tells whether the request must be answered with a
    // different format. Asked for 2-byte stereo at 44100 against float stereo at 48000, with the
    // default flags, this makes it float in 4-byte containers, and the rate step below makes it
    // 48000.
    hr = ValidateDefaultAPOFormat(&requested, &changed);
    if (FAILED(hr)) return hr;

    if (pOppositeFormat != nullptr) {
        const APO_REG_PROPERTIES& properties = *m_pRegProperties;
        // From here fields are copied from the opposite format, which already passed the default
        // rule, so the result needs no second validation. A mask that differs under equal channel
        // counts is left alone.
        if (hasFlag(properties, APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) &&
            requested.dwSamplesPerFrame != opposite.dwSamplesPerFrame) {
            // The mask belongs to the channel count, so it follows the opposite's.
            requested.dwSamplesPerFrame = opposite.dwSamplesPerFrame;
            requested.dwChannelMask = opposite.dwChannelMask;
            changed = true;
        }
        // After the default rule both sides have 4-byte containers and 32 valid bits, so this step
        // finds a difference only if that rule is changed.
        if (hasFlag(properties, APO_FLAG_BITSPERSAMPLE_MUST_MATCH) &&
            (requested.dwBytesPerSampleContainer != opposite.dwBytesPerSampleContainer ||
             requested.dwValidBitsPerSample != opposite.dwValidBitsPerSample)) {
            requested.dwBytesPerSampleContainer = opposite.dwBytesPerSampleContainer;
            requested.dwValidBitsPerSample = opposite.dwValidBitsPerSample;
            changed = true;
        }
        if (hasFlag(properties, APO_FLAG_FRAMESPERSECOND_MUST_MATCH) &&
            requested.fFramesPerSecond != opposite.fFramesPerSecond) {
            requested.fFramesPerSecond = opposite.fFramesPerSecond;
            changed = true;
        }
    }

    if (!changed) {
        // The caller releases whatever it receives, so the caller's own object needs a reference
        // of its own, just as a new suggestion brings one.
        pRequestedFormat->AddRef();
        *ppSupportedFormat = pRequestedFormat;
        return S_OK;
    }
    IAudioMediaType* suggestion = nullptr;
    // The suggestion is born with one reference, which passes to the caller.
    hr = CreateAudioMediaTypeFromUncompressedAudioFormat(&requested, &suggestion);
    if (FAILED(hr)) return hr;
    *ppSupportedFormat = suggestion;
    return S_FALSE;
}

bool CBaseAudioProcessingObject::formatPairAccepted(IAudioMediaType* input,
                                                    IAudioMediaType* output) {
    // Only the verdict counts; a format handed back with it is released at once.
    IAudioMediaType* supported = nullptr;
    // Asked through the virtual query methods instead of negotiateFormat, so that a derived
    // class's override has its say. The output is judged against the input first, then the
    // reverse.
    HRESULT hr = IsOutputFormatSupported(input, output, &supported);
    if (supported != nullptr) supported->Release();
    // S_FALSE offers another format, but at lock time the formats are fixed, so only S_OK counts
    // as accepted.
    if (hr != S_OK) return false;
    // Cleared so that a second query that fails without writing it cannot lead to the first format
    // being released twice.
    supported = nullptr;
    hr = IsInputFormatSupported(output, input, &supported);
    if (supported != nullptr) supported->Release();
    return hr == S_OK;
}

HRESULT CBaseAudioProcessingObject::cacheFormat(const APO_CONNECTION_DESCRIPTOR* pConnection) {
    // Cleared first, so that a failure below leaves zeros and not the values of an earlier lock.
    m_u32SamplesPerFrame = 0;
    m_u32BytesPerSampleContainer = 0;
    m_u32ValidBitsPerSample = 0;
    m_fFramesPerSecond = 0;
    if (pConnection == nullptr) return S_OK;
    if (pConnection->pFormat == nullptr) return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT format{};
    const HRESULT hr = pConnection->pFormat->GetUncompressedAudioFormat(&format);
    if (FAILED(hr)) return hr;
    const APO_REG_PROPERTIES& properties = *m_pRegProperties;
    // Only properties the record wants matched are kept; the others stay 0, and checkConnection
    // skips them under the same flags.
    if (hasFlag(properties, APO_FLAG_SAMPLESPERFRAME_MUST_MATCH)) {
        m_u32SamplesPerFrame = format.dwSamplesPerFrame;
    }
    if (hasFlag(properties, APO_FLAG_BITSPERSAMPLE_MUST_MATCH)) {
        m_u32BytesPerSampleContainer = format.dwBytesPerSampleContainer;
        m_u32ValidBitsPerSample = format.dwValidBitsPerSample;
    }
    if (hasFlag(properties, APO_FLAG_FRAMESPERSECOND_MUST_MATCH)) {
        m_fFramesPerSecond = format.fFramesPerSecond;
    }
    return S_OK;
}

HRESULT CBaseAudioProcessingObject::checkConnection(const APO_CONNECTION_DESCRIPTOR& connection) {
    // The signature is tested before the other fields are used, because a wrong value means the
    // memory is not a connection descriptor.
    if (connection.u32Signature != APO_CONNECTION_DESCRIPTOR_SIGNATURE) return E_INVALIDARG;
    if (connection.pFormat == nullptr) return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT format{};
    const HRESULT hr = connection.pFormat->GetUncompressedAudioFormat(&format);
    if (FAILED(hr)) return hr;
    const APO_REG_PROPERTIES& properties = *m_pRegProperties;
    // A property without its flag passes whatever its value. With inputs only, the pair test in
    // LockForProcess has nothing to do, and this is what holds them to one format: with the
    // default flags, a first input at 48000 and a second at 44100 give
    // APOERR_INVALID_CONNECTION_FORMAT.
    const bool agrees = (!hasFlag(properties, APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) ||
                         format.dwSamplesPerFrame == m_u32SamplesPerFrame) &&
                        (!hasFlag(properties, APO_FLAG_BITSPERSAMPLE_MUST_MATCH) ||
                         (format.dwBytesPerSampleContainer == m_u32BytesPerSampleContainer &&
                          format.dwValidBitsPerSample == m_u32ValidBitsPerSample)) &&
                        (!hasFlag(properties, APO_FLAG_FRAMESPERSECOND_MUST_MATCH) ||
                         format.fFramesPerSecond == m_fFramesPerSecond);
    return agrees ? S_OK : APOERR_INVALID_CONNECTION_FORMAT;
}
