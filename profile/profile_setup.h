#pragma once
#include <array>
#include <cstdint>

#include "processing/channel_processor.h"
#include "profile/listener_profile.h"
#include "profile/profile_limits.h"
#include "profile/profile_reader.h"

// Years of a listener without hearing loss: the set-up of the channels an audiogram does not
// describe.
inline constexpr double ageWithoutHearingLoss = 18.0;

// The two set-ups a profile load makes, also for callers whose profile comes as values rather
// than as a file (a plugin's controls). From an audiogram's line 2: processor 0 the left and
// processor 1 the right channel's levels at 250 Hz to 4 kHz (values 1 to 5 and 7 to 11), the
// others no loss; false with every processor left as it was, and failure (when given) saying which
// value and why, when the limits refuse a level (not finite, or above highestUsableLevel). From
// an age: all five. Bands are designed for sampleRate in Hz (a profile load uses 48000); start
// says whether the running stream starts again or goes on (SetUpStart).
// What a profile prescribes: the hearing levels each processor is set up from.
using PrescribedLevels = std::array<HearingLevels, channelProcessorCount>;

// The levels the two set-ups below give each processor: false, with levels left as they were and
// failure (when given) set, where setUpFromAudiogram refuses line2.
bool levelsFromAudiogram(const std::array<float, 12>& line2, PrescribedLevels& levels,
                         ProfileFailure* failure = nullptr) noexcept;
PrescribedLevels levelsFromAge(std::int32_t age) noexcept;

// Sets each processor up from its levels (configure), for sampleRate in Hz and start as below.
void setUpFromLevels(ChannelProcessors& processors, const PrescribedLevels& levels,
                     double sampleRate, SetUpStart start = SetUpStart::fresh) noexcept;

bool setUpFromAudiogram(ChannelProcessors& processors, const std::array<float, 12>& line2,
                        double sampleRate, ProfileFailure* failure = nullptr,
                        SetUpStart start = SetUpStart::fresh) noexcept;
void setUpFromAge(ChannelProcessors& processors, std::int32_t age, double sampleRate,
                  SetUpStart start = SetUpStart::fresh) noexcept;

// The set-up of either form of profile, as a load of its file makes it; false when the limits
// refuse it, with every processor left as it was.
bool setUpFromProfile(ChannelProcessors& processors, const ListenerProfile& profile,
                      double sampleRate) noexcept;
