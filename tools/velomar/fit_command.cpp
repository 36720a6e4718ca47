/*
 * Checks the plot name, reads the installed or the given profile, sets up the processors and
 * derives one FitReport that both the printed output and the plot use. The order matters: a bad
 * plot extension is refused before anything is read or printed, and the plot is drawn once the
 * report is out.
 */
#include "tools/velomar/fit_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "tools/common/tool_failure.h"
#include "tools/files/profile_reading.h"
#include "tools/reports/fit_plot.h"
#include "tools/reports/fit_report.h"

namespace {

// "fit.SVG" gives "svg"; a name without a dot, or one ending in it, gives an empty string, which
// the plot check refuses.
std::string lowerCaseExtension(const std::string& file) {
    const std::size_t dot = file.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // signed char has for non-ASCII bytes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

int fitCommand(const FitOptions& options) {
    if (!options.plot.empty()) {
        const std::string extension = lowerCaseExtension(options.plot);
        if (extension != "svg" && extension != "png")
            throw badUsage(options.plot + ": the plot is drawn as .svg or .png");
    }
    const ProfileReading reading =
        options.profile.empty() ? readInstalledProfile() : readProfileFile(options.profile);
    auto processors = std::make_unique<ChannelProcessors>();
    setUpProcessors(reading, *processors);

    // What the effect reads differently from what the file seems to say, one line each.
    for (const std::string& warning : reading.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", reading.source.c_str(), warning.c_str());
    const FitReport report = makeFitReport(reading, *processors);
    if (options.json)
        printFitJson(report);
    else
        printFitTable(report);
    if (!options.plot.empty()) {
        // What is not svg can only be png here, as the check at the top let nothing else through.
        const FileWritten written = drawFitPlot(
            options.plot,
            lowerCaseExtension(options.plot) == "svg" ? PlotFormat::svg : PlotFormat::png, report);
        if (!written.backup.empty())
            std::fprintf(stderr, "velomar: %s\n", written.backupNote().c_str());
        // Standard output holds nothing but the JSON document when one is asked for.
        std::fprintf(options.json ? stderr : stdout, "plot written to %s\n", options.plot.c_str());
    }
    return 0;
}
