#pragma once
#include <cstdint>
#include <memory>

#include "processing/channel_processor.h"

// A channel without a processor of its own (channel 5 and on). Its samples come out unprocessed,
// only held to full scale like a processed channel's, and framed by the processed channels' own
// framing (channel_framing.h), with the same queue sizes: so every channel of a stream keeps the
// same delay.
struct PassThroughChannel {
    // The samples always come from and go back to 32-bit floats; keeping them as floats is exact
    // and halves the memory of wide streams.
    std::unique_ptr<float[]> inputFifo;  // queueCapacity samples not yet in a whole block
    std::int32_t inputCount = 0;
    std::unique_ptr<float[]> outputFifo;  // queueCapacity samples of whole blocks, waiting
    std::int32_t outputCount = 0;
    std::int64_t samplesReceived = 0;  // since the stream started; see frameSamples
    bool delivering = false;

    // Obtains both queues, empty. False when the heap has no room; the channel then passes
    // nothing.
    bool prepare() noexcept;
    // Drops every waiting sample, as a set-up of a processor does.
    void restart() noexcept;
    // Takes n samples (n >= 0, full scale +-1.0; non-finite ones count as 0.0, larger ones
    // as +-1.0) from src. Either
    // all n entries of dst receive samples in order, after the same delay a processor gives, or
    // dst is left as passed. Without queues dst is left as passed.
    void processSamples(const double* src, double* dst, std::int32_t n) noexcept;
    // The same, delivering into one channel of an interleaved float buffer, whose entries are
    // silence where dst would be left as passed.
    void processSamples(const double* src, std::int32_t n, const InterleavedFloats& dst) noexcept;
};
