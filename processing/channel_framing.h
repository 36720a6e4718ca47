#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include "processing/channel_processor.h"

// The framing that every channel of a stream shares, processed or passed through: a call's
// samples enter the input queue, every whole block runs into the output queue, and the call gets
// samples back only when all of its n can be had, else it is left silent. Channels framed alike
// deliver on the same calls, so the channels of one stream keep the same delay.

// Samples that may wait between calls, processed or not: a full input queue beside an output
// queue with room for one more block. Below this no call can ever stall on a full queue.
inline constexpr std::int64_t maxWaitingSamples =
    std::int64_t{queueCapacity} + queueCapacity - blockLength;

// A call that delivers nothing found fewer samples waiting than its last, incomplete block holds
// (at most blockLength - 2 of them), else its own input would have completed enough blocks. So
// only a call longer than this can bring more than maxWaitingSamples without delivering; such a
// call runs in pieces of one queue's length, and only then may part of it be silent. 7170 samples.
inline constexpr std::int32_t longestCallInOnePiece =
    static_cast<std::int32_t>(maxWaitingSamples - (blockLength - 2));

// The delay, in samples, at which calls of n samples each (n > 0) never run dry: a whole block
// completes only every 512 samples, so a call may find up to 512 - gcd(n, 512) samples still in
// an incomplete block, and the samples already waiting must make up for them. Rounded up to
// whole calls, since a call is silent or delivers in full: 0 for multiples of 512, 480 for 480,
// 882 for 441, 576 for 144, 511 for 1.
constexpr std::int64_t framingDelay(std::int32_t n) {
    if (n <= 0) return 0;
    const std::int64_t shortfall = blockLength - std::gcd(n, blockLength);
    return std::int64_t{n} * ((shortfall + n - 1) / n);
}

namespace framing {

// Takes taken samples off the front of a queue of count, moving the rest and the following
// beyond samples down with them.
template <class Sample>
void dropFront(Sample* queue, std::int32_t& count, std::int32_t taken, std::int32_t beyond = 0) {
    count -= taken;
    std::memmove(queue, queue + taken, sizeof(Sample) * static_cast<std::size_t>(count + beyond));
}

// Outputs a channel has already worked out for the samples of its incomplete block, waiting after
// its output queue (see ChannelProcessor::stagedCount); none for a channel without them.
template <class Channel>
std::int32_t stagedOf(const Channel& c) {
    if constexpr (requires { c.stagedCount; }) {
        return c.stagedCount;
    } else {
        return 0;
    }
}

// Takes src into the input queue as room allows, runs every whole block the output queue has
// room for and, when the call delivers, hands the oldest samples of the output queue to sink
// (from entry base on) as they become ready. The samples delivered and the state left are those
// of appending all of src, running every block and then delivering, whenever the queues can hold
// that. With silentQueues every sample in both queues, and in src, is +0.0 and stays so: only the
// counts move, and zeros are delivered.
template <bool silentQueues, class Channel, class Sink, class Enter, class RunBlock>
void runCall(Channel& c, const double* src, std::int32_t n, const Sink& sink, std::int32_t base,
             bool delivers, Enter& enter, RunBlock& runBlock) {
    std::int32_t taken = 0;
    std::int32_t written = 0;
    for (;;) {
        if (delivers && written < n && c.outputCount > 0) {
            const std::int32_t count = std::min(c.outputCount, n - written);
            if constexpr (silentQueues) {
                sink.deliverZeros(base + written, count);
                c.outputCount -= count;
            } else {
                sink.deliver(c.outputFifo.get(), base + written, count);
                dropFront(c.outputFifo.get(), c.outputCount, count, stagedOf(c));
            }
            written += count;
        }
        if (c.inputCount >= blockLength && c.outputCount <= queueCapacity - blockLength) {
            runBlock(c.inputFifo.get(), c.outputFifo.get() + c.outputCount);
            c.outputCount += blockLength;
            if constexpr (silentQueues) {
                c.inputCount -= blockLength;
            } else {
                dropFront(c.inputFifo.get(), c.inputCount, blockLength);
            }
            continue;
        }
        if (taken < n && c.inputCount < queueCapacity) {
            const std::int32_t count = std::min(n - taken, queueCapacity - c.inputCount);
            if constexpr (!silentQueues) {
                std::transform(src + taken, src + taken + count, c.inputFifo.get() + c.inputCount,
                               enter);
            }
            taken += count;
            c.inputCount += count;
            continue;
        }
        break;
    }
    if (!delivers) {
        sink.leave(base, n);
    } else if (written < n) {
        sink.leave(base + written, n - written);
    }
}

template <bool silentQueues, class Channel, class Sink, class Enter, class RunBlock>
void frameCall(Channel& channel, const double* src, std::int32_t n, const Sink& sink,
               std::int32_t base, Enter& enter, RunBlock& runBlock) {
    // A call can deliver when a queue without bounds would hold at least n samples once every
    // whole block of its input has run. A stream that has not delivered yet waits until it has
    // received framingDelay(n) samples before this call: from then on calls of n always find n
    // samples ready, so once started the sound never drops out again (starting at the first
    // call that could deliver would leave a silent call later on, 70 ms into a stream of 441).
    const std::int64_t blocksReady = (std::int64_t{channel.inputCount} + n) / blockLength;
    const bool ready = channel.outputCount + blocksReady * blockLength >= n;
    const bool delivers =
        ready && (channel.delivering || channel.samplesReceived >= framingDelay(n));
    // A delivering call leaves no more waiting than it found; a silent one keeps all of n.
    if (delivers ||
        std::int64_t{channel.inputCount} + channel.outputCount + n <= maxWaitingSamples) {
        // Held far beyond any delay, so that it never overflows.
        constexpr std::int64_t receivedCap = std::numeric_limits<std::int64_t>::max() / 2;
        channel.samplesReceived = std::min(channel.samplesReceived + n, receivedCap);
        if (delivers) channel.delivering = true;
        runCall<silentQueues>(channel, src, n, sink, base, delivers, enter, runBlock);
        return;
    }
    // Too many samples to keep while staying silent: run the call as calls of at most one
    // queue's length, each of which always fits, so nothing is lost.
    for (std::int32_t done = 0; done < n;) {
        const std::int32_t piece = std::min(n - done, queueCapacity);
        frameCall<silentQueues>(channel, src + done, piece, sink, base + done, enter, runBlock);
        done += piece;
    }
}

}  // namespace framing

// Frames n samples (n >= 0) of src through channel, whose inputFifo and outputFifo hold
// queueCapacity samples each with inputCount and outputCount of them waiting: either all n
// entries of sink (sample_sinks.h) receive samples, in order and after the framing's delay, or
// they are left. enter(sample) gives a sample of src as its input queue keeps it;
// runBlock(block, out) writes the blockLength samples of out from the blockLength samples of
// block (the two never overlap). A channel without queues leaves all n. With silentQueues (see
// framing::runCall) no sample is moved, only counted.
template <bool silentQueues = false, class Channel, class Sink, class Enter, class RunBlock>
void frameSamples(Channel& channel, const double* src, std::int32_t n, const Sink& sink,
                  Enter enter, RunBlock runBlock) {
    if (n <= 0) return;
    if (!channel.inputFifo || !channel.outputFifo) {
        sink.leave(0, n);
        return;
    }
    framing::frameCall<silentQueues>(channel, src, n, sink, 0, enter, runBlock);
}
