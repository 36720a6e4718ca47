#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "processing/band_compressor.h"
#include "processing/band_filter.h"
#include "processing/hearing_levels.h"
#include "processing/sample_sinks.h"

inline constexpr int bandCount = 9;
inline constexpr int32_t blockLength = 512;
inline constexpr int32_t queueCapacity = 4096;
// Filters and compressors are designed for this rate whatever the stream's own rate.
inline constexpr double designSampleRate = 48000.0;
// How fast a static gain may move after a set-up that kept the stream: 0.05 dB per millisecond
// at the design rate. The compressors smooth their gain with a 5 ms attack and a 200 ms release
// on each sample's magnitude, so on a steady tone they lag a rising gain by about 10 ms of its
// rise: within one block the largest prescriptions overshoot by 4 dB, at this pace by about
// 0.5 dB. A prescription 30 dB above the last arrives in 0.6 s.
inline constexpr double gainRampDbPerSample = 0.05 / 48.0;

// What a set-up writes into a channel processor, its queues aside: the nine bands' settings, the
// filters and compressors designed from them (whose running states processing moves on) and the
// hearing levels they were prescribed for. Compared as a whole, so that no field can be missed.
struct ChannelSetUp {
    std::array<double, bandCount> centreHz{};
    std::array<double, bandCount> bandGainDb{};
    std::array<BandFilter, bandCount> filters{};
    std::array<double, bandCount> thresholdDb{};
    std::array<double, bandCount> attackSeconds{};
    std::array<double, bandCount> releaseSeconds{};
    std::array<double, bandCount> ratio{};
    std::array<double, bandCount> kneeDb{};
    std::array<BandCompressor, bandCount> compressors{};
    HearingLevels hearingLevels{};

    bool operator==(const ChannelSetUp&) const = default;
};

// How a set-up meets the stream already running through a processor.
enum class SetUpStart {
    // Both queues emptied and every filter and compressor state cleared: the stream starts again
    // from silence, as on a newly locked stream.
    fresh,
    // The stream goes on without a gap or a jump: waiting samples stay in the queues, each filter
    // whose design is unchanged keeps its history, each compressor its smoothed gain, and each
    // band's static gain moves from the old value to the new one across the next block. A
    // processor without queues, or designed for another rate, starts fresh instead. The move
    // takes at least a block, and longer for large changes, so that the compressors follow a
    // rising gain without a burst (see gainRampDbPerSample); the compressors' slopes move with it.
    keepStream,
};

// The compressor slope that a band's static gain gainDb prescribes with a threshold of
// thresholdDb (the ratio that reaches 0 dB of gain at full scale), or NaN where no ratio does.
inline double slopeForGain(double gainDb, double thresholdDb) {
    const double ratio = (gainDb - thresholdDb) / (-thresholdDb);
    return ratio > 0.0 ? 1.0 / ratio - 1.0 : std::numeric_limits<double>::quiet_NaN();
}

// The processing state of one channel: samples gathered into blocks of 512, each block split
// into nine bands (band-pass filter, static gain, compressor), summed and limited to [-1, +1].
// Default construction, like zero-filled memory, gives a processor without queues that passes
// nothing until it is set up.
struct ChannelProcessor : ChannelSetUp {
    std::unique_ptr<double[]> inputFifo;
    int32_t inputCount = 0;
    std::unique_ptr<double[]> outputFifo;
    int32_t outputCount = 0;
    // Samples received since the stream started (held once far past any delay), and whether a
    // call has delivered since: see frameSamples.
    int64_t samplesReceived = 0;
    bool delivering = false;
    // Every sample of both queues, waiting or not, is +0.0 and every band's history is zero, so
    // that a call of zeros needs no sample moved (see processSamples).
    bool queuesSilent = false;
    // Samples at the front of inputFifo already processed (fewer than a block); their outputs
    // wait in outputFifo from index outputCount on.
    int32_t stagedCount = 0;
    // A move of the static gains after a set-up that kept the stream: the linear gain each band
    // has now, the factor it changes by per sample, and the samples until it reaches bandGainDb.
    // The compressors' slopes move alongside, call by call, from rampSlopeFrom to the slopes
    // set up (which the compressors hold between calls), so that gain and compression arrive
    // together.
    std::array<double, bandCount> rampGain{};
    std::array<double, bandCount> rampFactor{};
    // Whether both ends of a band's move have the slope its gain prescribes, decided once when
    // the move starts: the slope then follows the gain heard.
    std::array<bool, bandCount> rampFollowsGain{};
    std::array<double, bandCount> rampSlopeFrom{};
    int32_t rampSamplesLeft = 0;
    int32_t rampLength = 0;

    // Sets the processor up for a listener: prescribes band gains and ratios from levels (dB HL,
    // any values), designs every band for sampleRate in Hz (48000 in this system; a band centred
    // at or too near half of it, or whose design is not stable there, takes its design at
    // designSampleRate) and empties both queues, obtaining them the first time. Without memory for
    // the queues the processor stays without them and passes nothing. start says whether the
    // running stream starts again or goes on (see SetUpStart).
    void configure(double sampleRate, const HearingLevels& levels,
                   SetUpStart start = SetUpStart::fresh);

    // Estimates hearing levels from age in years (ages outside [18, 99) count as 18) and sets
    // the processor up from them as configure does; sampleRate in Hz and start as for configure.
    void configureForAge(double sampleRate, double age, SetUpStart start = SetUpStart::fresh);

    // Processes n samples (n >= 0, full scale +-1.0) of src, framed as every channel of a stream
    // is (channel_framing.h): either all n entries of dst receive processed samples, in order and
    // after a delay, or dst is left as passed. Non-finite samples count as 0. Calls larger than
    // the queues run in pieces without losing a sample; only a call of more than
    // longestCallInOnePiece samples that finds too few samples ready may be part silent. A
    // processor without queues leaves dst as passed.
    void processSamples(const double* src, double* dst, int32_t n);
    // The same, delivering into one channel of an interleaved float buffer, whose entries are
    // silence where dst would be left as passed.
    void processSamples(const double* src, int32_t n, const InterleavedFloats& dst);

    // Runs the 512 samples of block through the nine bands and writes their sum, limited to
    // [-1, +1], to the 512 samples of out (NaN gives -1). The filters read the block while the
    // sums are written, so out must not overlap it.
    void processBlock(const double* block, double* out);

    // While the static gains move after a set-up that kept the stream: the slope band's
    // compressor has at this point of the move.
    double rampSlopeNow(int band) const;

    // Runs the next n samples of the stream (0 <= n <= 512) through the nine bands as
    // processBlock runs a block, into the n samples of out: a block run in spans gives the
    // block's output to within rounding.
    void processSpan(const double* in, double* out, int32_t n);

  private:
    template <class Sink>
    void frame(const double* src, int32_t n, const Sink& sink);
    // Whether queuesSilent may be set after a call whose n samples of src were all +0.0.
    bool queuesHoldOnlyZeros() const;
};

// Channels 0 to 4 of a stream each have a processor of their own; further channels pass through.
inline constexpr std::uint32_t channelProcessorCount = 5;
using ChannelProcessors = std::array<ChannelProcessor, channelProcessorCount>;
