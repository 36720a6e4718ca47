#pragma once
#include <array>

#include "processing/hearing_levels.h"

// Hearing level of one band at y years above the reference age: multiplier * y^exponent, dB HL.
struct AgeHearingRow {
    double multiplier;
    double exponent;
};

// One row per band, 62.5 Hz to 16 kHz.
inline constexpr std::array<AgeHearingRow, 9> AgeHearingTable{{
    {2.5e-06, 3.841},
    {2.5e-06, 3.841},
    {0.000139, 2.832},
    {0.000459, 2.537},
    {0.000702, 2.494},
    {0.00156, 2.404},
    {0.0034, 2.325},
    {0.00506, 2.328},
    {0.00506, 2.328},
}};

// The age in years at which the model gives no loss; it also stands in for ages below it and
// for ages of 99 and above.
inline constexpr double referenceAge = 18.0;
inline constexpr double firstAgeOutsideModel = 99.0;

// The hearing levels the model gives at age in years (ages outside [referenceAge,
// firstAgeOutsideModel) count as referenceAge, which gives no loss), in dB HL.
HearingLevels ageHearingLevels(double age);
