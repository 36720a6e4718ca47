#include "effect/velomar_apo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect/reg_properties.h"
#include "platform/apo/module_objects.h"
#include "processing/channel_framing.h"

VelomarAPO::VelomarAPO(IUnknown* outer) : CBaseAudioProcessingObject(&g_regProperties) {
    refCount.store(1);
    outerUnknown = outer != nullptr ? outer : innerUnknown();
}

VelomarAPO::~VelomarAPO() {
    // The watcher uses this object and runs the module's code: it ends before the object counts
    // as gone.
    profileWatch.stop();
    g_objectCount.fetch_sub(1);
}

// The inner unknown has the slots of an IUnknown; that is what the controlling unknown of an
// object that is not aggregated points to.
IUnknown* VelomarAPO::innerUnknown() {
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this));
}

// Not aggregated, the calls go to the inner unknown by its own type: to the compiler it is not
// an IUnknown.
HRESULT STDMETHODCALLTYPE VelomarAPO::QueryInterface(REFIID riid, void** ppvObject) {
    if (outerUnknown == innerUnknown()) return NonDelegatingQueryInterface(riid, ppvObject);
    return outerUnknown->QueryInterface(riid, ppvObject);
}

ULONG STDMETHODCALLTYPE VelomarAPO::AddRef() {
    if (outerUnknown == innerUnknown()) return NonDelegatingAddRef();
    return outerUnknown->AddRef();
}

ULONG STDMETHODCALLTYPE VelomarAPO::Release() {
    if (outerUnknown == innerUnknown()) return NonDelegatingRelease();
    return outerUnknown->Release();
}

HRESULT STDMETHODCALLTYPE VelomarAPO::NonDelegatingQueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppvObject = static_cast<INonDelegatingUnknown*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    IUnknown* found = nullptr;
    if (IsEqualIID(riid, IID_IAudioProcessingObject)) {
        found = static_cast<IAudioProcessingObject*>(this);
    } else if (IsEqualIID(riid, IID_IAudioProcessingObjectRT)) {
        found = static_cast<IAudioProcessingObjectRT*>(this);
    } else if (IsEqualIID(riid, IID_IAudioProcessingObjectConfiguration)) {
        found = static_cast<IAudioProcessingObjectConfiguration*>(this);
    } else if (IsEqualIID(riid, IID_IAudioSystemEffects)) {
        found = static_cast<IAudioSystemEffects*>(this);
    }
    *ppvObject = found;
    if (found == nullptr) return E_NOINTERFACE;
    found->AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE VelomarAPO::NonDelegatingAddRef() {
    return static_cast<ULONG>(refCount.fetch_add(1) + 1);
}

ULONG STDMETHODCALLTYPE VelomarAPO::NonDelegatingRelease() {
    const LONG remaining = refCount.fetch_sub(1) - 1;
    if (remaining == 0) delete this;
    return static_cast<ULONG>(remaining);
}

