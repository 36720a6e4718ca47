/*
 * Turns an age into a hearing level for each band by a power law, and sets up a channel processor
 * with those levels.
 */
#include "processing/age_model.h"

#include <cmath>

#include "processing/channel_processor.h"

HearingLevels ageHearingLevels(double age) {
    const double effectiveAge =
        age < referenceAge || age >= firstAgeOutsideModel ? referenceAge : age;
    const double years = effectiveAge - referenceAge;
    HearingLevels levels{};
    for (int band = 0; band < bandCount; ++band) {
        // At the reference age years is 0, and 0 raised to a positive exponent gives 0 dB.
        levels[band] =
            std::pow(years, AgeHearingTable[band].exponent) * AgeHearingTable[band].multiplier;
    }
    return levels;
}

void ChannelProcessor::configureForAge(double sampleRate, double age, SetUpStart start) {
    hearingLevels = ageHearingLevels(age);
    configure(sampleRate, hearingLevels, start);
}
