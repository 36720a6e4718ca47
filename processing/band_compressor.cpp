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

void BandCompressor::process(const double* in, double* accumulator, int32_t sampleCount) {
    for (int32_t i = 0; i < sampleCount; ++i) {
        const double x = in[i];
        const double overshoot = linearToDb(std::fabs(x)) - thresholdDb;
        double target;
        if (-halfKnee > overshoot) {
            target = 0.0;
        } else if (overshoot > halfKnee) {
            target = overshoot * slope;
        } else {
            const double intoKnee = halfKnee + overshoot;
            target = intoKnee * intoKnee * (slope * 0.5) / (halfKnee + halfKnee);
        }
        const double difference = target - gainDb;
        const double coef = difference < 0.0 ? attackCoef : releaseCoef;
        // An infinite slope (ratio 0) or a 0/0 knee (knee 0 at the threshold) gives a target
        // that is not finite; the gain then holds rather than becoming NaN or infinite for good.
        const double next = coef * difference + gainDb;
        if (std::isfinite(next)) {
            gainDb = next;
        }
        accumulator[i] = dbToLinear(gainDb) * x + accumulator[i];
    }
}
