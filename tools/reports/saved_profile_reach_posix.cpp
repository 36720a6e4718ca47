/*
 * Passes a changed profile to the PipeWire side and returns only the resulting sentence.
 */
#include "tools/pipewire/follow_profile.h"
#include "tools/reports/saved_profile_reach.h"

std::string handOnSavedProfile() {
    return followInstalledProfile().sentence;
}

std::string handOnProfileForNow(const ProfileReading& reading) {
    return followProfile(reading, false).sentence;
}
