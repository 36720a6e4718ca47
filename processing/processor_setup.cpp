#include "processing/channel_processor.h"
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
}  // namespace

void ChannelProcessor::configure(double sampleRate, const HearingLevels& levels) {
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
    inputCount = 0;
    outputCount = 0;

    for (int band = 0; band < bandCount; ++band) {
        filters[band].design(sampleRate, centreHz[band]);
        compressors[band].configure(sampleRate, thresholdDb[band], ratio[band], kneeDb[band],
                                    attackSeconds[band], releaseSeconds[band]);
    }
}
