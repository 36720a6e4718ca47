#include "tools/velomar/fit_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "profile/profile_reader.h"
#include "tools/velomar/fit_plot.h"
#include "tools/velomar/profile_reading.h"
#include "tools/velomar/tool_failure.h"

namespace {

constexpr int youngestModelledAge = 18;
constexpr int oldestModelledAge = 98;

std::string lowerCaseExtension(const std::string& file) {
    const std::size_t dot = file.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string processorOrigin(const ProfileReading& reading, std::size_t channel) {
    switch (reading.form) {
        case ProfileForm::audiogram:
            if (channel == 0) return "left channel, audiogram";
            if (channel == 1) return "right channel, audiogram";
            return "not in the audiogram: age 18, no loss";
        case ProfileForm::age:
            if (reading.age < youngestModelledAge || reading.age > oldestModelledAge)
                return "age " + std::to_string(reading.age) + ", taken as 18: no loss";
            return "age " + std::to_string(reading.age);
        case ProfileForm::none:
            break;
    }
    return "no profile: age 18, no loss";
}

void printRow(const char* label, const std::array<double, 9>& values, const char* format) {
    std::printf("  %-12s", label);
    for (double value : values) std::printf(format, value);
    std::printf("\n");
}

void printProcessor(const ChannelProcessor& processor, std::size_t channel,
                    const ProfileReading& reading) {
    std::printf("channel processor %zu (%s)\n", channel, processorOrigin(reading, channel).c_str());
    printRow("centre Hz", processor.centreHz, " %8g");
    printRow("level dB HL", processor.hearingLevels, " %8.2f");
    printRow("gain dB", processor.bandGainDb, " %8.2f");
    printRow("ratio", processor.ratio, " %8.3f");
}

}  // namespace

int fitCommand(const FitOptions& options) {
    if (!options.plot.empty()) {
        const std::string extension = lowerCaseExtension(options.plot);
        if (extension != "svg" && extension != "png")
            throw badUsage(options.plot + ": the plot is drawn as .svg or .png");
    }
    auto processors = std::make_unique<ChannelProcessors>();
    const ProfileReading reading = options.profile.empty()
                                       ? loadInstalledProfile(*processors)
                                       : loadProfileFile(options.profile, *processors);

    // What the effect reads differently from what the file seems to say, one line each.
    for (const ProfileWarning& warning :
         profileWarnings(options.profile.empty() ? std::string(profilePath) : options.profile))
        std::fprintf(stderr, "%s: warning: %s\n", reading.source.c_str(), warning.message.c_str());
    std::printf("profile %s: %s\n", reading.source.c_str(), reading.formText().c_str());
    for (std::size_t channel = 0; channel < processors->size(); ++channel)
        printProcessor((*processors)[channel], channel, reading);
    if (!options.plot.empty()) {
        drawFitPlot(options.plot,
                    lowerCaseExtension(options.plot) == "svg" ? PlotFormat::svg : PlotFormat::png,
                    reading, *processors);
        std::printf("plot written to %s\n", options.plot.c_str());
    }
    return 0;
}
