/*
 * Turns a profile reading into processor settings, all at the design sample rate. Audiogram values
 * go to the first two channels, while the other cases use an age, with 18 standing for no loss.
 */
#include "tools/velomar/channel_setup.h"

namespace {

constexpr double noLossAge = 18.0;
constexpr std::size_t firstAudiogramBand = 2;  // 250 Hz
constexpr std::size_t audiogramBands = 5;      // 250 Hz to 4 kHz
constexpr std::size_t rightEarOffset = 6;      // values 7 to 11 of line 2

// Copies five values into bands 2 to 6 and leaves the others at zero. Offset 0 takes line2[0] to
// line2[4] for the left ear, offset 6 takes line2[6] to line2[10] for the right; line2[5] is not
// used.
HearingLevels audiogramLevels(const AudiogramLines& lines, std::size_t offset) {
    HearingLevels levels{};
    for (std::size_t i = 0; i < audiogramBands; ++i)
        levels[firstAudiogramBand + i] = static_cast<double>(lines.line2[offset + i]);
    return levels;
}

}  // namespace

void setUpAsEffect(const ProfileReading& reading, ChannelProcessors& processors) {
    if (reading.form == ProfileForm::audiogram) {
        processors[0].hearingLevels = audiogramLevels(reading.audiogram, 0);
        processors[0].configure(designSampleRate, processors[0].hearingLevels);
        processors[1].hearingLevels = audiogramLevels(reading.audiogram, rightEarOffset);
        processors[1].configure(designSampleRate, processors[1].hearingLevels);
        for (std::size_t c = 2; c < processors.size(); ++c)
            processors[c].configureForAge(designSampleRate, noLossAge);
        return;
    }
    const double age =
        reading.form == ProfileForm::age ? static_cast<double>(reading.age) : noLossAge;
    for (ChannelProcessor& processor : processors) processor.configureForAge(designSampleRate, age);
}
