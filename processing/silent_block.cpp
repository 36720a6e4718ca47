#include "processing/silent_block.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
// A band's free response from a history of at most h stays below about h / sin(w0), 245 h for
// the lowest band, and leaves multiplied by the band's static gain and its compressor's. With each
// band's history under 2^-51 divided by those two gains (rounded up to a power of two), the output
// left out of nine bands is under 9 * 250 * 2^-51 = 1e-12, far inside the 1e-9 by which the
// output may differ from the literal arithmetic. Gains of more than 80 dB take no silent path.
constexpr double largestGainDb = 80.0;
constexpr double dbPerDoubling = 6.020599913279624;  // 20 log10(2)

bool settled(const BandFilter& f, double bandGainDb, double compressorGainDb) {
    if (f.x1 != 0.0 || f.x2 != 0.0) return false;
    if (f.y1 == 0.0 && f.y2 == 0.0) return true;
    const double heardDb = bandGainDb + (compressorGainDb > 0.0 ? compressorGainDb : 0.0);
    const int doublings = static_cast<int>(std::ceil(std::max(heardDb, -100.0) / dbPerDoubling));
    const double quietHistory = std::ldexp(1.0, -51 - doublings);
    return std::fabs(f.y1) <= quietHistory && std::fabs(f.y2) <= quietHistory;
}

// A compressor whose target for a sample of 0 is 0 dB (its level of minus infinity lies under
// its knee) and whose smoothing moves the gain monotonically towards it.
bool quietsDown(const BandCompressor& c) {
    return std::isfinite(c.thresholdDb) && c.halfKnee >= 0.0 && std::isfinite(c.halfKnee) &&
           c.attackCoef >= 0.0 && c.attackCoef <= 1.0 && c.releaseCoef >= 0.0 &&
           c.releaseCoef <= 1.0 && std::fabs(c.gainDb) <= largestGainDb;
}
}  // namespace

bool settlesInSilence(const double* block, int32_t n, const std::array<BandFilter, 9>& filters,
                      const std::array<double, 9>& bandGainDb,
                      const std::array<BandCompressor, 9>& compressors) {
    if (!silentFromHere(filters, bandGainDb, compressors)) return false;
    // Every bit but the sign's, gathered two samples at a time: 0 for samples of 0 and -0 alone.
    typedef std::uint64_t v2u __attribute__((vector_size(16)));
    v2u pairs{};
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        v2u two;
        std::memcpy(&two, block + k, sizeof two);
        pairs |= two << 1;
    }
    std::uint64_t bits = pairs[0] | pairs[1];
    for (; k < n; ++k) {
        std::uint64_t sample;
        std::memcpy(&sample, block + k, sizeof sample);
        bits |= sample << 1;
    }
    return bits == 0;
}

bool silentFromHere(const std::array<BandFilter, 9>& filters,
                    const std::array<double, 9>& bandGainDb,
                    const std::array<BandCompressor, 9>& compressors) {
    // A compressor's gain only moves towards 0 dB in silence, so what holds now holds later.
    for (int band = 0; band < 9; ++band) {
        if (!quietsDown(compressors[band]) || !(bandGainDb[band] <= largestGainDb) ||
            !settled(filters[band], bandGainDb[band], compressors[band].gainDb))
            return false;
    }
    return true;
}

void runSilentBlock(std::array<BandFilter, 9>& filters, std::array<BandCompressor, 9>& compressors,
                    double restingGainDb, double* out, int32_t n) {
    for (int32_t k = 0; k < n; ++k) out[k] = 0.0;
    settleInSilence(filters, compressors, restingGainDb, n);
}

void settleInSilence(std::array<BandFilter, 9>& filters, std::array<BandCompressor, 9>& compressors,
                     double restingGainDb, int32_t n) {
    for (int band = 0; band < 9; ++band) {
        BandFilter& f = filters[band];
        f.y1 = 0.0;
        f.y2 = 0.0;
        BandCompressor& c = compressors[band];
        if (c.gainDb == 0.0) continue;
        // Each sample moves the gain by coefficient * (0 - gainDb): the attack coefficient while
        // the gain is above 0 dB, the release one below, and it never crosses 0 dB. After n
        // samples it is gainDb * (1 - coefficient)^n, the power by squarings.
        double power = 1.0 - (c.gainDb > 0.0 ? c.attackCoef : c.releaseCoef);
        double factor = 1.0;
        for (int32_t e = n; e > 0; e >>= 1) {
            if ((e & 1) != 0) factor *= power;
            power *= power;
        }
        c.gainDb *= factor;
        if (std::fabs(c.gainDb) <= restingGainDb) c.gainDb = 0.0;
    }
}
