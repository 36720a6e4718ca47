#include "processing/channel_processor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "processing/block_kernels.h"
#include "processing/channel_framing.h"
#include "processing/conversions.h"
#include "processing/denormal_flush.h"
#include "processing/silent_block.h"

namespace {
// A block runs in parts small enough for the working arrays of all nine bands to stay in the
// first-level cache.
constexpr int32_t partLength = 128;

// fast bands take the kernels' smoothing; decays, their closed form for a part whose targets are
// all 0 dB.
enum class BandPath { passes, fast, decays, general };

// A band's gain this close to 0 dB, with every sample of a part under the knee, counts as 0 dB.
// A gain of exactly 0 dB stays there while every target is 0 dB: the band adds its samples
// unchanged, exactly. Closer than this, the difference is past what the output can show: under
// the knee a band's samples are below the knee's lower edge (0.02 for the prescribed curves), and
// 10^(1e-10 / 20) differs from 1 by 1.2e-11, so passing them unchanged moves no output by more
// than 2.4e-13. The gain left at 0 dB then differs from the unrounded one by at most 1e-10 dB for
// good, since the recursion moves both towards the same targets and never widens the gap: a
// relative 1.2e-11 of a band's output, inside the 1e-9 by which the output may differ from the
// literal arithmetic. A band at rest costs no logarithm, no smoothing and no gain.
constexpr double restingGainDb = 1e-10;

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

double ChannelProcessor::rampSlopeNow(int band) const {
    // Where both ends are prescribed as the gains prescribe ratios, the slope follows the gain
    // heard now by the same rule, so that every block in between sounds as a prescription of its
    // own would; otherwise it moves in proportion.
    const double from = rampSlopeFrom[band];
    const double to = compressors[band].slope;
    if (rampFollowsGain[band]) {
        const double now = slopeForGain(linearToDb(rampGain[band]), compressors[band].thresholdDb);
        if (std::isfinite(now)) return now;
    }
    const double along =
        1.0 - static_cast<double>(rampSamplesLeft) / static_cast<double>(rampLength);
    return from + (to - from) * along;
}

void ChannelProcessor::processBlock(const double* block, double* out) {
    processSpan(block, out, blockLength);
}

void ChannelProcessor::processSpan(const double* block, double* out, int32_t n) {
    if (n <= 0) return;
    if (rampSamplesLeft <= 0 && settlesInSilence(block, n, filters, bandGainDb, compressors)) {
        runSilentBlock(filters, compressors, restingGainDb, out, n);
        return;
    }
    const DenormalFlush flush;
    const BlockKernels& kernels = blockKernels();

    // A move after a set-up that kept the stream: these samples' slopes, as far along as the
    // gains; the slopes set up are back in place once they are done.
    const bool moving = rampSamplesLeft > 0;
    struct SlopesSetUp {
        ChannelProcessor& p;
        bool moving;
        double slopes[bandCount];
        ~SlopesSetUp() {
            if (!moving) return;
            for (int band = 0; band < bandCount; ++band) p.compressors[band].slope = slopes[band];
        }
    } slopesSetUp{*this, moving, {}};
    if (moving) {
        double now[bandCount];
        for (int band = 0; band < bandCount; ++band) {
            slopesSetUp.slopes[band] = compressors[band].slope;
            now[band] = rampSlopeNow(band);
        }
        for (int band = 0; band < bandCount; ++band) compressors[band].slope = now[band];
    }

    // The powers of ten a block needs, the band gains and the knees' lower edges, worked out
    // together by the kernels: within a few ulp of the runtime's pow, far below what the output
    // can show, at a fraction of its cost (which is large on some runtimes). 10^0 is 1 exactly.
    // A value beyond +-6000 dB, or not a number, takes the runtime's pow.
    constexpr double kernelPowerLimitDb = 6000.0;
    double decibels[2 * bandCount];
    double powers[2 * bandCount];
    for (int band = 0; band < bandCount; ++band) {
        decibels[band] = bandGainDb[band];
        // Below this magnitude a sample lies under the knee: its target is 0 dB. A magnitude
        // a few ulp above the edge would have a target of (halfKnee + overshoot)^2 * slope /
        // (4 halfKnee) with halfKnee + overshoot below 1e-13: zero for every purpose.
        decibels[bandCount + band] = compressors[band].thresholdDb - compressors[band].halfKnee;
    }
    double inRange[2 * bandCount];
    for (int i = 0; i < 2 * bandCount; ++i)
        inRange[i] = std::fabs(decibels[i]) <= kernelPowerLimitDb ? decibels[i] : 0.0;
    kernels.powersOfTen(inRange, powers, 2 * bandCount);
    for (int i = 0; i < 2 * bandCount; ++i) {
        if (!(std::fabs(decibels[i]) <= kernelPowerLimitDb)) powers[i] = dbToLinear(decibels[i]);
    }
    double gain[bandCount];
    double quietBelow[bandCount];
    TargetCurve curve[bandCount]{};
    for (int band = 0; band < bandCount; ++band) {
        gain[band] = bandGainDb[band] == 0.0 ? 1.0 : powers[band];
        quietBelow[band] = powers[bandCount + band];
        const BandCompressor& c = compressors[band];
        // Only a band with a slope or a gain away from 0 dB can take the target kernel.
        if (c.slope != 0.0 || c.gainDb != 0.0) curve[band] = targetCurveOf(c, quietBelow[band]);
    }

    // After a set-up that kept the stream, the static gains move sample by sample from the ones
    // heard before to the new ones, so that the level never jumps.
    static constexpr double unitGains[bandCount] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};

