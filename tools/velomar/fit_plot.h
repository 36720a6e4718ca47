#pragma once
#include <string>

#include "processing/channel_processor.h"
#include "tools/velomar/profile_reading.h"

enum class PlotFormat { svg, png };

// Draws one figure into file: the audiogram in audiology conventions (octaves from 250 Hz to
// 8 kHz, hearing level growing downward, O for the right ear in red, X for the left in blue), and
// for channels 0 and 1 the prescribed gain per band with the measured steady-state gain of the
// processing chain for tones at the band centres at -60, -40 and -20 dBFS.
// Throws ToolFailure (bad input) when the file cannot be written.
void drawFitPlot(const std::string& file, PlotFormat format, const ProfileReading& reading,
                 const ChannelProcessors& processors);
