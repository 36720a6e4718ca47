#pragma once
#include <mutex>

#include "platform/apo/apo_interfaces.h"

// The audio engine's SDK base class for APOs: connection validation and locking, the default
// format rule, and the registration-properties copy. Reference counting, GetLatency, Initialize
// and APOProcess are the derived class's.
class CBaseAudioProcessingObject : public IAudioProcessingObject,
                                   public IAudioProcessingObjectRT,
                                   public IAudioProcessingObjectConfiguration {
  public:
    // Keeps pRegProperties, which must outlive the object: flags, connection limits and the
    // record handed out by GetRegistrationProperties. Starts unlocked and uninitialised.
    explicit CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties);

    // IAudioProcessingObject
    // S_OK; there is no state of the base to reset.
    HRESULT STDMETHODCALLTYPE Reset() override;
    // A copy of the registration record with all its interface identifiers, from CoTaskMemAlloc
    // (the caller frees it with CoTaskMemFree). E_POINTER for null, E_OUTOFMEMORY.
    HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) override;
    // Format negotiation under the default rule (IEEE float, 4-byte containers, 32 valid bits,
    // 1..4096 samples per frame, 10..384000 frames per second) and the record's MUST_MATCH flags
    // against pOppositeFormat (null: any). S_OK with the requested format AddRef'd; S_FALSE with a
    // new, adjusted suggestion; APOERR_FORMAT_NOT_SUPPORTED when the opposite breaks the rule;
    // E_POINTER for a null requested format or result; a format's own failure to describe itself.
    // The result is written only on S_OK and S_FALSE.
    HRESULT STDMETHODCALLTYPE
    IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                           IAudioMediaType** ppSupportedInputFormat) override;
    // The same rule as IsInputFormatSupported, for the output side.
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(
        IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
        IAudioMediaType** ppSupportedOutputFormat) override;
    // Samples per frame of the locked input. E_POINTER for null; APOERR_NOT_INITIALIZED while
    // m_bIsInitialized is clear.
    HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* pu32ChannelCount) override;

    virtual ~CBaseAudioProcessingObject();

    // IAudioProcessingObjectRT
    // Input frames needed for u32OutputFrameCount output frames: the same number.
    UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) override;
    // Output frames made from u32InputFrameCount input frames: the same number.
    UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) override;

    // IAudioProcessingObjectConfiguration
    // Validates the connections, caches the stream format and locks, under m_critSec. Checks in
    // order: APOERR_APO_LOCKED; E_POINTER (null array or descriptor);
    // APOERR_NUM_CONNECTIONS_INVALID (counts outside the record's limits);
    // APOERR_FORMAT_NOT_SUPPORTED (a pair refused by the format queries, called through the
    // vtable); per descriptor E_INVALIDARG (signature), E_POINTER (no format),
    // APOERR_INVALID_CONNECTION_FORMAT (disagrees with the cache);
    // APOERR_INVALID_OUTPUT_MAXFRAMECOUNT; APOERR_BUFFERS_OVERLAP (without APO_FLAG_INPLACE);
    // then ValidateAndCacheConnectionInfo's result.
    HRESULT STDMETHODCALLTYPE LockForProcess(
        UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
        UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
    // Unlocks, under m_critSec. APOERR_ALREADY_UNLOCKED when not locked.
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

  protected:
    // Called last by LockForProcess, under the critical section; S_OK by default.
    virtual HRESULT ValidateAndCacheConnectionInfo(UINT32 u32NumInputConnections,
                                                   APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                                   UINT32 u32NumOutputConnections,
                                                   APO_CONNECTION_DESCRIPTOR** ppOutputConnections);
    // The default format rule: adjusts *pFormat to what the APO accepts; *pChanged tells whether
    // anything was adjusted. APOERR_FORMAT_NOT_SUPPORTED when no adjustment can help.
    virtual HRESULT ValidateDefaultAPOFormat(UNCOMPRESSEDAUDIOFORMAT* pFormat, bool* pChanged);

    const APO_REG_PROPERTIES* const m_pRegProperties;
    bool m_bIsLocked = false;
    bool m_bIsInitialized = false;
    // Format cache filled by LockForProcess.
    UINT32 m_u32SamplesPerFrame = 0;
    UINT32 m_u32BytesPerSampleContainer = 0;
    UINT32 m_u32ValidBitsPerSample = 0;
    FLOAT m_fFramesPerSecond = 0;
    std::mutex m_critSec;

  private:
    HRESULT negotiateFormat(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedFormat,
                            IAudioMediaType** ppSupportedFormat);
    // Whether the output format is accepted against the input and the input against the output.
    bool formatPairAccepted(IAudioMediaType* input, IAudioMediaType* output);
    // Fills the format cache from pConnection's format (null: nothing to cache).
    HRESULT cacheFormat(const APO_CONNECTION_DESCRIPTOR* pConnection);
    HRESULT checkConnection(const APO_CONNECTION_DESCRIPTOR& connection);
};
