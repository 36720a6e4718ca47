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
    explicit CBaseAudioProcessingObject(const APO_REG_PROPERTIES* pRegProperties);

    // IAudioProcessingObject
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) override;
    HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                     IAudioMediaType* pRequestedInputFormat,
                                                     IAudioMediaType** ppSupportedInputFormat) override;
    HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* pOppositeFormat,
                                                      IAudioMediaType* pRequestedOutputFormat,
                                                      IAudioMediaType** ppSupportedOutputFormat) override;
    HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* pu32ChannelCount) override;

    virtual ~CBaseAudioProcessingObject();

    // IAudioProcessingObjectRT
    UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) override;
    UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) override;

    // IAudioProcessingObjectConfiguration
    HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 u32NumInputConnections,
                                             APO_CONNECTION_DESCRIPTOR** ppInputConnections,
                                             UINT32 u32NumOutputConnections,
                                             APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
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
};
