#pragma once
#include <array>
#include <string>

// Hearing levels in dB HL at 250, 500, 1000, 2000 and 4000 Hz, as a profile holds them.
using EarLevels = std::array<float, 5>;

// The text of an audiogram profile the effect reads as exactly these levels: left for channel 0,
// right for channel 1. Every number is written with the fewest digits that read back as the
// same single-precision value.
std::string audiogramProfileText(const EarLevels& left, const EarLevels& right);

// The text of an age profile for age years (any value; the effect uses 18 to 98).
std::string ageProfileText(int age);

// The shortest decimal text of value that reads back (stof) as exactly value.
std::string shortestFloatText(float value);
