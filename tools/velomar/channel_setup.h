#pragma once
#include "processing/frame_mover.h"
#include "tools/velomar/profile_reading.h"

// Sets up the five channel processors as the effect does from this profile: an audiogram gives
// channel 0 the left and channel 1 the right levels at 250 Hz to 4 kHz and channels 2 to 4 no
// loss; an age sets up all five from the age; no profile means no loss anywhere.
void setUpAsEffect(const ProfileReading& reading, ChannelProcessors& processors);
