#pragma once
// The band sums' kernel body, compiled once per instruction set (internal linkage throughout).
#include <cstdint>

#include "processing/full_scale.h"
#include "processing/kernel_vectors.h"

namespace {

// Four samples of the nine bands from index k (band b at y + b * stride), summed from 0 in band
// order, each as linear[b][k] * y[b][k] + sum, or y[b][k] + sum where linear[b] is null.
__attribute__((always_inline)) inline v4d sumOfFour(const double* const* linear, const double* y,
                                                    int32_t stride, int32_t k) {
    v4d sum{};
    for (int band = 0; band < 9; ++band) {
        const v4d samples = load4(y + band * stride + k);
        sum = linear[band] != nullptr ? load4(linear[band] + k) * samples + sum : samples + sum;
    }
    return sum;
}

void sumBandsImpl(const double* const* linear, const double* y, int32_t stride, double* out,
                  int32_t n, bool limit) {
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const v4d sum = sumOfFour(linear, y, stride, k);
        store4(out + k, limit ? heldToFullScale(sum) : sum);
    }
    if (k == n) return;
    // The last one to three samples through the same vector code, from copies padded with zeros.
    const int32_t rest = n - k;
    double yRest[9][4] = {};
    double linearRest[9][4] = {};
    const double* linearOfRest[9];
    for (int band = 0; band < 9; ++band) {
        for (int32_t j = 0; j < rest; ++j) {
            yRest[band][j] = y[band * stride + k + j];
            if (linear[band] != nullptr) linearRest[band][j] = linear[band][k + j];
        }
        linearOfRest[band] = linear[band] != nullptr ? linearRest[band] : nullptr;
    }
    v4d sum = sumOfFour(linearOfRest, &yRest[0][0], 4, 0);
    if (limit) sum = heldToFullScale(sum);
    for (int32_t j = 0; j < rest; ++j) out[k + j] = sum[j];
}

}  // namespace
