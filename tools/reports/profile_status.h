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
    // It reads one that compensates as its file asks.
    bool compensates() const {
        return read() && reading.shortfall.kind == ProfileShortfall::Kind::none;
    }
};

ProfileStatus readProfileStatus();

// One line a person can act on: the form and levels, the failure, or that there is no profile.
std::string profileStatusLine(const ProfileStatus& profile);

// Why the profile read does not compensate as its file asks, continuing "... reads its profile,":
// "which asks for no compensation (age 18 or less): ..." or "which is read as age 20 because
// line 1 is 'audiogram' ...", each with what to do. Empty when it compensates or none is read.
std::string shortfallWords(const ProfileStatus& profile);

// The same facts as one JSON object: path, present, readable, form ("audiogram", "age", "none",
// "unreadable"), age, left and right (dB HL at 250 Hz to 4 kHz), shortfall (null,
// "ageWithoutLoss" or "audiogramReadAsAge"), warnings, error.
std::string profileStatusJson(const ProfileStatus& profile);

// velomar status where the platform has no installation to check (Linux): the installed profile
// and its warnings as lines, or with json as {"profile": {...}, "working": bool}. Exit status 0
// when the effect reads a profile that compensates, 1 otherwise.
int profileStatusCommand(bool json);
