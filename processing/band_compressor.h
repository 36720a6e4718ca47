#pragma once
#include <cstdint>

// The level-dependent gain of one band: a feed-forward soft-knee compressor (an expander above
// the threshold for a ratio between 0 and 1) on the magnitude of each sample, with the gain in dB
// smoothed by an attack coefficient while it falls and a release coefficient otherwise.
struct BandCompressor {
    double slope = 0.0;
    double halfKnee = 0.0;
    double thresholdDb = 0.0;
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    double gainDb = 0.0;

    // Sets the curve and timing and resets the gain to 0 dB. sampleRate in Hz (> 0), thresholdDb
    // in dB relative to full scale, ratio (> 0; 1 is no compression), kneeDb as a full width in dB
    // (>= 0), attackSeconds and releaseSeconds as time constants (>= 0; 0 follows the target at
    // once). A time constant below 0 smooths like one of 0, and a ratio of 0 or a knee of 0
    // never leaves the gain NaN or infinite.
    void configure(double sampleRate, double thresholdDb, double ratio, double kneeDb,
                   double attackSeconds, double releaseSeconds);

    // Adds sampleCount compressed samples of in (full scale +-1.0) into accumulator, continuing
    // from the gain the previous call left. A count of 0 or less does nothing.
    void process(const double* in, double* accumulator, int32_t sampleCount);

    // The gains process applies, without adding anything: the linear gain 10^(gainDb / 20) after
    // each of sampleCount samples of in, into linear, moving gainDb on exactly as process does.
    // linear[i] * in[i] + accumulator[i] is then process's sum bit for bit.
    void linearGains(const double* in, double* linear, int32_t sampleCount);

    bool operator==(const BandCompressor&) const = default;
};
