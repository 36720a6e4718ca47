#include "processing/band_compressor.h"

#include <cmath>

#include "processing/conversions.h"

namespace {
// A coefficient outside [0, 1] (from a time constant below 0, or a NaN) would drive the gain
// away from its target without bound; it becomes 1, the coefficient of a time constant of 0.
double smoothingCoef(double sampleRate, double seconds) {
    const double coef = 1.0 - onePolePole(sampleRate, seconds);
    return coef >= 0.0 && coef <= 1.0 ? coef : 1.0;
}
}  // namespace

void BandCompressor::configure(double sampleRate, double newThresholdDb, double ratio,
                               double kneeDb, double attackSeconds, double releaseSeconds) {
    thresholdDb = newThresholdDb;
    slope = 1.0 / ratio - 1.0;
    halfKnee = kneeDb * 0.5;
    attackCoef = smoothingCoef(sampleRate, attackSeconds);
    releaseCoef = smoothingCoef(sampleRate, releaseSeconds);
    gainDb = 0.0;
}

namespace {
// One sample's step of the gain recursion: gainDb moved on by sample x, and its linear gain.
double nextLinearGain(BandCompressor& c, double x) {
    const double overshoot = linearToDb(std::fabs(x)) - c.thresholdDb;
    double target;
    if (-c.halfKnee > overshoot) {
        target = 0.0;
    } else if (overshoot > c.halfKnee) {
        target = overshoot * c.slope;
    } else {
        const double intoKnee = c.halfKnee + overshoot;
        target = intoKnee * intoKnee * (c.slope * 0.5) / (c.halfKnee + c.halfKnee);
    }
    const double difference = target - c.gainDb;
    const double coef = difference < 0.0 ? c.attackCoef : c.releaseCoef;
    // An infinite slope (ratio 0) or a 0/0 knee (knee 0 at the threshold) gives a target
    // that is not finite; the gain then holds rather than becoming NaN or infinite for good.
    const double next = coef * difference + c.gainDb;
    if (std::isfinite(next)) {
        c.gainDb = next;
    }
    return dbToLinear(c.gainDb);
}
}  // namespace

void BandCompressor::process(const double* in, double* accumulator, int32_t sampleCount) {
    for (int32_t i = 0; i < sampleCount; ++i) {
        const double x = in[i];
        accumulator[i] = nextLinearGain(*this, x) * x + accumulator[i];
    }
}

void BandCompressor::linearGains(const double* in, double* linear, int32_t sampleCount) {
    for (int32_t i = 0; i < sampleCount; ++i) linear[i] = nextLinearGain(*this, in[i]);
}
