#pragma once
// Test and benchmark signals at 48 kHz, the same on every platform.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace signals {

inline constexpr double twoPi = 6.283185307179586;

// Uniform noise in [-amplitude, amplitude].
inline std::vector<double> noise(size_t count, double amplitude, uint32_t seed = 1) {
    std::vector<double> samples(count);
    uint32_t state = seed;
    for (double& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = amplitude * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    }
    return samples;
}

inline std::vector<double> tone(size_t count, double hz, double amplitude) {
    std::vector<double> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = amplitude * std::sin(twoPi * hz * static_cast<double>(i) / 48000.0);
    return samples;
}

inline std::vector<double> concatenated(const std::vector<std::vector<double>>& parts) {
    std::vector<double> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Levels of channel 0 of the example audiogram profile (no level at 8 kHz).
inline constexpr std::array<double, 9> exampleAudiogram{0, 0, 20, 25, 35, 50, 60, 0, 0};

}  // namespace signals
