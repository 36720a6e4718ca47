#pragma once
// The filter bank's kernel body, compiled once per instruction set (internal linkage throughout).
#include <cstdint>

#include "processing/band_filter.h"
#include "processing/kernel_vectors.h"

namespace {

// One filter per lane; the spare lanes of the last vector hold zeros and output zeros.
struct FilterLanes {
    v4d b0, b1, b2, a1, a2;
    v4d x1, x2, y1, y2;

    void load(const BandFilter* filters, int first, int count) {
        for (int lane = 0; lane < 4; ++lane) {
            const bool used = lane < count;
            const BandFilter& f = filters[first + (used ? lane : 0)];
            b0[lane] = used ? f.b0 : 0.0;
            b1[lane] = used ? f.b1 : 0.0;
            b2[lane] = used ? f.b2 : 0.0;
            a1[lane] = used ? f.a1 : 0.0;
            a2[lane] = used ? f.a2 : 0.0;
            x1[lane] = used ? f.x1 : 0.0;
            x2[lane] = used ? f.x2 : 0.0;
            y1[lane] = used ? f.y1 : 0.0;
            y2[lane] = used ? f.y2 : 0.0;
        }
    }
    void save(BandFilter* filters, int first, int count) const {
        for (int lane = 0; lane < count; ++lane) {
            BandFilter& f = filters[first + lane];
            f.x1 = x1[lane];
            f.x2 = x2[lane];
            f.y1 = y1[lane];
            f.y2 = y2[lane];
        }
    }
    // A band-pass filter as designed has b1 = 0 and b2 = -b0 exactly, so that its difference
    // equation is b0 * (u - x2) - a1 * y1 - a2 * y2. Scaling its input by g scales its output
    // and history by g: with b0 * g in place of b0 and the output history held times g, the
    // filter gives its output already multiplied by its gain. The recursion from y1 to y is then
    // one multiply-add, fused where the instruction set has it.
    void foldGains(v4d gains) {
        b0 = b0 * gains;
        y1 = y1 * gains;
        y2 = y2 * gains;
    }
    // The history back to the filter's own scale (a gain of 1 leaves it as it is).
    void unfoldGains(v4d gains) {
        const v4d one = broadcast(1.0);
        const v4u unit = (v4u)(gains == one);
        y1 = select(unit, y1, y1 / gains);
        y2 = select(unit, y2, y2 / gains);
    }
    __attribute__((always_inline)) v4d bandPassStep(v4d u) {
        const v4d y = mulAdd(-a1, y1, mulAdd(-a2, y2, b0 * (u - x2)));
        x2 = x1;
        x1 = u;
        y2 = y1;
        y1 = y;
        return y;
    }
    // BandFilter::process's difference equation, term for term and in its order.
    __attribute__((always_inline)) v4d step(v4d u) {
        const v4d y = b0 * u + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = u;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Writes count samples, each a vector of four bands, to the four bands' rows from index k on.
inline void storeBands(const v4d* samples, int32_t count, double* row0, int32_t stride, int32_t k) {
    double* const row1 = row0 + stride;
    double* const row2 = row1 + stride;
    double* const row3 = row2 + stride;
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        v4d r0 = samples[j], r1 = samples[j + 1], r2 = samples[j + 2], r3 = samples[j + 3];
        transpose4(r0, r1, r2, r3);
        store4(row0 + k + j, r0);
        store4(row1 + k + j, r1);
        store4(row2 + k + j, r2);
        store4(row3 + k + j, r3);
    }
    for (; j < count; ++j) {
        row0[k + j] = samples[j][0];
        row1[k + j] = samples[j][1];
        row2[k + j] = samples[j][2];
        row3[k + j] = samples[j][3];
    }
}

// Whether the nine filters have the designed band-pass form and every gain can ride inside the
// recursion: a normal, finite gain, by which the history can be divided back.
inline bool foldable(const BandFilter* filters, const double* gains) {
    for (int band = 0; band < 9; ++band) {
        const BandFilter& f = filters[band];
        const double g = gains[band] < 0.0 ? -gains[band] : gains[band];
        if (f.b1 != 0.0 || f.b2 != -f.b0 || !(g >= 0x1p-1000 && g <= 0x1p1000)) return false;
    }
    return true;
}

template <bool bandPass>
void runFilterBank(BandFilter* filters, const double* gains, const double* x, double* y,
                   int32_t stride, int32_t n) {
    // Bands 0-3, 4-7 and 8 in the lanes of three vectors, each state in registers. The outputs
    // leave the loop as whole vectors, a chunk at a time, and are turned into band rows after it:
    // storing single lanes would cost more than the filters themselves.
    constexpr int32_t chunk = 64;
    FilterLanes low, middle, high;
    const v4d lowGains = load4(gains);
    const v4d middleGains = load4(gains + 4);
    const v4d highGains = v4d{gains[8], 1.0, 1.0, 1.0};
    low.load(filters, 0, 4);
    middle.load(filters, 4, 4);
    high.load(filters, 8, 1);
    if (bandPass) {
        low.foldGains(lowGains);
        middle.foldGains(middleGains);
        high.foldGains(highGains);
    }
    double* const y8 = y + 8 * stride;
    v4d lowOut[chunk], middleOut[chunk];
    for (int32_t start = 0; start < n; start += chunk) {
        const int32_t count = n - start < chunk ? n - start : chunk;
        const double* const xs = x + start;
        for (int32_t j = 0; j < count; ++j) {
            const v4d u = broadcast(xs[j] * 0.5);
            if (bandPass) {
                lowOut[j] = low.bandPassStep(u);
                middleOut[j] = middle.bandPassStep(u);
                y8[start + j] = high.bandPassStep(u)[0];
            } else {
                lowOut[j] = low.step(u) * lowGains;
                middleOut[j] = middle.step(u) * middleGains;
                y8[start + j] = high.step(u)[0] * highGains[0];
            }
        }
        storeBands(lowOut, count, y, stride, start);
        storeBands(middleOut, count, y + 4 * stride, stride, start);
    }
    if (bandPass) {
        low.unfoldGains(lowGains);
        middle.unfoldGains(middleGains);
        high.unfoldGains(highGains);
    }
    low.save(filters, 0, 4);
    middle.save(filters, 4, 4);
    high.save(filters, 8, 1);
}

// Band-pass filters as designed take the shorter recursion with their gains inside it, within a
// few ulp of BandFilter::process times the gain; any other filter, or a gain that is 0, not
// finite or beyond 2^+-1000, takes BandFilter::process's own equation and one multiplication
// after it. Either way a gain of 1 leaves the filter's output as it is.
void filterBankImpl(BandFilter* filters, const double* gains, const double* x, double* y,
                    int32_t stride, int32_t n) {
    if (foldable(filters, gains)) {
        runFilterBank<true>(filters, gains, x, y, stride, n);
    } else {
        runFilterBank<false>(filters, gains, x, y, stride, n);
    }
}

}  // namespace
