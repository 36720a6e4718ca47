#include "processing/age_model.h"

#include <cmath>

#include "processing/channel_processor.h"

void ChannelProcessor::configureForAge(double sampleRate, double age, SetUpStart start) {
    const double effectiveAge =
        age < referenceAge || age >= firstAgeOutsideModel ? referenceAge : age;
    const double years = effectiveAge - referenceAge;
    for (int band = 0; band < bandCount; ++band) {
        hearingLevels[band] =
            std::pow(years, AgeHearingTable[band].exponent) * AgeHearingTable[band].multiplier;
    }
    configure(sampleRate, hearingLevels, start);
}
