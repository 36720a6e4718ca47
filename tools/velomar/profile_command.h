#pragma once
#include <string>

// velomar profile audiogram: left and right are five comma-separated levels in dB HL
// (250, 500, 1000, 2000, 4000 Hz); output empty means the installed profile. Exit status 0;
// failures thrown as ToolFailure.
int writeAudiogramProfile(const std::string& left, const std::string& right,
                          const std::string& output);

// velomar profile age: years is the listener's age; output as above.
int writeAgeProfile(int years, const std::string& output);
