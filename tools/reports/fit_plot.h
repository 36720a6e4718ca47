#pragma once
#include <string>

#include "tools/files/file_writer.h"
#include "tools/reports/fit_report.h"

enum class PlotFormat { svg, png };

// Draws one figure into file, titled with the report's title: the audiogram in audiology
// conventions (octaves from 250 Hz to 8 kHz, hearing level growing downward, O for the right ear
// in red, X for the left in blue, every symbol inside the frame, bands the audiogram does not hold
// marked not measured), and for channels 0 and 1 the prescribed gain per band with the measured
// steady-state gain of the processing chain for tones at the band centres at -60, -40 and
// -20 dBFS (curves that coincide drawn so that each shows, and said so in the legend).
// The file is written by the tool's one writer (file_writer.h). Throws ToolFailure.
FileWritten drawFitPlot(const std::string& file, PlotFormat format, const FitReport& report);