    // Aligned to cache lines, so that no vector of a band row straddles two.
    alignas(64) double y[bandCount][partLength];
    alignas(64) double gains[bandCount][partLength];
    for (int32_t start = 0; start < n; start += partLength) {
        const int32_t count = std::min(partLength, n - start);
        // The target kernel takes whole vectors of four: the rows are padded with zeros, which
        // lie under every knee, and nothing reads their targets.
        const int32_t padded = (count + 3) / 4 * 4;
        // The filters only read the block, which stays as it is in the input queue.
        const bool ramp = rampSamplesLeft > 0;
        kernels.filterBank(filters.data(), ramp ? unitGains : gain, block + start, &y[0][0],
                           partLength, count);
        for (int band = 0; band < bandCount; ++band) {
            for (int32_t k = count; k < padded; ++k) y[band][k] = 0.0;
        }
        if (ramp) {
            const int32_t rampPart = std::min(rampSamplesLeft, count);
            for (int band = 0; band < bandCount; ++band) {
                double now = rampGain[band];
                for (int32_t k = 0; k < rampPart; ++k) {
                    now *= rampFactor[band];
                    y[band][k] *= now;
                }
                rampGain[band] = now;
                // Where the move ends, the band's own gain, exactly as without a move.
                for (int32_t k = rampPart; k < count; ++k) y[band][k] *= gain[band];
            }
            rampSamplesLeft -= rampPart;
        }
        BandPath path[bandCount];
        BandCompressor* smoothed[bandCount];
        double* smoothedGains[bandCount];
        int smoothedCount = 0;
        for (int band = 0; band < bandCount; ++band) {
            path[band] = pathOf(compressors[band], quietBelow[band]);
            if (path[band] == BandPath::fast) {
                // A band at rest asks first whether it stays there, which writes no targets.
                const bool atRest = compressors[band].gainDb == 0.0;
                TargetResult result =
                    kernels.targets(curve[band], y[band], atRest ? nullptr : gains[band], padded);
                if (atRest && result == TargetResult::written)
                    result = kernels.targets(curve[band], y[band], gains[band], padded);
                switch (result) {
                    case TargetResult::refused:
                        path[band] = BandPath::general;
                        break;
                    case TargetResult::allZero:
                        // A band at rest: every target 0 dB and the gain within restingGainDb
                        // of it. The band then adds its samples unchanged, and its gain is 0 dB.
                        if (std::fabs(compressors[band].gainDb) <= restingGainDb) {
                            compressors[band].gainDb = 0.0;
                            path[band] = BandPath::passes;
                        } else if (kernels.decayToLinear(&compressors[band], gains[band], count)) {
                            // On its way back to rest: no lane of the recursion.
                            path[band] = BandPath::decays;
                        }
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
            kernels.smoothToLinear(smoothed, smoothedGains, smoothedCount, count);
        }
        // The bands' sum in band order, limited on its way out. A band the kernels cannot take
        // has its linear gains from the compressor's own recursion, which the sum applies in the
        // compressor's own expression.
        const double* linear[bandCount];
        for (int band = 0; band < bandCount; ++band) {
            if (path[band] == BandPath::general)
                compressors[band].linearGains(y[band], gains[band], count);
            linear[band] = path[band] == BandPath::passes ? nullptr : gains[band];
        }
        kernels.sumBands(linear, &y[0][0], partLength, out + start, count, true);
    }
}

namespace {
// Whether the n samples at from are all +0.0, bit for bit.
bool allPositiveZero(const double* from, int32_t n) {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t bits = 0;
        for (int32_t j = 0; j < 8; ++j) {
            std::uint64_t sample;
            std::memcpy(&sample, from + k + j, sizeof sample);
            bits |= sample;
        }
        if (bits != 0) return false;
    }
    std::uint64_t bits = 0;
    for (; k < n; ++k) {
        std::uint64_t sample;
        std::memcpy(&sample, from + k, sizeof sample);
        bits |= sample;
    }
    return bits == 0;
}

bool historiesZero(const std::array<BandFilter, bandCount>& filters) {
    for (const BandFilter& f : filters) {
        if (f.x1 != 0.0 || f.x2 != 0.0 || f.y1 != 0.0 || f.y2 != 0.0) return false;
    }
    return true;
}
}  // namespace

bool ChannelProcessor::queuesHoldOnlyZeros() const {
    return rampSamplesLeft <= 0 && historiesZero(filters) &&
           silentFromHere(filters, bandGainDb, compressors) &&
           allPositiveZero(inputFifo.get(), inputCount) &&
           allPositiveZero(outputFifo.get(), outputCount + stagedCount);
}

template <class Sink>
void ChannelProcessor::frame(const double* src, int32_t n, const Sink& sink) {
    const bool zeros = inputFifo && outputFifo && allPositiveZero(src, n);
    // Deep in digital silence every block is a silent one (silentFromHere) and every queued sample
    // is 0: the framing then only counts, and the compressors' gains move in closed form over the
    // same spans as the blocks would run, so the state left is the same to the bit.
    if (zeros && queuesSilent && rampSamplesLeft <= 0 && historiesZero(filters) &&
        silentFromHere(filters, bandGainDb, compressors)) {
        frameSamples<true>(
            *this, src, n, sink, [](double sample) { return sample; },
            [this](const double*, double*) {
                settleInSilence(filters, compressors, restingGainDb, blockLength - stagedCount);
                stagedCount = 0;
            });
        if (inputCount > stagedCount && inputCount < blockLength &&
            outputCount <= queueCapacity - blockLength) {
            settleInSilence(filters, compressors, restingGainDb, inputCount - stagedCount);
            stagedCount = inputCount;
        }
        return;
    }
    queuesSilent = false;
    frameSamples(
        *this, src, n, sink,
        // One NaN or infinity would leave every filter's history non-finite for good.
        [](double sample) { return std::isfinite(sample) ? sample : 0.0; },
        // The samples of a block processed on earlier calls wait after the output queue.
        [this](const double* block, double* out) {
            processSpan(block + stagedCount, out + stagedCount, blockLength - stagedCount);
            stagedCount = 0;
        });
    // The samples of the incomplete block are processed now, as they arrive, rather than all at
    // once by the call that completes it: every call then costs about the same. Their outputs
    // wait after the output queue's until the block is complete, when they join it, so the
    // samples delivered and the calls that deliver are those of whole blocks.
    if (inputFifo && outputFifo && inputCount > stagedCount && inputCount < blockLength &&
        outputCount <= queueCapacity - blockLength) {
        processSpan(inputFifo.get() + stagedCount, outputFifo.get() + outputCount + stagedCount,
                    inputCount - stagedCount);
        stagedCount = inputCount;
    }
    // Once silence has reached every queued sample, the rest of both queues is cleared once, so
    // that from then on the queues need no work while the silence lasts.
    if (zeros && queuesHoldOnlyZeros()) {
        std::fill(inputFifo.get() + inputCount, inputFifo.get() + queueCapacity, 0.0);
        std::fill(outputFifo.get() + outputCount + stagedCount, outputFifo.get() + queueCapacity,
                  0.0);
        queuesSilent = true;
    }
}

void ChannelProcessor::processSamples(const double* src, double* dst, int32_t n) {
    frame(src, n, SampleArray{dst});
}

void ChannelProcessor::processSamples(const double* src, int32_t n, const InterleavedFloats& dst) {
    frame(src, n, dst);
}
