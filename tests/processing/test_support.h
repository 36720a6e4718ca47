/*
 * Gives the processing tests bitwise comparison of processors. sameState compares the set-up part
 * as raw bytes and then both queues through sameQueue, and names the first part that differs.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "processing/channel_processor.h"
#include "tests/support/signals.h"

// Deterministic noise in [-amplitude, amplitude], the same on every platform.
using signals::noise;

// Being bytewise, this treats equal NaN patterns as the same and 0.0 and -0.0 as different;
// padding bytes in T would count as well.
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Counts are compared first, and with a count of 0 the pointers, which may be null, never reach
// memcmp.
inline bool sameQueue(const double* a, int32_t aCount, const double* b, int32_t bCount) {
    return aCount == bCount &&
           (aCount == 0 || std::memcmp(a, b, sizeof(double) * static_cast<size_t>(aCount)) == 0);
}

// Compares the whole set-up bit for bit (it holds doubles only, so no padding), queues by their
// waiting samples.
inline ::testing::AssertionResult sameState(const ChannelProcessor& a, const ChannelProcessor& b,
                                            bool withHearingLevels = true) {
    const ChannelSetUp& setUpA = a;
    // A copy, so that b's hearing levels can be overwritten with a's and drop out of the
    // comparison.
    ChannelSetUp setUpB = b;
    if (!withHearingLevels) setUpB.hearingLevels = setUpA.hearingLevels;
    if (!sameBits(setUpA, setUpB)) {
        const auto* bytesA = reinterpret_cast<const unsigned char*>(&setUpA);
        const auto* bytesB = reinterpret_cast<const unsigned char*>(&setUpB);
        // The search needs no bound because the bytes are known to differ; a difference at byte 20
        // is reported as double 2.
        std::size_t at = 0;
        while (bytesA[at] == bytesB[at]) ++at;
        return ::testing::AssertionFailure() << "set-up, double " << at / sizeof(double);
    }
    if (!sameQueue(a.inputFifo.get(), a.inputCount, b.inputFifo.get(), b.inputCount))
        return ::testing::AssertionFailure() << "input queue";
    if (!sameQueue(a.outputFifo.get(), a.outputCount, b.outputFifo.get(), b.outputCount))
        return ::testing::AssertionFailure() << "output queue";
    return ::testing::AssertionSuccess();
}
