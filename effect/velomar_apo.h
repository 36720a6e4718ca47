#pragma once
#include <array>
#include <atomic>
#include <mutex>

#include "platform/apo/base_audio_processing_object.h"
#include "processing/channel_processor.h"
#include "processing/frame_mover.h"
#include "profile/profile_loader.h"
#include "profile/profile_watcher.h"

// The hearing-compensation system effect. The class factory obtains its memory with
// ::operator new(sizeof(VelomarAPO), std::nothrow), zero-fills it and constructs the object there
// with placement new; the last NonDelegatingRelease runs the destructor and gives the memory back
// with ::operator delete (delete this). Aggregatable: every public interface forwards its
// reference counting and queries to outerUnknown.
class VelomarAPO : public CBaseAudioProcessingObject,
                   public IAudioSystemEffects,
                   public INonDelegatingUnknown {
  public:
    // outer: the aggregating object, or null when not aggregated. The object starts with one
    // reference on its inner unknown, unlocked, with no profile loaded.
    explicit VelomarAPO(IUnknown* outer);
    // Stops a watcher still running (the last release while locked), then decrements
    // g_objectCount.
    ~VelomarAPO() override;
    VelomarAPO(const VelomarAPO&) = delete;
    VelomarAPO& operator=(const VelomarAPO&) = delete;

    // IUnknown of all four public interfaces: forwarded to outerUnknown, result unchanged.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IAudioProcessingObject
    // Latency in 100 ns units while locked: the framing's delay for calls of the locked
    // connection's largest frame count at its rate (100000 for 480 frames at 48000 Hz). E_POINTER
    // for null; APOERR_ALREADY_UNLOCKED (nothing written) while not locked.
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) override;
    // Accepts an APOInitSystemEffects record by its size (56 bytes on x64) without reading it:
    // S_OK; E_INVALIDARG for a null pointer or any other size; E_POINTER for size 0 with data.
    HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) override;
    // E_POINTER for a null requested format; a format's own failure to describe itself as
    // uncompressed (requested first, then opposite); otherwise the base's answer.
    HRESULT STDMETHODCALLTYPE
    IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                           IAudioMediaType** ppSupportedInputFormat) override;

    // IAudioProcessingObjectRT
    // One engine period of interleaved 32-bit float frames, 0 to u32MaxFrameCount of the locked
    // connection (more is handled, with an allocation). Only the first input and output
    // connection are used; the output takes the input's frame count and flags for BUFFER_VALID
    // and BUFFER_SILENT input and is left alone otherwise. Holds processingLock for the call.
    void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections,
                                      APO_CONNECTION_PROPERTY** ppInputConnections,
                                      UINT32 u32NumOutputConnections,
                                      APO_CONNECTION_PROPERTY** ppOutputConnections) override;

    // IAudioProcessingObjectConfiguration
    // The base's lock, then the output format's channel count, the profile (no hearing loss when
    // it cannot be read) and the watcher that reloads it. The base's failure, or the output
    // format's failure to describe itself; S_OK otherwise, live reload or not.
    HRESULT STDMETHODCALLTYPE LockForProcess(
        UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
        UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) override;
    // Stops the watcher (after a reload in progress) and closes its handles, then the base's
    // unlock: S_OK, or APOERR_ALREADY_UNLOCKED.
    HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

    // INonDelegatingUnknown
    // IID_IUnknown gives this inner unknown, the four public interfaces themselves, each with a
    // reference added through the interface given out; anything else null and E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppvObject) override;
    // The reference count after the change; the release to 0 destroys the object.
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // Loads the profile onto all five channel processors (loadProfileInto). A fresh start also
    // restarts the pass-through channels; a reload (SetUpStart::keepStream) lets every channel's
    // stream go on. False, with every processor left as it was, when the profile cannot be read or
    // used. The caller keeps everything else away from the processors meanwhile.
    bool loadProfile(SetUpStart start = SetUpStart::fresh) noexcept;

    // Every channel processor holds its queues and the frame mover its working memory, so that a
    // set-up just made is heard.
    bool everyChannelCanPlay() const noexcept;

    // Years of a listener without hearing loss: the set-up of the channels an audiogram does not
    // describe, and of all channels while no profile can be read.
    static constexpr double ageWithoutHearingLoss = ::ageWithoutHearingLoss;

    // The object's record, in this order; public so that tests can look at the processors.
    std::atomic<LONG> refCount;
    IUnknown* outerUnknown = nullptr;
    UINT32 channelCount = 0;
    std::array<ChannelProcessor, channelProcessorCount> channelProcessors{};
    std::mutex processingLock;
    // Working memory of APOProcess, obtained at lock time.
    FrameMover frameMover;
    // What GetLatency reports while locked, worked out at lock time.
    HNSTIME lockedLatency = 0;
    // Live reload, started by LockForProcess and stopped by UnlockForProcess. Last, so that even
    // a watcher left running would end before anything it reloads goes.
    ProfileWatch profileWatch{processingLock, [this] {
                                  frameMover.obtainMissing();
                                  return loadProfile(SetUpStart::keepStream) &&
                                         everyChannelCanPlay();
                              }};

  private:
    IUnknown* innerUnknown();
};

static_assert(alignof(VelomarAPO) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
              "the factory's ::operator new gives default alignment only");
