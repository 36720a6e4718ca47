/*
 * Splits a signal into nine bands, amplifies and compresses each, and sums them again in blocks of
 * 512 samples. Hearing levels, given directly or estimated from an age, set the gain and ratio of
 * the bands. Callers may pass other sample counts: one queue gathers input into whole blocks and a
 * second hands results back after an initial delay. Filter memory and compressor gain carry over
 * between blocks, so a processor must be configured before its first samples, and configuring it
 * again restarts it from silence.
 */
#include "tests/support/plain_signal_path.h"

#include <cmath>
#include <cstring>
#include <numeric>

namespace plain {

namespace {
double dbToLinear(double db) {
    return std::pow(10.0, db / 20.0);
}
double linearToDb(double magnitude) {
    return std::log10(magnitude) * 20.0;
}
double onePolePole(double sampleRate, double seconds) {
    return std::exp(-1.0 / (sampleRate * seconds));
}

constexpr double ageMultiplier[bands] = {2.5e-06, 2.5e-06, 0.000139, 0.000459, 0.000702,
                                         0.00156, 0.0034,  0.00506,  0.00506};
constexpr double ageExponent[bands] = {3.841, 3.841, 2.832, 2.537, 2.494,
                                       2.404, 2.325, 2.328, 2.328};
constexpr double offsets[6] = {-17.0, -8.0, 1.0, -1.0, -2.0, -2.0};
}  // namespace

void BandFilter::design(double newSampleRate, double newCentreHz) {
    sampleRate = newSampleRate;
    centreHz = newCentreHz;
    bandwidthOctaves = 1.414;
    const double w0 = (newCentreHz * 6.283185307179586) / newSampleRate;
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    // The constant is ln 2 / 2 times the 1.414 octaves stored above, so a new bandwidth has to
    // change both.
    const double alpha = std::sinh((w0 * 0.4900550566558813) / s) * s;
    a0 = 1.0 + alpha;
    a1 = (c * -2.0) / a0;
    a2 = (1.0 - alpha) / a0;
    b0 = alpha / a0;
    b1 = 0.0 / a0;
    b2 = (-alpha) / a0;
    x1 = x2 = y1 = y2 = 0.0;
}

void BandFilter::process(const double* in, double* out, int32_t sampleCount) {
    for (int32_t i = 0; i < sampleCount; ++i) {
        const double u = in[i] * 0.5;
        const double y = b0 * u + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = u;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
}

void BandCompressor::configure(double sampleRate, double newThresholdDb, double ratio,
                               double kneeDb, double attackSeconds, double releaseSeconds) {
    thresholdDb = newThresholdDb;
    // Ratio 1 gives slope 0, which leaves the band alone; ratio 2 gives -0.5, half a dB less for
    // each dB over the threshold.
    slope = 1.0 / ratio - 1.0;
    halfKnee = kneeDb * 0.5;
    attackCoef = 1.0 - onePolePole(sampleRate, attackSeconds);
    releaseCoef = 1.0 - onePolePole(sampleRate, releaseSeconds);
    gainDb = 0.0;
}

void BandCompressor::process(const double* in, double* accumulator, int32_t sampleCount) {
    for (int32_t i = 0; i < sampleCount; ++i) {
        const double x = in[i];
        // A zero sample gives minus infinity here, which lands below the knee and so asks for no
        // gain change.
        const double level = linearToDb(std::fabs(x));
        const double o = level - thresholdDb;
        double g;
        if (-halfKnee > o) {
            g = 0.0;
        } else if (o > halfKnee) {
            g = o * slope;
        } else {
            // The curve meets both neighbours: with a half knee of 9 dB it gives 0 at o = -9 and 9
            // * slope at o = 9.
            g = (halfKnee + o) * (halfKnee + o) * (slope * 0.5) / (halfKnee + halfKnee);
        }
        const double d = g - gainDb;
        // A falling gain follows the attack time, a recovering one the release time.
        const double coef = d < 0.0 ? attackCoef : releaseCoef;
        gainDb = coef * d + gainDb;
        accumulator[i] = dbToLinear(gainDb) * x + accumulator[i];
    }
}

void ChannelProcessor::configure(double sampleRate, const Levels& levels) {
    hearingLevels = levels;
    for (int i = 0; i < bands; ++i) {
        centreHz[i] = 62.5 * std::pow(2.0, i);
        bandGainDb[i] = 0.0;
        thresholdDb[i] = -25.0;
        attackSeconds[i] = 0.005;
        releaseSeconds[i] = 0.2;
        ratio[i] = 1.0;
        kneeDb[i] = 18.0;
    }
    const Levels& l = hearingLevels;
    const double a = 0.15 * ((l[3] + l[4] + l[5]) / 3.0);
    for (int i = 2; i <= 7; ++i) {
        // A level of exactly 0 keeps 0 dB and ratio 1, though it still counts in the average a.
        if (l[i] == 0.0) continue;
        const double g = (l[i] * 0.31 + a) + offsets[i - 2];
        bandGainDb[i] = g;
        // The ratio brings a full-scale band back to 0 dB after its gain. With 40 dB at every
        // level, band 4 gets 12.4 + 6 + 1 = 19.4 dB and ratio 44.4 / 25 = 1.776.
        ratio[i] = (g - thresholdDb[i]) / (-thresholdDb[i]);
    }
    inputFifo.assign(queueLength, 0.0);
    outputFifo.assign(queueLength, 0.0);
    inputCount = 0;
    outputCount = 0;
    received = 0;
    delivering = false;
    for (int i = 0; i < bands; ++i) {
        filters[i].design(sampleRate, centreHz[i]);
        compressors[i].configure(sampleRate, thresholdDb[i], ratio[i], kneeDb[i], attackSeconds[i],
                                 releaseSeconds[i]);
    }
}

void ChannelProcessor::configureForAge(double sampleRate, double age) {
    // Ages outside 18 to below 99 count as 18, where every estimated level is 0 and no band is
    // amplified.
    const double effective = age < 18.0 || age >= 99.0 ? 18.0 : age;
    const double y = effective - 18.0;
    for (int i = 0; i < bands; ++i)
        hearingLevels[i] = std::pow(y, ageExponent[i]) * ageMultiplier[i];
    configure(sampleRate, hearingLevels);
}

void ChannelProcessor::processSamples(const double* src, double* dst, int32_t n) {
    // Calls of n find up to 512 - gcd(n, 512) samples in an incomplete block: whole calls of
    // delay make up for them.
    int64_t steadyDelay = 0;
    while (steadyDelay < block - std::gcd(int64_t{n}, int64_t{block})) steadyDelay += n;
    // Tested before n is added: calls of 480 need a delay of 480, so the first delivers nothing
    // and the second does. Once delivering, a change of n cannot bring the wait back.
    const bool waited = delivering || received >= steadyDelay;
    received += n;
    std::memcpy(inputFifo.data() + inputCount, src, sizeof(double) * n);
    inputCount += n;
    if (inputCount >= block) {
        const int32_t blocksNow = inputCount / block;
        for (int32_t b = 0; b < blocksNow; ++b) {
            processBlock(inputFifo.data(), outputFifo.data() + outputCount);
            inputCount -= block;
            outputCount += block;
            // What remains can be longer than a block and overlap its new place, hence memmove.
            std::memmove(inputFifo.data(), inputFifo.data() + block, sizeof(double) * inputCount);
        }
    }
    if (outputCount >= n && waited) {
        delivering = true;
        std::memcpy(dst, outputFifo.data(), sizeof(double) * n);
        outputCount -= n;
        std::memmove(outputFifo.data(), outputFifo.data() + n, sizeof(double) * outputCount);
    }
}

void ChannelProcessor::processBlock(const double* in, double* out) {
    double x[block];
    double y[block];
    double s[block];
    std::memcpy(x, in, sizeof x);
    for (double& v : s) v = 0.0;
    for (int i = 0; i < bands; ++i) {
        filters[i].process(x, y, block);
        const double g = dbToLinear(bandGainDb[i]);
        // Gain comes before the compressor, so the threshold applies to the amplified band.
        for (double& v : y) v = v * g;
        compressors[i].process(y, s, block);
    }
    for (int32_t k = 0; k < block; ++k) {
        const double v = s[k];
        if (std::fabs(v) <= 1.0) {
            out[k] = v;
        } else {
            // A NaN fails both comparisons and leaves as -1.0.
            out[k] = v > 1.0 ? 1.0 : -1.0;
        }
    }
}

}  // namespace plain
