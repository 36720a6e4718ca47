#pragma once
// The signal path written the plain way, loop by loop as it is defined, with nothing shared with
// the product: the yardstick the product's results and speed are measured against.
#include <array>
#include <cstdint>
#include <vector>

namespace plain {

using Levels = std::array<double, 9>;

inline constexpr int bands = 9;
inline constexpr int32_t block = 512;
inline constexpr int32_t queueLength = 4096;
inline constexpr double rate = 48000.0;

struct BandFilter {
    double sampleRate, centreHz, bandwidthOctaves, a0, a1, a2, b0, b1, b2, x1, x2, y1, y2;

    // sampleRate and centreHz in Hz, 0 < centreHz < sampleRate / 2.
    void design(double sampleRate, double centreHz);
    // sampleCount samples from in to out; in and out may be the same array.
    void process(const double* in, double* out, int32_t sampleCount);
};

struct BandCompressor {
    double slope, halfKnee, thresholdDb, attackCoef, releaseCoef, gainDb;

    // sampleRate in Hz, thresholdDb and kneeDb in dB, times in seconds.
    void configure(double sampleRate, double thresholdDb, double ratio, double kneeDb,
                   double attackSeconds, double releaseSeconds);
    // Adds sampleCount compressed samples of in into accumulator.
    void process(const double* in, double* accumulator, int32_t sampleCount);
};

struct ChannelProcessor {
    std::array<double, bands> centreHz{};
    std::array<double, bands> bandGainDb{};
    std::array<BandFilter, bands> filters{};
    std::array<double, bands> thresholdDb{};
    std::array<double, bands> attackSeconds{};
    std::array<double, bands> releaseSeconds{};
    std::array<double, bands> ratio{};
    std::array<double, bands> kneeDb{};
    std::array<BandCompressor, bands> compressors{};
    Levels hearingLevels{};
    std::vector<double> inputFifo;
    int32_t inputCount = 0;
    std::vector<double> outputFifo;
    int32_t outputCount = 0;
    int64_t received = 0;     // samples since set-up
    bool delivering = false;  // a call has delivered since set-up

    // Prescription and design for levels in dB HL at sampleRate in Hz; empties the queues.
    void configure(double sampleRate, const Levels& levels);
    // Levels estimated from age in years, then configure.
    void configureForAge(double sampleRate, double age);
    // n samples in, n samples out or dst untouched. Until it first delivers, a processor waits
    // for the delay at which calls of n never run dry. The queues are not guarded: every call
    // must keep inputCount + n and the processed samples within 4096 (any n up to 2048 does).
    void processSamples(const double* src, double* dst, int32_t n);
    // 512 samples of block through the nine bands into out.
    void processBlock(const double* block, double* out);
};

}  // namespace plain
