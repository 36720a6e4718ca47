/*
 * Checks what configure leaves in a ChannelProcessor: the gain and ratio of each band, the fixed
 * compressor settings, the filter designs and the two sample queues. A test sets a processor up,
 * then compares its public fields with a table, with filters and compressors built separately from
 * the same arguments, or with a second processor. Where one processor is configured again, the new
 * set-up must replace the old one completely, while the queue memory stays.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "processing/channel_processor.h"
#include "test_support.h"

namespace {
ChannelProcessor setUp(const HearingLevels& levels) {
    ChannelProcessor p;
    p.configure(designSampleRate, levels);
    return p;
}

struct PrescriptionCase {
    const char* name;
    HearingLevels levels;
    std::array<double, 9> gainDb;
    std::array<double, 9> ratio;
};

TEST(ChannelProcessorConfigure, PrescribesNalRGainsAndRatios) {
    // Bands 2 to 7 draw on their own level and on bands 3 to 5 together; a level of 0 leaves a
    // band at gain 0 and ratio 1. For band 4 of "all 40" the gain is 0.05 * (40 + 40 + 40) + 0.31
    // * 40 + 1 = 19.4, and the ratio is 1 + 19.4 / 25 = 1.776. Negative gains are kept, so a ratio
    // can fall below 1.
    const PrescriptionCase cases[] = {
        {"all 0",
         {0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"all 40",
         {40, 40, 40, 40, 40, 40, 40, 40, 40},
         {0, 0, 1.4, 10.4, 19.4, 17.4, 16.4, 16.4, 0},
         {1, 1, 1.056, 1.416, 1.776, 1.696, 1.656, 1.656, 1}},
        {"sloping",
         {0, 0, 20, 30, 40, 50, 60, 70, 0},
         {0, 0, -4.8, 7.3, 19.4, 20.5, 22.6, 25.7, 0},
         {1, 1, 0.808, 1.292, 1.776, 1.82, 1.904, 2.028, 1}},
        {"sloping without 250 Hz",
         {0, 0, 0, 30, 40, 50, 60, 70, 0},
         {0, 0, 0, 7.3, 19.4, 20.5, 22.6, 25.7, 0},
         {1, 1, 1, 1.292, 1.776, 1.82, 1.904, 2.028, 1}},
        {"all -10",
         {-10, -10, -10, -10, -10, -10, -10, -10, -10},
         {0, 0, -21.6, -12.6, -3.6, -5.6, -6.6, -6.6, 0},
         {1, 1, 0.136, 0.496, 0.856, 0.776, 0.736, 0.736, 1}},
    };
    for (const PrescriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChannelProcessor p = setUp(c.levels);
        for (int band = 0; band < bandCount; ++band) {
            EXPECT_NEAR(p.bandGainDb[band], c.gainDb[band], 1e-12) << "band " << band;
            EXPECT_NEAR(p.ratio[band], c.ratio[band], 1e-12) << "band " << band;
        }
        EXPECT_TRUE(sameBits(p.hearingLevels, c.levels));
    }
}

TEST(ChannelProcessorConfigure, DesignsEveryBandWithTheFixedCompressorSettings) {
    const ChannelProcessor p = setUp({5, 10, 20, 30, 40, 50, 60, 70, 80});
    for (int band = 0; band < bandCount; ++band) {
        SCOPED_TRACE(band);
        // Centres double from 62.5 Hz in band 0 to 16000 Hz in band 8, all exact in binary, so
        // plain equality holds.
        EXPECT_EQ(p.centreHz[band], 62.5 * (1 << band));
        EXPECT_EQ(p.thresholdDb[band], -25.0);
        EXPECT_EQ(p.attackSeconds[band], 0.005);
        EXPECT_EQ(p.releaseSeconds[band], 0.2);
        EXPECT_EQ(p.kneeDb[band], 18.0);
        BandFilter filter;
        filter.design(designSampleRate, p.centreHz[band]);
        EXPECT_TRUE(sameBits(p.filters[band], filter));
        BandCompressor compressor;
        // The ratio comes from p itself, so this proves only that the compressor was given it; the
        // table test above proves its value.
        compressor.configure(designSampleRate, -25.0, p.ratio[band], 18.0, 0.005, 0.2);
        EXPECT_TRUE(sameBits(p.compressors[band], compressor));
    }
    EXPECT_NE(p.inputFifo, nullptr);
    EXPECT_NE(p.outputFifo, nullptr);
    EXPECT_EQ(p.inputCount, 0);
    EXPECT_EQ(p.outputCount, 0);
}

TEST(ChannelProcessorConfigure, UnprescribedBandsChangeOnlyTheStoredLevels) {
    const HearingLevels base{0, 0, 20, 30, 40, 50, 60, 70, 0};
    const ChannelProcessor reference = setUp(base);
    // These bands get no prescription, so a level of 55 must show up in hearingLevels and nowhere
    // else.
    for (int band : {0, 1, 8}) {
        HearingLevels levels = base;
        levels[band] = 55.0;
        const ChannelProcessor p = setUp(levels);
        EXPECT_TRUE(sameState(p, reference, false)) << "band " << band;
        EXPECT_EQ(p.hearingLevels[band], 55.0);
    }
}

TEST(ChannelProcessorConfigure, NotANumberSpoilsItsOwnBandOrEveryBandThroughTheAverage) {
    struct Case {
        int band;
        int firstSpoilt, lastSpoilt;
    };
    // Bands 3, 4 and 5 feed the shared average, so a NaN in one of them reaches bands 2 to 7. A
    // NaN in band 2, 6 or 7 stays there, and bands 0, 1 and 8 never receive one.
    const Case cases[] = {{2, 2, 2}, {3, 2, 7}, {4, 2, 7}, {5, 2, 7}, {6, 6, 6}, {7, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band);
        HearingLevels levels{40, 40, 40, 40, 40, 40, 40, 40, 40};
        levels[c.band] = std::numeric_limits<double>::quiet_NaN();
        const ChannelProcessor p = setUp(levels);
        for (int band = 0; band < bandCount; ++band) {
            const bool spoilt = band >= c.firstSpoilt && band <= c.lastSpoilt;
            EXPECT_EQ(std::isnan(p.bandGainDb[band]), spoilt) << "band " << band;
            EXPECT_EQ(std::isnan(p.ratio[band]), spoilt) << "band " << band;
        }
    }
}

TEST(ChannelProcessorConfigure, RepeatingTheSetUpGivesTheSameStateAndKeepsTheQueues) {
    const HearingLevels levels{10, 20, 30, 40, 50, 60, 70, 80, 90};
    ChannelProcessor once = setUp(levels);
    ChannelProcessor twice = setUp(levels);
    const double* input = twice.inputFifo.get();
    const double* output = twice.outputFifo.get();
    const std::vector<double> signal = noise(1500, 0.8);
    std::vector<double> dst(1500);
    // Running 1500 samples gives the second configure used state to clear; without this the
    // comparison with the unused processor would prove little.
    twice.processSamples(signal.data(), dst.data(), 1500);
    twice.configure(designSampleRate, levels);
    EXPECT_TRUE(sameState(twice, once));
    EXPECT_EQ(twice.inputFifo.get(), input);
    EXPECT_EQ(twice.outputFifo.get(), output);
}
// A band centred at or too near half the stream's rate takes its design at 48 kHz; every other
// band is designed at the stream's rate, and every design is stable.
TEST(ChannelProcessorConfigure, DesignsABandTooNearHalfTheRateAt48kHzAndEveryBandStable) {
    const double lowestOwnTopBandRate = 16000 * 2 / highestCentreOfHalfRate;  // 35555.6 Hz
    std::vector<double> rates;
    // Whole rates on both sides of the two edges: at 32000 Hz the top centre is exactly half the
    // rate, and between 35555 and 35556 Hz the top band starts to use the stream's own rate.
    for (int r = 32000; r <= 32100; ++r) rates.push_back(r);
    for (int r = 35550; r <= 35560; ++r) rates.push_back(r);
    for (double r : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) rates.push_back(r);
    ChannelProcessor p;
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        p.configure(rate, {0, 0, 50, 50, 50, 50, 50, 50, 0});
        for (int band = 0; band < bandCount; ++band) {
            const BandFilter& f = p.filters[band];
            EXPECT_TRUE(f.stable()) << band;
            const bool ownTopBand = rate >= lowestOwnTopBandRate;
            // The || binds tighter than the ?:, so only band 8 below the limit expects
            // designSampleRate.
            EXPECT_EQ(f.sampleRate, band < 8 || ownTopBand ? rate : designSampleRate) << band;
            BandFilter expected;
            expected.design(f.sampleRate, p.centreHz[band]);
            EXPECT_TRUE(sameBits(f, expected)) << band;
        }
    }
}
}  // namespace
