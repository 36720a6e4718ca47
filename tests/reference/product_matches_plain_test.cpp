#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "processing/channel_processor.h"
#include "tests/reference/plain_signal_path.h"
#include "tests/reference/signals.h"

namespace {

constexpr double tolerance = 1e-12;
constexpr size_t second = 48000;

struct Listener {
    std::string name;
    HearingLevels levels;
    double age;  // used when levels are all 0 and age > 0
};

const std::vector<Listener> listeners{
    {"no loss", {}, 0},
    {"example audiogram", signals::exampleAudiogram, 0},
    {"sloping loss", {0, 0, 20, 30, 40, 50, 60, 70, 0}, 0},
    {"severe loss", {80, 80, 80, 80, 80, 80, 80, 80, 80}, 0},
    {"better than normal, ratios below 1", {-10, -10, -10, -10, -10, -10, -10, -10, -10}, 0},
    {"age 60", {}, 60},
    {"age 98", {}, 98},
};

struct Signal {
    std::string name;
    std::vector<double> samples;
};

std::vector<Signal> testSignals() {
    using namespace signals;
    std::vector<Signal> all;
    all.push_back({"noise at three levels",
                   concatenated({noise(second / 2, 0.01, 3), noise(second / 2, 0.2, 4),
                                 noise(second / 2, 0.9, 5)})});
    std::vector<std::vector<double>> tones;
    for (int band = 0; band < 9; ++band) {
        tones.push_back(tone(second / 10, 62.5 * (1 << band), 0.5));
        tones.push_back(tone(second / 10, 62.5 * (1 << band) * 1.4142, 0.1));
    }
    all.push_back({"tones at and between band centres", concatenated(tones)});
    all.push_back({"loud noise then digital silence",
                   concatenated({noise(second / 2, 1.0, 6), std::vector<double>(second, 0.0),
                                 noise(second / 4, 0.05, 7)})});
    std::vector<double> clipped = tone(second, 440.0, 4.0);
    for (double& s : clipped) s = s > 1.0 ? 1.0 : s < -1.0 ? -1.0 : s;
    all.push_back({"full-scale clipped tone", clipped});
    all.push_back({"full-scale noise", noise(second, 1.0, 8)});
    return all;
}

// Call sizes that fall on, across and between block boundaries.
const std::vector<int32_t> callSizes{480, 1, 441, 512, 2048, 100, 7, 1024, 960, 3, 511, 1536};

template <class Processor>
void setUp(Processor& p, const Listener& s) {
    if (s.age > 0) {
        p.configureForAge(48000.0, s.age);
    } else {
        p.configure(48000.0, s.levels);
    }
}

// Runs the signal through both in the same calls; every call must deliver in both or in neither,
// and every delivered sample must agree.
void expectSameOutput(const Listener& s, const Signal& signal) {
    ChannelProcessor product;
    plain::ChannelProcessor reference;
    setUp(product, s);
    setUp(reference, s);
    constexpr double untouched = 7.0;
    size_t offset = 0;
    size_t call = 0;
    double worst = 0.0;
    while (offset < signal.samples.size()) {
        const int32_t n = static_cast<int32_t>(
            std::min<size_t>(callSizes[call % callSizes.size()], signal.samples.size() - offset));
        std::vector<double> a(n, untouched);
        std::vector<double> b(n, untouched);
        product.processSamples(signal.samples.data() + offset, a.data(), n);
        reference.processSamples(signal.samples.data() + offset, b.data(), n);
        ASSERT_EQ(a[0] == untouched, b[0] == untouched) << "call " << call;
        for (int32_t k = 0; k < n; ++k) {
            const double difference = std::fabs(a[k] - b[k]);
            if (!(difference <= tolerance)) {
                FAIL() << "sample " << offset + k << ": product " << a[k] << ", plain " << b[k];
            }
            worst = std::max(worst, difference);
        }
        offset += n;
        ++call;
    }
    ::testing::Test::RecordProperty("largestDifference", std::to_string(worst));
}

TEST(ProductAgainstPlain, EveryOutputSampleAgreesForEverySetUpAndSignal) {
    const std::vector<Signal> all = testSignals();
    for (const Listener& s : listeners) {
        for (const Signal& signal : all) {
            SCOPED_TRACE(s.name + ", " + signal.name);
            expectSameOutput(s, signal);
        }
    }
}

TEST(ProductAgainstPlain, SetUpAgreesSettingBySetting) {
    for (const Listener& s : listeners) {
        SCOPED_TRACE(s.name);
        ChannelProcessor product;
        plain::ChannelProcessor reference;
        setUp(product, s);
        setUp(reference, s);
        for (int band = 0; band < 9; ++band) {
            EXPECT_EQ(product.bandGainDb[band], reference.bandGainDb[band]);
            EXPECT_EQ(product.ratio[band], reference.ratio[band]);
            EXPECT_EQ(product.filters[band].b0, reference.filters[band].b0);
            EXPECT_EQ(product.filters[band].a1, reference.filters[band].a1);
            EXPECT_EQ(product.compressors[band].slope, reference.compressors[band].slope);
            EXPECT_EQ(product.compressors[band].attackCoef, reference.compressors[band].attackCoef);
        }
    }
}

}  // namespace
