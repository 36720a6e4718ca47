#pragma once
#include <array>

// Nine hearing levels in dB HL; element i belongs to the band centre 62.5 * 2^i Hz
// (62.5 Hz ... 16 kHz). A level of exactly 0 leaves its band unprescribed.
using HearingLevels = std::array<double, 9>;
