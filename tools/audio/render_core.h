#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "processing/channel_processor.h"
#include "processing/frame_mover.h"
#include "profile/listener_profile.h"

// Whatever processes one engine period as the effect does: the effect module through a host, or
// the effect's own processing in this program.
class PeriodProcessor {
  public:
    virtual ~PeriodProcessor() = default;
    // frames interleaved frames (at most the period it was made for) from in to out.
    virtual void process(const float* in, float* out, std::uint32_t frames) = 0;
};

// The effect's processing in this program, as APOProcess runs it: the five channel processors
// set up from profile at the design rate, moved by the frame mover with the working memory of
// calls of up to period frames.
class InProcessEffect : public PeriodProcessor {
  public:
    InProcessEffect(const ListenerProfile& profile, std::uint32_t channels, std::uint32_t period);
    ~InProcessEffect() override;
    void process(const float* in, float* out, std::uint32_t frames) override;

  private:
    std::unique_ptr<ChannelProcessors> processors;
    FrameMover mover;
    std::uint32_t channels;
};

// The render delivered nothing for flushedFrames frames of silence after the input's end.
struct RenderStalled : std::runtime_error {
    explicit RenderStalled(std::int64_t flushed)
        : std::runtime_error("nothing delivered after the input's end"), flushedFrames(flushed) {}
    std::int64_t flushedFrames;
};

// One stream through the effect as the engine drives it, one period per call, and by default its
// output aligned with its input and of its length: the frames the effect's framing holds back are
// found by a probe (a mono stream of the same processing fed noise with calls of the same sizes:
// its framing, the same for every channel, depends only on the calls' sizes, and noise never
// comes out as an exact zero), dropped, and the tail flushed with silence. With engineTiming,
// every call's output as it comes.
class RenderCore {
  public:
    // stream has channels channels, probe one; both are made for calls of period frames at rate
    // frames per second.
    RenderCore(PeriodProcessor& stream, PeriodProcessor& probe, std::uint32_t channels,
               std::uint32_t period, int rate, bool engineTiming);

    // The next call with frames frames of input (fewer than the period only where the input
    // ends, 0 after it). False when the render is complete and nothing was called; otherwise
    // output() holds outputFrames() frames to keep. Throws RenderStalled when aligning and the
    // effect delivers nothing for far longer than its framing could hold back.
    bool call(const float* input, std::int64_t frames);

    const float* output() const { return kept; }
    std::int64_t outputFrames() const { return keptFrames; }
    std::int64_t framesRead() const { return read; }
    std::int64_t framesWritten() const { return written; }
    // Frames of framing silence in whole-period calls: the effect's delay.
    std::int64_t delayFrames() const { return delay; }
    bool inputEnded() const { return ended; }

  private:
    const std::vector<bool>& probeCall(std::uint32_t frames);

    PeriodProcessor& stream;
    PeriodProcessor& probe;
    std::uint32_t channels;
    std::uint32_t period;
    bool engineTiming;
    std::int64_t maxFlushFrames;
    std::vector<float> in, out, aligned, noise, probeOut;
    std::vector<bool> delivered;
    const float* kept = nullptr;
    std::int64_t keptFrames = 0;
    std::int64_t read = 0;
    std::int64_t written = 0;
    std::int64_t delay = 0;
    std::int64_t flushed = 0;
    bool ended = false;
};
