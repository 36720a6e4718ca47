#include <algorithm>
#include <cmath>
#include <cstdint>

#include "processing/channel_processor.h"
#include "processing/conversions.h"
#include "processing/queue_memory.h"

namespace {
constexpr double defaultThresholdDb = -25.0;
constexpr double defaultAttackSeconds = 0.005;
constexpr double defaultReleaseSeconds = 0.2;
constexpr double defaultKneeDb = 18.0;

// NAL-R offsets of the prescribed bands 2 to 7 (250 Hz to 8 kHz), in dB.
constexpr int firstPrescribedBand = 2;
constexpr std::array<double, 6> prescriptionOffsetDb{-17.0, -8.0, 1.0, -1.0, -2.0, -2.0};

double bandCentreHz(int band) {
    return 62.5 * static_cast<double>(1 << band);
}

// A band that cannot be designed at the stream's rate (its centre at or too near half the rate)
// takes its design at designSampleRate, which moves it by the ratio of the two rates; one that is
// still not stable passes nothing rather than ever growing or turning to NaN.
void designBand(BandFilter& filter, double sampleRate, double centre) {
    if (BandFilter::designable(sampleRate, centre)) {
        filter.design(sampleRate, centre);
        if (filter.stable()) return;
    }
    filter.design(designSampleRate, centre);
    if (filter.stable()) return;
    filter = BandFilter{};
}

// The same design: the same rate, centre and coefficients, whatever the history.
bool sameDesign(const BandFilter& a, const BandFilter& b) {
    return a.sampleRate == b.sampleRate && a.centreHz == b.centreHz &&
           a.bandwidthOctaves == b.bandwidthOctaves && a.a0 == b.a0 && a.a1 == b.a1 &&
           a.a2 == b.a2 && a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2;
}
}  // namespace

void ChannelProcessor::configure(double sampleRate, const HearingLevels& levels, SetUpStart start) {
    // What the running stream has reached, for a set-up that lets it go on.
    const bool keepStream = start == SetUpStart::keepStream && inputFifo && outputFifo &&
                            filters[0].sampleRate == sampleRate;
    const std::array<double, bandCount> gainsBefore = bandGainDb;
    const std::array<BandFilter, bandCount> filtersBefore = filters;
    std::array<double, bandCount> smoothedGainsBefore{};
    std::array<double, bandCount> slopesBefore{};
    for (int band = 0; band < bandCount; ++band) {
        smoothedGainsBefore[band] = compressors[band].gainDb;
        slopesBefore[band] = rampSamplesLeft > 0 ? rampSlopeNow(band) : compressors[band].slope;
    }

    hearingLevels = levels;
    for (int band = 0; band < bandCount; ++band) {
        centreHz[band] = bandCentreHz(band);
        bandGainDb[band] = 0.0;
        thresholdDb[band] = defaultThresholdDb;
        attackSeconds[band] = defaultAttackSeconds;
        releaseSeconds[band] = defaultReleaseSeconds;
        ratio[band] = 1.0;
        kneeDb[band] = defaultKneeDb;
    }

    const HearingLevels& level = hearingLevels;
    const double speechAverage = 0.15 * ((level[3] + level[4] + level[5]) / 3.0);
    for (int offset = 0; offset < static_cast<int>(prescriptionOffsetDb.size()); ++offset) {
        const int band = firstPrescribedBand + offset;
        // Exactly 0 means not measured; a NaN counts as measured.
        if (level[band] == 0.0) {
            continue;
        }
        const double gain = (level[band] * 0.31 + speechAverage) + prescriptionOffsetDb[offset];
        bandGainDb[band] = gain;
        ratio[band] = (gain - thresholdDb[band]) / (-thresholdDb[band]);
    }

    // Zero-filled, so that their pages are in memory before the first call on the audio thread.
    if (!inputFifo) {
        inputFifo.reset(allocateQueueMemory<double>(queueCapacity, true));
    }
    if (!outputFifo) {
        outputFifo.reset(allocateQueueMemory<double>(queueCapacity, true));
    }
    if (!inputFifo || !outputFifo) {
        // Both or neither: processSamples passes nothing without them, and the next set-up
        // tries again.
        inputFifo.reset();
        outputFifo.reset();
    }

    for (int band = 0; band < bandCount; ++band) {
        designBand(filters[band], sampleRate, centreHz[band]);
        compressors[band].configure(sampleRate, thresholdDb[band], ratio[band], kneeDb[band],
                                    attackSeconds[band], releaseSeconds[band]);
    }

    if (keepStream) {
        // The design depends on the rate and the centre alone, so a filter's history is that of
        // the new design too; a compressor's smoothed gain moves on towards its new target.
        for (int band = 0; band < bandCount; ++band) {
            if (sameDesign(filters[band], filtersBefore[band])) {
                filters[band].x1 = filtersBefore[band].x1;
                filters[band].x2 = filtersBefore[band].x2;
                filters[band].y1 = filtersBefore[band].y1;
                filters[band].y2 = filtersBefore[band].y2;
            }
            compressors[band].gainDb = smoothedGainsBefore[band];
        }
        // From the gains heard now (part of the way through a move still running) to the new
        // ones, every band in the same number of samples.
        std::array<double, bandCount> fromDb{};
        double largestMoveDb = 0.0;
        for (int band = 0; band < bandCount; ++band) {
            fromDb[band] = rampSamplesLeft > 0 ? linearToDb(rampGain[band]) : gainsBefore[band];
            if (rampSamplesLeft <= 0) rampGain[band] = dbToLinear(gainsBefore[band]);
            largestMoveDb = std::max(largestMoveDb, std::fabs(bandGainDb[band] - fromDb[band]));
        }
        if (!(largestMoveDb > 0.0) || !std::isfinite(largestMoveDb)) {
            rampSamplesLeft = 0;
            return;
        }
        const double samples = std::min<double>(
            std::max<double>(blockLength, std::ceil(largestMoveDb / gainRampDbPerSample)),
            INT32_MAX);
        for (int band = 0; band < bandCount; ++band) {
            rampFactor[band] = dbToLinear((bandGainDb[band] - fromDb[band]) / samples);
            rampSlopeFrom[band] = slopesBefore[band];
            constexpr double sameSlope = 1e-9;
            const double threshold = compressors[band].thresholdDb;
            rampFollowsGain[band] =
                std::fabs(rampSlopeFrom[band] - slopeForGain(fromDb[band], threshold)) <=
                    sameSlope &&
                std::fabs(compressors[band].slope - slopeForGain(bandGainDb[band], threshold)) <=
                    sameSlope;
        }
        rampSamplesLeft = static_cast<int32_t>(samples);
        rampLength = rampSamplesLeft;
        return;
    }
    inputCount = 0;
    outputCount = 0;
    samplesReceived = 0;
    delivering = false;
    rampSamplesLeft = 0;
    stagedCount = 0;
}
