#pragma once
#include <cstdint>
#include <string>

#include "processing/channel_processor.h"
#include "profile/profile_reader.h"
#include "profile/profile_setup.h"

// What a load found in the profile.
struct ProfileLoad {
    bool audiogram = false;    // line 1 chose the audiogram form
    std::int32_t age = 0;      // the age form's line 2
    ProfileFailure failure{};  // reason null when the processors were set up
};

// Reads the whole profile at path (a path on drive C resolves through the platform's drive
// mapping), checks that the hearing levels it prescribes are usable (finite, at most
// highestUsableLevel dB HL), then sets up every processor at 48000 Hz: an audiogram gives
// processor 0 the left and processor 1 the right channel's levels at 250 Hz to 4 kHz (values 1 to
// 5 and 7 to 11 of line 2) and processors 2 to 4 no loss; an age sets up all five from it. True
// when set up; false, with every processor left as it was, when the profile cannot be read or
// used. load, when given, receives the form, the age and the failure. start says whether the
// processors' running stream starts again (a newly locked stream) or goes on (a reload).
bool loadProfileInto(ChannelProcessors& processors, const std::string& path,
                     ProfileLoad* load = nullptr, SetUpStart start = SetUpStart::fresh) noexcept;
