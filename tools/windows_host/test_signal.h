#pragma once
#include <vector>

// A reproducible test clip, interleaved: a logarithmic sweep from 60 Hz to 16 kHz (or 0.45 of the
// rate, whichever is lower) whose level steps between -40 and -6 dB full scale every quarter
// second, so that every band and every compressor is driven in and out of compression, with a
// little deterministic noise. Channel c is 2c dB quieter than channel 0 so that a mix-up of
// channels shows. channels 1 to 4096, framesPerSecond 10 to 384000, seconds > 0.
std::vector<float> makeTestSignal(unsigned channels, double framesPerSecond, double seconds);
