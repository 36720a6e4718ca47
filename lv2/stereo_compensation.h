#pragma once
#include <array>
#include <cstdint>

#include "processing/channel_processor.h"
#include "profile/profile_setup.h"

// The controls a host sets, as the plugin's ports carry them: form 0 is an age, 1 an audiogram;
// age in years; levels in dB HL at 250, 500, 1000, 2000 and 4000 Hz, left for the first channel
// and right for the second.
struct CompensationControls {
    float form = 0.0f;
    float age = 18.0f;
    std::array<float, 5> left{};
    std::array<float, 5> right{};
};

// Two channels of the effect's signal path behind a framing of whole blocks, so that the delay
// is the same for every host block size: each output sample is the processed input of
// latencyFrames samples earlier. A set-up from controls is the one a profile with those values
// gives the effect (the profile loader's own set-up; channels 0 and 1 are the ones heard). A
// change of controls that prescribes something new is applied as the effect applies a reload:
// the stream goes on without a gap or a jump. Bypassed, each output sample is the input of
// latencyFrames samples earlier as it came, so that switching moves nothing in time; the switch
// crossfades between the two over crossfadeSeconds, and the processors keep running meanwhile, so
// that processing comes back as it would sound had it never stopped.
class StereoCompensation {
  public:
    static constexpr uint32_t latencyFrames = static_cast<uint32_t>(blockLength);
    static constexpr double crossfadeSeconds = 0.02;

    // Designs the bands for hostRate in Hz (see designRateFor), obtains the queues and starts a
    // new stream from silence; false when their memory cannot be had. Not for the real-time
    // thread: it may allocate.
    bool prepare(double hostRate, const CompensationControls& controls, bool processing = true);

    // Processing (true) or bypassed (false) from the next sample on, crossfading from where the
    // output stands; the same state again changes nothing. Allocation-free.
    void enable(bool processing);

    // Sets both channels up for controls as the effect's reload does, keeping the stream (the
    // gains move to the new ones over the next blocks), where they prescribe other levels than
    // those applied; controls that prescribe the same (another value of the form not in use, an
    // age in the same whole year) change nothing. Allocation-free once prepared.
    void update(const CompensationControls& controls);

    // Processes n frames; in and out may be the same buffers. While processing, output never
    // exceeds full scale, and a sample below the smallest normal float comes out as 0; bypassed,
    // the delayed input comes out bit for bit.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 uint32_t n);

    // The rate the bands are designed for: the host's own rate where the top band fits under
    // half of it, otherwise the effect's design rate, which moves every band by the ratio of the
    // two rates. A band too near half the host's rate takes the effect's design alone (see
    // ChannelProcessor::configure).
    static double designRateFor(double hostRate);

    // The hearing levels controls prescribe for each processor: those of a profile with the
    // same values, or of no loss where the effect could not use such a profile.
    static PrescribedLevels prescribedBy(const CompensationControls& controls);

    double designRate() const { return rate; }
    // Frames a switch between processing and bypass takes at the rate prepared for.
    uint32_t crossfadeFrames() const { return fadeFrames; }
    const ChannelProcessor& processor(int channel) const { return processors[channel]; }

  private:
    double rate = designSampleRate;
    CompensationControls seen{};
    PrescribedLevels applied{};
    ChannelProcessors processors{};
    std::array<std::array<double, blockLength>, 2> gathering{};
    std::array<std::array<double, blockLength>, 2> ready{};
    // The input of the block in ready, as it came, for the bypass.
    std::array<std::array<float, blockLength>, 2> readyDry{};
    uint32_t position = 0;
    uint32_t fadeFrames = 1;
    // How far the output stands from the delayed input (0) to the processed signal (fadeFrames);
    // it moves one step a sample towards where enable asks.
    uint32_t fade = 1;
    bool processing = true;
};
