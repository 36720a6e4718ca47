#pragma once
#include <string>

#include "tools/velomar/file_writer.h"

// Writes text as the profile at output (empty: the installed profile, its folder made) as
// velomar profile does, whole and, in the folder the effect watches, as one change. An earlier
// file there that is not a profile as velomar writes one is kept as NAME.bak. Throws ToolFailure.
FileWritten writeProfile(const std::string& output, const std::string& text);

// velomar profile audiogram: left and right are five comma-separated levels in dB HL
// (250, 500, 1000, 2000, 4000 Hz); output empty means the installed profile. Exit status 0;
// failures thrown as ToolFailure.
int writeAudiogramProfile(const std::string& left, const std::string& right,
                          const std::string& output);

// velomar profile age: years is the listener's age; output as above.
int writeAgeProfile(int years, const std::string& output);