HRESULT STDMETHODCALLTYPE VelomarAPO::GetLatency(HNSTIME* pTime) {
    if (pTime == nullptr) return E_POINTER;
    try {
        std::lock_guard<std::mutex> guard(m_critSec);
        if (!m_bIsLocked) return APOERR_ALREADY_UNLOCKED;
        *pTime = lockedLatency;
    } catch (...) {
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE VelomarAPO::Initialize(UINT32 cbDataSize, BYTE* pbyData) {
    if (pbyData == nullptr) return E_INVALIDARG;
    if (cbDataSize == 0) return E_POINTER;
    return cbDataSize == sizeof(APOInitSystemEffects) ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE VelomarAPO::IsInputFormatSupported(
    IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
    IAudioMediaType** ppSupportedInputFormat) {
    if (pRequestedInputFormat == nullptr) return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT format{};
    HRESULT hr = pRequestedInputFormat->GetUncompressedAudioFormat(&format);
    if (FAILED(hr)) return hr;
    if (pOppositeFormat != nullptr) {
        hr = pOppositeFormat->GetUncompressedAudioFormat(&format);
        if (FAILED(hr)) return hr;
    }
    return CBaseAudioProcessingObject::IsInputFormatSupported(
        pOppositeFormat, pRequestedInputFormat, ppSupportedInputFormat);
}

__attribute__((section("RT_CODE"))) void STDMETHODCALLTYPE VelomarAPO::APOProcess(
    UINT32 /*u32NumInputConnections*/, APO_CONNECTION_PROPERTY** ppInputConnections,
    UINT32 /*u32NumOutputConnections*/, APO_CONNECTION_PROPERTY** ppOutputConnections) {
    try {
        std::lock_guard<std::mutex> guard(processingLock);
        const APO_CONNECTION_PROPERTY* in = ppInputConnections[0];
        APO_CONNECTION_PROPERTY* out = ppOutputConnections[0];
        // The engine may write any 32-bit value here, more than the enumeration holds.
        static_assert(sizeof(APO_BUFFER_FLAGS) == sizeof(UINT32));
        UINT32 flags = 0;
        std::memcpy(&flags, &in->u32BufferFlags, sizeof(flags));
        switch (flags) {
            case BUFFER_VALID:
                frameMover.process(channelProcessors, channelCount,
                                   reinterpret_cast<const float*>(in->pBuffer),
                                   reinterpret_cast<float*>(out->pBuffer), in->u32ValidFrameCount);
                out->u32ValidFrameCount = in->u32ValidFrameCount;
                out->u32BufferFlags = BUFFER_VALID;
                break;
            case BUFFER_SILENT:
                out->u32ValidFrameCount = in->u32ValidFrameCount;
                out->u32BufferFlags = BUFFER_SILENT;
                break;
            default:
                break;
        }
    } catch (...) {
        // Nothing may leave the real-time thread; the lock guard has already let go.
    }
}

HRESULT STDMETHODCALLTYPE VelomarAPO::LockForProcess(
    UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
    UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) {
    try {
        HRESULT hr = CBaseAudioProcessingObject::LockForProcess(
            u32NumInputConnections, ppInputConnections, u32NumOutputConnections,
            ppOutputConnections);
        if (FAILED(hr)) return hr;
        UNCOMPRESSEDAUDIOFORMAT format{};
        hr = ppOutputConnections[0]->pFormat->GetUncompressedAudioFormat(&format);
        if (FAILED(hr)) return hr;
        channelCount = format.dwSamplesPerFrame;
        const UINT32 maxFrames = std::max(ppInputConnections[0]->u32MaxFrameCount,
                                          ppOutputConnections[0]->u32MaxFrameCount);
        frameMover.prepare(channelCount, maxFrames);
        // The engine calls with the largest frame count every period; the stream comes back
        // this much later.
        constexpr double hnsPerSecond = 1e7;
        const double rate = static_cast<double>(format.fFramesPerSecond);
        const double delayFrames = static_cast<double>(
            framingDelay(static_cast<std::int32_t>(std::min<UINT32>(maxFrames, INT32_MAX))));
        const double latency = delayFrames * hnsPerSecond / rate;
        lockedLatency = std::isfinite(latency) && latency >= 0.0 && latency < 9e18
                            ? static_cast<HNSTIME>(std::llround(latency))
                            : 0;

        // Without a readable profile the listener is heard as having no loss, and the watcher
        // picks up a profile that appears later.
        profileWatch.start([this] {
            if (loadProfile()) return everyChannelCanPlay();
            for (ChannelProcessor& processor : channelProcessors)
                processor.configureForAge(designSampleRate, ageWithoutHearingLoss);
            frameMover.restart();
            return false;
        });
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

bool VelomarAPO::everyChannelCanPlay() const noexcept {
    // A set-up that found no memory for a processor's queues leaves that channel silent; such a
    // load does not count as applied, so that the next change reloads even the same bytes and
    // tries for the memory again.
    for (const ChannelProcessor& processor : channelProcessors)
        if (!processor.inputFifo || !processor.outputFifo) return false;
    return frameMover.ready();
}

bool VelomarAPO::loadProfile(SetUpStart start) noexcept {
    if (!loadProfileInto(channelProcessors, profilePath, nullptr, start)) return false;
    if (start == SetUpStart::fresh) frameMover.restart();
    return true;
}

HRESULT STDMETHODCALLTYPE VelomarAPO::UnlockForProcess() {
    try {
        profileWatch.stop();
        return CBaseAudioProcessingObject::UnlockForProcess();
    } catch (...) {
        return E_UNEXPECTED;
    }
}
