#include "tools/velomar/fit_plot.h"

#include <plplot.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/velomar/tone_response.h"
#include "tools/velomar/tool_failure.h"

namespace {

constexpr std::array<double, 3> toneLevelsDbfs = {-60.0, -40.0, -20.0};
constexpr std::size_t bands = bandCount;
constexpr std::size_t band250 = 2;
constexpr std::size_t band4000 = 6;
constexpr std::size_t band8000 = 7;

// Colour map 0, by index: the background first.
enum Colour : PLINT { white, black, red, blue, grid, levelLow, levelMid, levelHigh, colourCount };
constexpr PLINT red8[] = {255, 0, 210, 20, 215, 0, 230, 150};
constexpr PLINT green8[] = {255, 0, 30, 60, 215, 150, 130, 40};
constexpr PLINT blue8[] = {255, 0, 30, 210, 215, 110, 0, 180};
static_assert(std::size(red8) == colourCount);
constexpr std::array<PLINT, 3> levelColours = {levelLow, levelMid, levelHigh};

constexpr PLINT pageWidth = 1650;
constexpr PLINT pageHeight = 620;

// Frequencies go on the axes as octaves, log2 of Hz, so that ticks fall on the band centres.
double octave(double hz) {
    return std::log2(hz);
}

void frequencyLabel(PLINT axis, PLFLT value, char* label, PLINT length, PLPointer) {
    if (axis != PL_X_AXIS) {
        std::snprintf(label, static_cast<std::size_t>(length), "%g", value);
        return;
    }
    const double hz = std::exp2(value);
    if (hz >= 1000.0)
        std::snprintf(label, static_cast<std::size_t>(length), "%gk", hz / 1000.0);
    else
        std::snprintf(label, static_cast<std::size_t>(length), "%g", hz);
}

struct EarGains {
    std::array<double, bands> prescribed{};
    std::array<std::array<double, bands>, toneLevelsDbfs.size()> measured{};
};

EarGains gainsOf(const ChannelProcessor& processor) {
    EarGains gains;
    gains.prescribed = processor.bandGainDb;
    for (std::size_t level = 0; level < toneLevelsDbfs.size(); ++level)
        for (std::size_t band = 0; band < bands; ++band)
            gains.measured[level][band] = measureToneGainDb(
                processor.hearingLevels, processor.centreHz[band], toneLevelsDbfs[level]);
    return gains;
}

void frame(double xmin, double xmax, double ymin, double ymax, double yStep) {
    plcol0(black);
    plwind(xmin, xmax, ymin, ymax);
    plcol0(grid);
    pllsty(3);
    plbox("g", 1.0, 0, "g", yStep, 0);
    pllsty(1);
    plcol0(black);
    plbox("bcnsto", 1.0, 0, "bcnstv", yStep, 0);
}

void drawAudiogram(const ProfileReading& reading, const ChannelProcessors& processors) {
    const std::size_t lastBand = reading.form == ProfileForm::audiogram ? band4000 : band8000;
    std::vector<PLFLT> x, left, right;
    double deepest = 0;
    for (std::size_t band = band250; band <= lastBand; ++band) {
        x.push_back(octave(processors[0].centreHz[band]));
        left.push_back(processors[0].hearingLevels[band]);
        right.push_back(processors[1].hearingLevels[band]);
        deepest = std::max({deepest, left.back(), right.back()});
    }
    const double bottom = std::max(120.0, std::ceil((deepest + 10.0) / 10.0) * 10.0);
    plvpor(0.05, 0.31, 0.14, 0.86);
    frame(octave(250) - 0.4, octave(8000) + 0.4, bottom, -10.0, 10.0);
    plcol0(black);
    pllab("frequency (Hz)", "hearing level (dB HL)",
          reading.form == ProfileForm::audiogram ? "Audiogram"
                                                 : "Hearing levels (estimated from the age)");
    const auto n = static_cast<PLINT>(x.size());
    plwidth(2.0);
    plcol0(red);
    plline(n, x.data(), right.data());
    plstring(n, x.data(), right.data(), "O");
    plcol0(blue);
    pllsty(2);
    plline(n, x.data(), left.data());
    pllsty(1);
    plstring(n, x.data(), left.data(), "X");
    plwidth(1.0);

    const PLINT options[] = {PL_LEGEND_LINE | PL_LEGEND_SYMBOL, PL_LEGEND_LINE | PL_LEGEND_SYMBOL};
    const char* texts[] = {"right (channel 1)", "left (channel 0)"};
    const char* symbols[] = {"O", "X"};
    const PLINT colours[] = {red, blue};
    const PLINT styles[] = {1, 2};
    const PLFLT widths[] = {2.0, 2.0};
    const PLFLT scales[] = {1.0, 1.0};
    const PLINT numbers[] = {1, 1};
    PLFLT width = 0, height = 0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_LEFT | PL_POSITION_BOTTOM, 0.02, 0.02, 0.08, white, black, 1, 0, 0, 2,
             options, 1.0, 0.8, 2.0, 0.0, colours, texts, nullptr, nullptr, nullptr, nullptr,
             colours, styles, widths, colours, scales, numbers, symbols);
}

