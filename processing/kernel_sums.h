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

// Sixteen samples as four sums side by side: each sum is a chain of nine additions, and four
// chains keep the adders busy where one would leave them waiting on the last result.
__attribute__((always_inline)) inline void sumOfSixteen(const double* const* linear,
                                                        const double* y, int32_t stride, int32_t k,
                                                        v4d sums[4]) {
    v4d s0{}, s1{}, s2{}, s3{};
    for (int band = 0; band < 9; ++band) {
        const double* const row = y + band * stride + k;
        const double* const gains = linear[band];
        if (gains != nullptr) {
            s0 = load4(gains + k) * load4(row) + s0;
            s1 = load4(gains + k + 4) * load4(row + 4) + s1;
            s2 = load4(gains + k + 8) * load4(row + 8) + s2;
            s3 = load4(gains + k + 12) * load4(row + 12) + s3;
        } else {
            s0 = load4(row) + s0;
            s1 = load4(row + 4) + s1;
            s2 = load4(row + 8) + s2;
            s3 = load4(row + 12) + s3;
        }
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
    sums[3] = s3;
}

void sumBandsImpl(const double* const* linear, const double* y, int32_t stride, double* out,
                  int32_t n, bool limit) {
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        v4d sums[4];
        sumOfSixteen(linear, y, stride, k, sums);
        for (int j = 0; j < 4; ++j)
            store4(out + k + 4 * j, limit ? heldToFullScale(sums[j]) : sums[j]);
    }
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
