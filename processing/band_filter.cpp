/*
 * Designs and runs one band-pass biquad. design turns a rate and a centre into coefficients
 * already divided by a0 and clears the history; process then feeds samples through step, which
 * carries two past inputs and outputs from call to call. designable tests the arguments
 * beforehand, and stable judges the coefficients afterwards.
 */
#include "processing/band_filter.h"

#include <cmath>

namespace {
constexpr double twoPi = 6.283185307179586;
// ln(2) / 2 * 1.414: the bandwidth of 1.414 octaves folded into the cookbook's constant.
constexpr double halfLn2TimesBandwidth = 0.4900550566558813;
constexpr double designBandwidthOctaves = 1.414;
}  // namespace

void BandFilter::design(double newSampleRate, double newCentreHz) {
    sampleRate = newSampleRate;
    centreHz = newCentreHz;
    bandwidthOctaves = designBandwidthOctaves;
    const double w0 = (newCentreHz * twoPi) / newSampleRate;
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    // sin(w0) is a divisor here and falls to 0 as the centre nears half the rate, which makes
    // alpha grow without bound.
    const double alpha = std::sinh((w0 * halfLn2TimesBandwidth) / s) * s;
    a0 = 1.0 + alpha;
    a1 = (c * -2.0) / a0;
    a2 = (1.0 - alpha) / a0;
    b0 = alpha / a0;
    b1 = 0.0 / a0;
    b2 = (-alpha) / a0;
    x1 = 0.0;
    x2 = 0.0;
    y1 = 0.0;
    y2 = 0.0;
}

bool BandFilter::designable(double rate, double centre) {
    // At 32000 Hz the limit is 14400 Hz, so a 16000 Hz centre is refused.
    return std::isfinite(rate) && std::isfinite(centre) && rate > 0.0 && centre > 0.0 &&
           centre <= highestCentreOfHalfRate * (rate / 2.0);
}

bool BandFilter::stable() const {
    const bool finite = std::isfinite(a1) && std::isfinite(a2) && std::isfinite(b0) &&
                        std::isfinite(b1) && std::isfinite(b2);
    return finite && std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2;
}

inline double BandFilter::step(double sample) {
    // Halved before it enters the history, so x1 and x2 already hold halved samples.
    const double u = sample * 0.5;
    const double y = b0 * u + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = u;
    y2 = y1;
    y1 = y;
    return y;
}

void BandFilter::process(const double* in, double* out, int32_t sampleCount) {
    int32_t i = 0;
    for (; sampleCount - i >= 4; i += 4) {
        // Each input is read before its output is written, which is what allows filtering in
        // place.
        out[i] = step(in[i]);
        out[i + 1] = step(in[i + 1]);
        out[i + 2] = step(in[i + 2]);
        out[i + 3] = step(in[i + 3]);
    }
    for (; i < sampleCount; ++i) {
        out[i] = step(in[i]);
    }
}