void drawGains(const EarGains& gains, const ChannelProcessor& processor, double viewportLeft,
               const char* title, double lowest, double highest) {
    std::array<PLFLT, bands> x{};
    for (std::size_t band = 0; band < bands; ++band) x[band] = octave(processor.centreHz[band]);
    plvpor(viewportLeft, viewportLeft + 0.27, 0.14, 0.86);
    frame(octave(62.5) - 0.4, octave(16000) + 0.4, lowest, highest, 5.0);
    plcol0(black);
    pllab("band centre (Hz)", "gain (dB)", title);

    for (std::size_t level = 0; level < toneLevelsDbfs.size(); ++level) {
        plcol0(levelColours[level]);
        pllsty(2);
        plwidth(2.0);
        plline(static_cast<PLINT>(bands), x.data(), gains.measured[level].data());
        pllsty(1);
        plstring(static_cast<PLINT>(bands), x.data(), gains.measured[level].data(), "#(850)");
    }
    plcol0(black);
    plwidth(3.0);
    plline(static_cast<PLINT>(bands), x.data(), gains.prescribed.data());
    plstring(static_cast<PLINT>(bands), x.data(), gains.prescribed.data(), "#(851)");
    plwidth(1.0);

    const PLINT options[] = {PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE};
    const char* texts[] = {"prescribed", "measured, -60 dBFS tone", "measured, -40 dBFS tone",
                           "measured, -20 dBFS tone"};
    const PLINT colours[] = {black, levelColours[0], levelColours[1], levelColours[2]};
    const PLINT styles[] = {1, 2, 2, 2};
    const PLFLT widths[] = {3.0, 2.0, 2.0, 2.0};
    PLFLT width = 0, height = 0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_LEFT | PL_POSITION_TOP, 0.02, 0.02, 0.08, white, black, 1, 0, 0, 4,
             options, 1.0, 0.8, 2.0, 0.0, colours, texts, nullptr, nullptr, nullptr, nullptr,
             colours, styles, widths, nullptr, nullptr, nullptr, nullptr);
}

// Room for the legend above the highest curve, and whole steps of 5 dB.
void gainRange(const std::array<EarGains, 2>& ears, double* lowest, double* highest) {
    double low = 0, high = 0;
    for (const EarGains& ear : ears) {
        for (double gain : ear.prescribed) low = std::min(low, gain), high = std::max(high, gain);
        for (const auto& measured : ear.measured)
            for (double gain : measured)
                if (std::isfinite(gain)) low = std::min(low, gain), high = std::max(high, gain);
    }
    *lowest = std::floor((low - 3.0) / 5.0) * 5.0;
    *highest = std::ceil((high + 3.0 + (high - low) * 0.45) / 5.0) * 5.0;
}

int refuseToExit(PLCHAR_VECTOR message) {
    std::fprintf(stderr, "velomar: plot: %s\n", message);
    return 1;
}

}  // namespace

void drawFitPlot(const std::string& file, PlotFormat format, const ProfileReading& reading,
                 const ChannelProcessors& processors) {
    // PLplot ends the program on a file it cannot open: find out first, with a clear message.
    if (std::FILE* probe = std::fopen(file.c_str(), "wb"); probe != nullptr)
        std::fclose(probe);
    else
        throw badInput(file + ": cannot write the plot: " + std::strerror(errno));

    const std::array<EarGains, 2> ears = {gainsOf(processors[0]), gainsOf(processors[1])};
    double lowest = 0, highest = 0;
    gainRange(ears, &lowest, &highest);

    plsexit(refuseToExit);
    plsdev(format == PlotFormat::svg ? "svgcairo" : "pngcairo");
    plsfnam(file.c_str());
    plspage(0, 0, pageWidth, pageHeight, 0, 0);
    plscmap0(red8, green8, blue8, colourCount);
    plinit();
    pladv(0);
    plschr(0, 0.85);
    plslabelfunc(frequencyLabel, nullptr);
    drawAudiogram(reading, processors);
    drawGains(ears[0], processors[0], 0.38, "Left (channel processor 0)", lowest, highest);
    drawGains(ears[1], processors[1], 0.71, "Right (channel processor 1)", lowest, highest);
    plend();
}
