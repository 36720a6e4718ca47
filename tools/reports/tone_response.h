#pragma once
#include "processing/hearing_levels.h"

// The steady-state gain in dB of a channel processor set up from levels at the design rate, for
// a sine tone of frequencyHz (10 Hz to 20 kHz) at levelDbfs (peak, -120 to 0 dBFS): output RMS
// over input RMS once the compressors have settled.
double measureToneGainDb(const HearingLevels& levels, double frequencyHz, double levelDbfs);
