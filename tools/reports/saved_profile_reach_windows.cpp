#include "tools/reports/saved_profile_reach.h"

// The effect watches the profile's folder on every device it is attached to.
std::string handOnSavedProfile() {
    return "Velomar now uses it for every sound.";
}

std::string handOnProfileForNow(const ProfileReading&) {
    return "Velomar now uses it for every sound.";
}
