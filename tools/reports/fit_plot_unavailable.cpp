// The Windows build has no plotting library: velomar fit prints its table there, and --plot
// says why it draws nothing.
#include "tools/common/tool_failure.h"
#include "tools/reports/fit_plot.h"

FileWritten drawFitPlot(const std::string& file, PlotFormat, const FitReport&) {
    throw badUsage(file +
                   ": velomar.exe draws no plots (the plotting library is not part of the "
                   "Windows build); velomar fit on Linux draws them");
}
