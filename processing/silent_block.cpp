#include "processing/silent_block.h"

#include <cmath>
#include <cstdint>

namespace {
// A band's free response from a history of at most h stays below about h / sin(w0), 245 h for
// the lowest band. With histories under this limit, static and compressor gains of at most
// 80 dB (10^4 each) and nine bands, the output left out is under 9 * 250 * 1e-24 * 1e8 = 2.3e-13,
// far inside the 1e-9 by which the output may differ from the literal arithmetic. The lowest
// band takes about 0.28 s to decay from full scale to it.
constexpr double quietHistory = 1e-24;
constexpr double largestGainDb = 80.0;

bool settled(const BandFilter& f) {
    return f.x1 == 0.0 && f.x2 == 0.0 && std::fabs(f.y1) <= quietHistory &&
           std::fabs(f.y2) <= quietHistory;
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
    for (int band = 0; band < 9; ++band) {
        if (!settled(filters[band]) || !quietsDown(compressors[band]) ||
            !(bandGainDb[band] <= largestGainDb))
            return false;
    }
    bool sound = false;
    for (int32_t k = 0; k < n; ++k) sound |= block[k] != 0.0;
    return !sound;
}

void runSilentBlock(std::array<BandFilter, 9>& filters, std::array<BandCompressor, 9>& compressors,
                    double restingGainDb, double* out, int32_t n) {
    for (int32_t k = 0; k < n; ++k) out[k] = 0.0;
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
