#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "processing/channel_processor.h"
#include "tests/reference/signals.h"

// Deterministic noise in [-amplitude, amplitude], the same on every platform.
using signals::noise;

template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

inline bool sameQueue(const double* a, int32_t aCount, const double* b, int32_t bCount) {
    return aCount == bCount &&
           (aCount == 0 || std::memcmp(a, b, sizeof(double) * static_cast<size_t>(aCount)) == 0);
}

// Compares every field bit for bit, queues by their waiting samples.
inline ::testing::AssertionResult sameState(const ChannelProcessor& a, const ChannelProcessor& b,
                                            bool withHearingLevels = true) {
    if (!sameBits(a.centreHz, b.centreHz)) return ::testing::AssertionFailure() << "centreHz";
    if (!sameBits(a.bandGainDb, b.bandGainDb)) return ::testing::AssertionFailure() << "bandGainDb";
    if (!sameBits(a.filters, b.filters)) return ::testing::AssertionFailure() << "filters";
    if (!sameBits(a.thresholdDb, b.thresholdDb))
        return ::testing::AssertionFailure() << "thresholdDb";
    if (!sameBits(a.attackSeconds, b.attackSeconds))
        return ::testing::AssertionFailure() << "attackSeconds";
    if (!sameBits(a.releaseSeconds, b.releaseSeconds))
        return ::testing::AssertionFailure() << "releaseSeconds";
    if (!sameBits(a.ratio, b.ratio)) return ::testing::AssertionFailure() << "ratio";
    if (!sameBits(a.kneeDb, b.kneeDb)) return ::testing::AssertionFailure() << "kneeDb";
    if (!sameBits(a.compressors, b.compressors))
        return ::testing::AssertionFailure() << "compressors";
    if (withHearingLevels && !sameBits(a.hearingLevels, b.hearingLevels))
        return ::testing::AssertionFailure() << "hearingLevels";
    if (!sameQueue(a.inputFifo.get(), a.inputCount, b.inputFifo.get(), b.inputCount))
        return ::testing::AssertionFailure() << "input queue";
    if (!sameQueue(a.outputFifo.get(), a.outputCount, b.outputFifo.get(), b.outputCount))
        return ::testing::AssertionFailure() << "output queue";
    return ::testing::AssertionSuccess();
}
