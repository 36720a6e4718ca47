#pragma once
#include <cstdint>
#include <memory>

// A channel without a processor of its own (channel 5 and on). Its samples come out unchanged,
// but framed exactly as a processed channel's are: gathered into blocks of 512, handed back only
// when a whole call's worth is ready, else the call is left silent. So every channel of a stream
// keeps the same delay.
struct PassThroughChannel {
    static constexpr std::int32_t blockLength = 512;
    static constexpr std::int32_t queueLength = 4096;

    std::unique_ptr<double[]> inputFifo;  // samples not yet in a whole block, oldest first
    std::int32_t inputCount = 0;
    std::unique_ptr<double[]> outputFifo;  // samples of whole blocks not yet handed back
    std::int32_t outputCount = 0;

    // Obtains both queues, empty. False when the heap has no room; the channel is then silence.
    bool prepare() noexcept;
    // Drops every waiting sample, as a set-up of a processor does.
    void restart() noexcept;
    // Takes n samples (full scale +-1.0, anything finite; others count as 0.0) from src. Either
    // all n entries of dst receive samples that waited their turn, or dst is left as it was.
    // n from 0; calls beyond what the queues hold are taken in pieces, as a processor does.
    void processSamples(const double* src, double* dst, std::int32_t n) noexcept;
};
