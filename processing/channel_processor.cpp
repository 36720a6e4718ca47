#include "processing/channel_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "processing/block_kernels.h"
#include "processing/conversions.h"
#include "processing/denormal_flush.h"

namespace {
// Samples that may wait between calls, processed or not: a full input queue beside an output
// queue with room for one more block. Below this no call can ever stall on a full queue.
constexpr int64_t maxWaiting = int64_t{queueCapacity} + queueCapacity - blockLength;

void dropFront(double* queue, int32_t& count, int32_t taken) {
    count -= taken;
    std::memmove(queue, queue + taken, sizeof(double) * static_cast<size_t>(count));
}
}  // namespace

namespace {
// A block runs in parts small enough for the working arrays of all nine bands to stay in the
// first-level cache.
constexpr int32_t partLength = 128;

enum class BandPath { passes, fast, general };

// A compressor with slope 0 and gain 0 dB has a target of 0 dB for every level and so stays at
// 0 dB, and 10^0 = 1: it adds its input unchanged, and needs no logarithm to say so.
BandPath pathOf(const BandCompressor& c, double quietBelow) {
    if (c.slope == 0.0 && c.gainDb == 0.0) return BandPath::passes;
    const bool usual = std::isfinite(c.slope) && std::isfinite(c.thresholdDb) && c.halfKnee > 0.0 &&
                       std::isfinite(c.halfKnee) && std::fabs(c.gainDb) <= 6000.0 &&
                       c.attackCoef >= 0.0 && c.attackCoef <= 1.0 && c.releaseCoef >= 0.0 &&
                       c.releaseCoef <= 1.0 && quietBelow >= std::numeric_limits<double>::min();
    return usual ? BandPath::fast : BandPath::general;
}
}  // namespace

void ChannelProcessor::processBlock(const double* block, double* out) {
    const DenormalFlush flush;
    const BlockKernels& kernels = blockKernels();

    // The powers of ten a block needs, each worked out once: 10^0 is 1 exactly, and bands that
    // share a knee share its lower edge.
    double gain[bandCount];
    double quietBelow[bandCount];
    TargetCurve curve[bandCount]{};
    for (int band = 0; band < bandCount; ++band) {
        gain[band] = bandGainDb[band] == 0.0 ? 1.0 : dbToLinear(bandGainDb[band]);
        const BandCompressor& c = compressors[band];
        // Below this magnitude a sample lies under the knee: its target is 0 dB.
        const double kneeFloorDb = c.thresholdDb - c.halfKnee;
        const BandCompressor* const before = band > 0 ? &compressors[band - 1] : nullptr;
        quietBelow[band] =
            before != nullptr && before->thresholdDb - before->halfKnee == kneeFloorDb
                ? quietBelow[band - 1]
                : dbToLinear(kneeFloorDb);
        // Only a band with a slope or a gain away from 0 dB can take the target kernel.
        if (c.slope != 0.0 || c.gainDb != 0.0) curve[band] = targetCurveOf(c, quietBelow[band]);
    }

    double y[bandCount][partLength];
    double gains[bandCount][partLength];
    for (int32_t start = 0; start < blockLength; start += partLength) {
        // The filters only read the block, which stays as it is in the input queue.
        kernels.filterBank(filters.data(), gain, block + start, &y[0][0], partLength, partLength);
        BandPath path[bandCount];
        BandCompressor* smoothed[bandCount];
        double* smoothedGains[bandCount];
        int smoothedCount = 0;
        for (int band = 0; band < bandCount; ++band) {
            path[band] = pathOf(compressors[band], quietBelow[band]);
            if (path[band] == BandPath::fast) {
                switch (kernels.targets(curve[band], y[band], gains[band], partLength)) {
                    case TargetResult::refused:
                        path[band] = BandPath::general;
                        break;
                    case TargetResult::allZero:
                        // A gain of 0 dB with every target 0 dB stays at 0 dB: d is 0 at
                        // every sample, and the band adds its samples unchanged.
                        if (compressors[band].gainDb == 0.0) path[band] = BandPath::passes;
                        break;
                    case TargetResult::written:
                        break;
                }
            }
            if (path[band] == BandPath::fast) {
                smoothed[smoothedCount] = &compressors[band];
                smoothedGains[smoothedCount] = gains[band];
                ++smoothedCount;
            }
        }
        if (smoothedCount > 0) {
            kernels.smoothToLinear(smoothed, smoothedGains, smoothedCount, partLength);
        }
        // The bands' sum in band order, limited on its way out. A band the kernels cannot take
        // has its linear gains from the compressor's own recursion, which the sum applies in the
        // compressor's own expression.
        const double* linear[bandCount];
        for (int band = 0; band < bandCount; ++band) {
            if (path[band] == BandPath::general)
                compressors[band].linearGains(y[band], gains[band], partLength);
            linear[band] = path[band] == BandPath::passes ? nullptr : gains[band];
        }
        kernels.sumBands(linear, &y[0][0], partLength, out + start, partLength, true);
    }
}

// The call delivers exactly when a queue without bounds would hold at least n processed samples
// once every whole block of its input is processed.
void ChannelProcessor::processSamples(const double* src, double* dst, int32_t n) {
    if (!inputFifo || !outputFifo || n <= 0) {
        return;
    }
    const int64_t blocksReady = (int64_t{inputCount} + n) / blockLength;
    const bool delivers = outputCount + blocksReady * blockLength >= n;
    if (runsAsOneCall(n, delivers)) {
        runCall(src, dst, n, delivers);
        return;
    }
    // Too many samples to keep while staying silent: run the call as calls of at most one
    // queue's length, each of which always fits, so nothing is lost.
    for (int32_t done = 0; done < n;) {
        const int32_t piece = std::min(n - done, queueCapacity);
        processSamples(src + done, dst + done, piece);
        done += piece;
    }
}

bool ChannelProcessor::runsAsOneCall(int32_t n, bool delivers) const {
    // A delivering call leaves no more waiting than it found; a silent one keeps all of n.
    return delivers || int64_t{inputCount} + outputCount + n <= maxWaiting;
}

// Takes src into the input queue as room allows, processes every whole block the output queue
// has room for and, when the call delivers, hands the oldest processed samples to dst as they
// become ready. The samples delivered and the state left are those of appending all of src,
// processing every block and then delivering, whenever the queues can hold that.
void ChannelProcessor::runCall(const double* src, double* dst, int32_t n, bool delivers) {
    int32_t taken = 0;
    int32_t written = 0;
    for (;;) {
        if (delivers && written < n && outputCount > 0) {
            const int32_t count = std::min(outputCount, n - written);
            std::copy(outputFifo.get(), outputFifo.get() + count, dst + written);
            written += count;
            dropFront(outputFifo.get(), outputCount, count);
        }
        if (inputCount >= blockLength && outputCount <= queueCapacity - blockLength) {
            processBlock(inputFifo.get(), outputFifo.get() + outputCount);
            outputCount += blockLength;
            dropFront(inputFifo.get(), inputCount, blockLength);
            continue;
        }
        if (taken < n && inputCount < queueCapacity) {
            const int32_t count = std::min(n - taken, queueCapacity - inputCount);
            // One NaN or infinity would leave every filter's history non-finite for good.
            std::transform(src + taken, src + taken + count, inputFifo.get() + inputCount,
                           [](double sample) { return std::isfinite(sample) ? sample : 0.0; });
            taken += count;
            inputCount += count;
            continue;
        }
        break;
    }
}
