#pragma once
#include <string>
#include <vector>

#include "processing/channel_processor.h"
#include "tools/files/profile_reading.h"

// The installed profile as velomar status reports it: what the effect sets up from it, or why it
// cannot, and what it reads differently from what the file seems to say.
struct ProfileStatus {
    std::string path;  // the installed profile as a file of this platform
    ProfileReading reading;
    std::string error;  // why the effect cannot use the file; empty when it can
    std::vector<std::string> warnings;

    // The effect reads a profile (not the no-loss set-up of a missing or refused file).
    bool read() const { return error.empty() && reading.profile.has_value(); }
};

ProfileStatus readProfileStatus();

// One line a person can act on: the form and levels, the failure, or that there is no profile.
std::string profileStatusLine(const ProfileStatus& profile);

// The same facts as one JSON object: path, present, readable, form ("audiogram", "age", "none",
// "unreadable"), age, left and right (dB HL at 250 Hz to 4 kHz), warnings, error.
std::string profileStatusJson(const ProfileStatus& profile);

// velomar status where the platform has no installation to check (Linux): the installed profile
// and its warnings as lines, or with json as {"profile": {...}, "working": bool}. Exit status 0
// when the effect reads a profile, 1 otherwise.
int profileStatusCommand(bool json);
