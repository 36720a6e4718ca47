#pragma once
#include <array>
#include <string>

#include "processing/frame_mover.h"
#include "tools/files/profile_reading.h"

// The tone levels at which the processing chain's gain is measured, in dBFS (peak).
inline constexpr std::array<double, 3> measuredToneLevelsDbfs = {-60.0, -40.0, -20.0};

// Where a channel processor's hearing levels come from.
enum class LevelSource { audiogram, age, noLoss };

struct BandFit {
    double centreHz = 0;
    double levelDbHl = 0;
    bool measured = false;  // the level stands in the audiogram (250 Hz to 4 kHz)
    double gainDb = 0;      // prescribed static gain
    double ratio = 1;       // below 1: expansion
    // Steady-state gain of the whole chain for a tone at the band centre, one per tone level.
    std::array<double, measuredToneLevelsDbfs.size()> measuredGainDb{};
};

struct ProcessorFit {
    std::string origin;  // "left channel, audiogram", "age 65", ...
    LevelSource levels = LevelSource::noLoss;
    std::array<BandFit, bandCount> bands{};
};

// Everything velomar fit says about a profile, computed once for the table, --json and the plot.
struct FitReport {
    ProfileReading reading;
    std::string title;  // "Fit of audiogram-sloping.txt (audiogram)"
    std::array<ProcessorFit, 5> processors{};
};

// The legend texts of a processor's measured curves, one per tone level: "measured, tone at
// -40 dBFS", and "(same as at -60 dBFS)" after it where the curve coincides with an earlier one.
std::array<std::string, measuredToneLevelsDbfs.size()> measuredCurveLabels(const ProcessorFit& fit);

// The top of an audiogram's level axis (dB HL, a multiple of 10): a whole step above the highest
// level drawn (the least dB HL, at least -10), so that its symbol stays inside the frame.
double audiogramTopDbHl(double highestLevel);

// The report of processors as set up from reading (measures the chain: a few tenths of a second).
FitReport makeFitReport(const ProfileReading& reading, const ChannelProcessors& processors);

// The table per channel processor, columns as wide as the widest value, on standard output.
void printFitTable(const FitReport& report);

// The whole report as one JSON object on standard output. Non-finite numbers are null.
//   {"title", "profile": {"file", "form": "audiogram"|"age"|"none", "age"?},
//    "toneLevelsDbfs": [-60, -40, -20],
//    "processors": [{"index", "origin", "levels": "audiogram"|"age"|"no loss",
//                    "bands": [{"centreHz", "levelDbHL", "measured", "gainDb", "ratio",
//                               "expansion", "measuredGainDb": [3 numbers]}]}]}
void printFitJson(const FitReport& report);
