#pragma once
#include <cmath>

// Level in dB to a linear factor, 10^(db / 20). Any double; -inf gives 0.
inline double dbToLinear(double db) {
    return std::pow(10.0, db / 20.0);
}

// Linear magnitude to dB, 20 * log10(magnitude). Magnitude >= 0; 0 gives -inf.
inline double linearToDb(double magnitude) {
    return std::log10(magnitude) * 20.0;
}

// Pole of a one-pole smoother, exp(-1 / (sampleRate * seconds)). sampleRate in Hz > 0 and a
// time constant in seconds > 0 give a pole in (0, 1); a time constant of 0 gives exactly 0.
inline double onePolePole(double sampleRate, double seconds) {
    return std::exp(-1.0 / (sampleRate * seconds));
}
