/*
 * Generates a repeatable test clip: a rising sweep whose level changes in steps, plus a little
 * noise, with each channel set apart in level and phase.
 */
#include "tools/windows_host/test_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

std::vector<float> makeTestSignal(unsigned channels, double framesPerSecond, double seconds) {
    constexpr double lowHz = 60.0;
    constexpr double stepSeconds = 0.25;
    constexpr double levelsDb[] = {-40.0, -20.0, -6.0, -30.0, -12.0};
    constexpr double noiseAmplitude = 0.003;
    // Stays below half the frame rate: at 8000 Hz the sweep ends at 3600 Hz.
    const double highHz = std::min(16000.0, 0.45 * framesPerSecond);
    const auto frames = static_cast<std::size_t>(framesPerSecond * seconds);
    std::vector<float> samples(frames * channels);
    // Phase of a logarithmic sweep, integrated in closed form so the clip does not depend on its
    // length.
    const double rate = std::log(highHz / lowHz) / seconds;
    std::uint32_t noise = 12345;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / framesPerSecond;
        const double phase = 2.0 * std::numbers::pi * lowHz * (std::exp(rate * t) - 1.0) / rate;
        // The level changes every 0.25 s and the five levels repeat after 1.25 s.
        const auto step = static_cast<std::size_t>(t / stepSeconds) % std::size(levelsDb);
        // Unsigned wrap-around and a fixed start value give the same noise on each run.
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits are scaled to the range from -1 to just below 1.
        const double dither = noiseAmplitude * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        for (unsigned c = 0; c < channels; ++c) {
            const double amplitude = std::pow(10.0, (levelsDb[step] - 2.0 * c) / 20.0);
            samples[n * channels + c] =
                static_cast<float>(amplitude * std::sin(phase + 0.7 * c) + dither);
        }
    }
    return samples;
}
