/*
 * Measures gain by running a sine through a newly configured processor for 200 periods and
 * comparing output with input RMS over the last 50. The first 150 are processed but not recorded,
 * so the settling of the compressors stays out of the result.
 */
#include "tools/reports/tone_response.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "processing/channel_processor.h"

namespace {

constexpr int periodFrames = 480;     // 10 ms, as the engine drives the effect
constexpr int settlingPeriods = 150;  // 1.5 s, several release times of the compressors
constexpr int measuredPeriods = 50;   // the last 0.5 s

// Needs at least one sample, as it divides by their number; the caller passes 50 * 480 = 24000.
double rms(const std::vector<double>& samples) {
    double sum = 0;
    for (double sample : samples) sum += sample * sample;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace

double measureToneGainDb(const HearingLevels& levels, double frequencyHz, double levelDbfs) {
    ChannelProcessor processor{};
    processor.configure(designSampleRate, levels);
    const double amplitude = std::pow(10.0, levelDbfs / 20.0);
    const double step = 2.0 * std::numbers::pi * frequencyHz / designSampleRate;
    std::vector<double> in(periodFrames), out(periodFrames);
    std::vector<double> measuredIn, measuredOut;
    long long n = 0;
    for (int period = 0; period < settlingPeriods + measuredPeriods; ++period) {
        // n runs on across periods, so the sine has no phase jump at their borders.
        for (double& sample : in) sample = amplitude * std::sin(step * static_cast<double>(n++));
        std::fill(out.begin(), out.end(), 0.0);
        processor.processSamples(in.data(), out.data(), periodFrames);
        if (period >= settlingPeriods) {
            measuredIn.insert(measuredIn.end(), in.begin(), in.end());
            measuredOut.insert(measuredOut.end(), out.begin(), out.end());
        }
    }
    // An output of twice the input RMS gives about 6.02 dB.
    return 20.0 * std::log10(rms(measuredOut) / rms(measuredIn));
}
