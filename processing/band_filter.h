#pragma once
#include <cstdint>

// The highest centre a band is designed at, as a fraction of half the sample rate.
// Nearer, the design widens without bound: alpha 14 at 0.9, poles on the unit circle from 0.988.
inline constexpr double highestCentreOfHalfRate = 0.9;

// One band of the filter bank: a constant-peak-gain band-pass biquad (1.414 octaves wide) whose
// input is halved, so its gain at the centre frequency is exactly 0.5. All zero until designed,
// and an all-zero filter outputs zeros.
struct BandFilter {
    double sampleRate = 0.0;
    double centreHz = 0.0;
    double bandwidthOctaves = 0.0;
    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;

    // Designs the filter for sampleRate in Hz (> 0) and centreHz in Hz (0 < centreHz <
    // sampleRate / 2) and clears its history.
    void design(double sampleRate, double centreHz);

    // Whether design can be given centreHz at sampleRate (both in Hz): both finite and positive,
    // the centre at most highestCentreOfHalfRate of half the rate.
    static bool designable(double sampleRate, double centreHz);

    // Whether the design never grows without bound: its five coefficients finite and its poles
    // inside the unit circle (|a2| < 1 and |a1| < 1 + a2).
    bool stable() const;

    // Filters sampleCount samples (full scale +-1.0) from in to out, continuing from the state
    // the previous call left; in and out may be the same array. A count of 0 or less does nothing.
    void process(const double* in, double* out, int32_t sampleCount);

    bool operator==(const BandFilter&) const = default;

  private:
    double step(double sample);
};
