#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "processing/channel_processor.h"
#include "tests/support/plain_signal_path.h"
#include "tests/support/signals.h"

namespace {

// What the product may differ from the literal arithmetic by: the output leaves as 32-bit floats,
// and these differences are below what they show. In doubles at most 1e-9 (half a float ulp is
// 3.7e-9 at -20 dBFS); as floats at most one ulp wherever the literal sample is 1e-3 or more.
constexpr double maxDifference = 1e-9;
constexpr double floatCheckedFrom = 1e-3;
constexpr size_t second = 48000;

// How many floats lie between a and b, for finite floats.
int64_t floatUlpsApart(float a, float b) {
    const auto ordered = [](float f) {
        int32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits < 0 ? int64_t{INT32_MIN} - bits : int64_t{bits};
    };
    const int64_t apart = ordered(a) - ordered(b);
    return apart < 0 ? -apart : apart;
}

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
    // Sudden onsets and stops at levels from quiet to loud, as speech has them.
    std::vector<std::vector<double>> bursts;
    const double levels[] = {0.5, 0.0, 0.02, 0.9, 0.1, 0.0, 0.3, 0.005, 0.7};
    for (int burst = 0; burst < 27; ++burst) {
        const size_t length = second / 50 + static_cast<size_t>(burst % 5) * second / 40;
        bursts.push_back(noise(length, levels[burst % 9], 40 + static_cast<uint32_t>(burst)));
    }
    all.push_back({"bursts with sudden onsets", concatenated(bursts)});
    // Long enough for every band's gain to come back to rest, then sound again.
    all.push_back({"loud noise, six seconds of silence, noise",
                   concatenated({noise(second / 2, 1.0, 9), std::vector<double>(6 * second, 0.0),
                                 noise(second / 2, 0.3, 10)})});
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

struct Agreement {
    double largestDifference = 0.0;
    size_t samples = 0;
    size_t floatsDiffering = 0;
};

// Runs the signal through both in the same calls; every call must deliver in both or in neither,
// and every delivered sample must agree.
void expectSameOutput(const Listener& s, const Signal& signal, Agreement& agreement) {
    ChannelProcessor product;
    plain::ChannelProcessor reference;
    setUp(product, s);
    setUp(reference, s);
    constexpr double untouched = 7.0;
    size_t offset = 0;
    size_t call = 0;
    double worst = 0.0;
    size_t floatsDiffering = 0;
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
            if (!(difference <= maxDifference)) {
                FAIL() << "sample " << offset + k << ": product " << a[k] << ", plain " << b[k];
            }
            worst = std::max(worst, difference);
            const float product = static_cast<float>(a[k]);
            const float literal = static_cast<float>(b[k]);
            if (product != literal) ++floatsDiffering;
            if (std::fabs(b[k]) >= floatCheckedFrom && floatUlpsApart(product, literal) > 1) {
                FAIL() << "sample " << offset + k << ": as floats, product " << product
                       << " and plain " << literal << " are more than one ulp apart";
            }
        }
        offset += n;
        ++call;
    }
    agreement.largestDifference = std::max(agreement.largestDifference, worst);
    agreement.samples += signal.samples.size();
    agreement.floatsDiffering += floatsDiffering;
}

TEST(ProductAgainstPlain, EveryOutputSampleAgreesWithinWhatAFloatOutputShows) {
    const std::vector<Signal> all = testSignals();
    Agreement agreement;
    for (const Listener& s : listeners) {
        for (const Signal& signal : all) {
            SCOPED_TRACE(s.name + ", " + signal.name);
            expectSameOutput(s, signal, agreement);
        }
    }
    std::ostringstream largest;
    largest << agreement.largestDifference;
    RecordProperty("largestDifference", largest.str());
    RecordProperty("samples", std::to_string(agreement.samples));
    RecordProperty("floatsDiffering", std::to_string(agreement.floatsDiffering));
}

// Loud noise, then digital silence long enough for every band's history to die away: the product
// then writes exact zeros without running the bands, and its compressors' gains still move as
// the plain path moves them, towards 0 dB (from below after compression, from above after
// expansion), to within what the output can show.
TEST(ProductAgainstPlain, SilenceAfterSoundMovesTheCompressorsAsThePlainPathDoes) {
    // 480 blocks of 512 in calls of 480: both have processed every sample at the end.
    constexpr size_t length = 480 * 512;
    const std::vector<double> signal = signals::concatenated(
        {signals::noise(second / 2, 1.0, 12), std::vector<double>(length - second / 2, 0.0)});
    for (const Listener& s : listeners) {
        SCOPED_TRACE(s.name);
        ChannelProcessor product;
        plain::ChannelProcessor reference;
        setUp(product, s);
        setUp(reference, s);
        std::vector<double> a(480), b(480);
        double largestLastSecond = 0.0;
        for (size_t offset = 0; offset < signal.size(); offset += 480) {
            product.processSamples(signal.data() + offset, a.data(), 480);
            reference.processSamples(signal.data() + offset, b.data(), 480);
            if (offset >= signal.size() - second) {
                for (double sample : a)
                    largestLastSecond = std::max(largestLastSecond, std::fabs(sample));
            }
        }
        EXPECT_EQ(largestLastSecond, 0.0);
        for (int band = 0; band < 9; ++band) {
            SCOPED_TRACE("band " + std::to_string(band));
            EXPECT_EQ(product.filters[band].y1, 0.0);
            EXPECT_EQ(product.filters[band].y2, 0.0);
            const double plainGain = reference.compressors[band].gainDb;
            EXPECT_NEAR(product.compressors[band].gainDb, plainGain,
                        1e-10 + 1e-12 * std::fabs(plainGain));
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
