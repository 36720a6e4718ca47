// The Windows build has no plotting library: velomar fit prints its table there, and --plot
// says why it draws nothing.
#include "tools/velomar/fit_plot.h"
#include "tools/velomar/tool_failure.h"

FileWritten drawFitPlot(const std::string& file, PlotFormat, const FitReport&) {
    throw badUsage(file +
                   ": velomar.exe draws no plots (the plotting library is not part of the "
                   "Windows build); velomar fit on Linux draws them");
}
