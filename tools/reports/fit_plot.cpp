#include "tools/reports/fit_plot.h"

#include <plplot.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "tools/common/tool_failure.h"

namespace {

constexpr std::size_t bands = bandCount;
constexpr std::size_t band250 = 2;
constexpr std::size_t band4000 = 6;
constexpr std::size_t band8000 = 7;

// Colour map 0, by index: the background first.
enum Colour : PLINT {
    white,
    black,
    red,
    blue,
    grid,
    levelLow,
    levelMid,
    levelHigh,
    note,
    colourCount
};
constexpr PLINT redOf[] = {255, 0, 210, 20, 205, 0, 230, 150, 110};
constexpr PLINT greenOf[] = {255, 0, 30, 60, 205, 150, 130, 40, 110};
constexpr PLINT blueOf[] = {255, 0, 30, 210, 205, 110, 0, 180, 110};
static_assert(std::size(redOf) == colourCount);
constexpr std::array<PLINT, 3> levelColours = {levelLow, levelMid, levelHigh};

constexpr PLINT pageWidth = 1650;
constexpr PLINT pageHeight = 700;
constexpr PLFLT panelBottom = 0.34;
constexpr PLFLT panelTop = 0.86;
constexpr std::array<PLFLT, 3> panelLefts = {0.07, 0.375, 0.72};
constexpr std::array<PLFLT, 3> panelWidths = {0.22, 0.265, 0.265};
constexpr PLFLT textScale = 0.72;
constexpr PLFLT markerScale = 0.6;
constexpr PLFLT legendBelowAxis = 0.2;  // of the panel's height, clear of the axis label

// Frequencies go on the axes as octaves above the lowest band centre, so that the ticks, one per
// octave, fall on the band centres.
constexpr double lowestCentreHz = 62.5;
double octave(double hz) {
    return std::log2(hz / lowestCentreHz);
}

void frequencyLabel(PLINT axis, PLFLT value, char* label, PLINT length, PLPointer) {
    const auto size = static_cast<std::size_t>(length);
    if (axis != PL_X_AXIS) {
        std::snprintf(label, size, "%g", value);
        return;
    }
    const double hz = lowestCentreHz * std::exp2(std::round(value));
    if (hz >= 1000.0)
        std::snprintf(label, size, "%gk", hz / 1000.0);
    else
        std::snprintf(label, size, "%g", hz);
}

struct EarGains {
    std::array<double, bands> prescribed{};
    std::array<std::array<double, bands>, measuredToneLevelsDbfs.size()> measured{};
    std::array<double, bands> centreHz{};
    std::array<bool, bands> notMeasured{};
};

EarGains gainsOf(const ProcessorFit& fit) {
    EarGains gains;
    for (std::size_t band = 0; band < bands; ++band) {
        const BandFit& b = fit.bands[band];
        gains.prescribed[band] = b.gainDb;
        gains.centreHz[band] = b.centreHz;
        gains.notMeasured[band] = fit.levels == LevelSource::audiogram && !b.measured;
        for (std::size_t level = 0; level < measuredToneLevelsDbfs.size(); ++level)
            gains.measured[level][band] = b.measuredGainDb[level];
    }
    return gains;
}

// "not measured" written upward at the foot of the band's place on the x axis.
void markNotMeasured(double x, double bottom, double top) {
    plcol0(note);
    plschr(0, textScale * 0.8);
    // Upward on the page whichever way the axis runs (hearing level grows downward).
    plptex(x, bottom + (top - bottom) * 0.03, 0.0, top > bottom ? 1.0 : -1.0, 0.0, "not measured");
    plschr(0, textScale);
    plcol0(black);
}

void frame(std::size_t panel, double xmin, double xmax, double ymin, double ymax, double yStep) {
    plvpor(panelLefts[panel], panelLefts[panel] + panelWidths[panel], panelBottom, panelTop);
    plwind(xmin, xmax, ymin, ymax);
    plcol0(grid);
    pllsty(3);
    plbox("g", 1.0, 0, "g", yStep, 0);
    pllsty(1);
    plcol0(black);
    plbox("bcnsto", 1.0, 0, "bcnstv", yStep, 0);
}

void markers(std::size_t n, const PLFLT* x, const PLFLT* y, const char* glyph, PLFLT scale) {
    plschr(0, scale);
    plstring(static_cast<PLINT>(n), x, y, glyph);
    plschr(0, textScale);
}

void legendBelow(int entries, const PLINT* options, const char* const* texts, const PLINT* colours,
                 const PLINT* styles, const PLFLT* widths, const char* const* symbols) {
    const PLFLT scales[] = {markerScale / textScale, markerScale / textScale,
                            markerScale / textScale, markerScale / textScale};
    const PLINT numbers[] = {1, 1, 1, 1};
    PLFLT width = 0, height = 0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
             PL_POSITION_BOTTOM | PL_POSITION_OUTSIDE, 0.0, legendBelowAxis, 0.08, white, black, 1,
             0, 0, entries, options, 1.0, 0.8, 2.0, 0.0, colours, texts, nullptr, nullptr, nullptr,
             nullptr, colours, styles, widths, symbols != nullptr ? colours : nullptr,
             symbols != nullptr ? scales : nullptr, symbols != nullptr ? numbers : nullptr,
             symbols);
}

void drawAudiogram(const FitReport& report) {
    const ProfileReading& reading = report.reading;
    const bool audiogram = reading.profile && reading.profile->isAudiogram();
    const std::size_t lastBand = audiogram ? band4000 : band8000;
    std::vector<PLFLT> x, left, right;
    double deepest = 0, highest = 0;
    for (std::size_t band = band250; band <= lastBand; ++band) {
        x.push_back(octave(report.processors[0].bands[band].centreHz));
        left.push_back(report.processors[0].bands[band].levelDbHl);
        right.push_back(report.processors[1].bands[band].levelDbHl);
        deepest = std::max({deepest, left.back(), right.back()});
        highest = std::min({highest, left.back(), right.back()});
    }
    const double bottom = std::max(120.0, std::ceil((deepest + 10.0) / 10.0) * 10.0);
    const double top = audiogramTopDbHl(highest);
    frame(0, octave(250) - 0.4, octave(8000) + 0.4, bottom, top, 10.0);
    pllab("frequency (Hz)", "hearing level (dB HL)",
          audiogram ? "Audiogram" : ("Hearing levels estimated for " + reading.formText()).c_str());
    if (audiogram) markNotMeasured(octave(8000), bottom, top);
    plwidth(2.0);
    plcol0(red);
    plline(static_cast<PLINT>(x.size()), x.data(), right.data());
    markers(x.size(), x.data(), right.data(), "O", 1.3);
    plcol0(blue);
    pllsty(2);
    plline(static_cast<PLINT>(x.size()), x.data(), left.data());
    pllsty(1);
    markers(x.size(), x.data(), left.data(), "X", 1.3);
    plwidth(1.0);

    const PLINT options[] = {PL_LEGEND_LINE | PL_LEGEND_SYMBOL, PL_LEGEND_LINE | PL_LEGEND_SYMBOL};
    const char* texts[] = {"right ear (channel 1)", "left ear (channel 0)"};
    const char* symbols[] = {"O", "X"};
    const PLINT colours[] = {red, blue};
    const PLINT styles[] = {1, 2};
    const PLFLT widths[] = {2.0, 2.0};
    legendBelow(2, options, texts, colours, styles, widths, symbols);
}

void drawGains(const ProcessorFit& fit, const EarGains& gains, std::size_t panel, const char* title,
               double lowest, double highest) {
    std::array<PLFLT, bands> x{};
    for (std::size_t band = 0; band < bands; ++band) x[band] = octave(gains.centreHz[band]);
    frame(panel, -0.4, static_cast<double>(bands - 1) + 0.4, lowest, highest, 5.0);
    pllab("band centre (Hz)", "gain (dB)", title);
    for (std::size_t band = 0; band < bands; ++band)
        if (gains.notMeasured[band]) markNotMeasured(x[band], lowest, highest);

    // Wider lines first, so that a curve drawn over another of the same values leaves it showing
    // on both sides.
    constexpr std::array<PLFLT, 3> measuredWidths = {6.0, 3.5, 1.5};
    for (std::size_t level = 0; level < measuredToneLevelsDbfs.size(); ++level) {
        plcol0(levelColours[level]);
        pllsty(2);
        plwidth(measuredWidths[level]);
        plline(static_cast<PLINT>(bands), x.data(), gains.measured[level].data());
        pllsty(1);
        markers(bands, x.data(), gains.measured[level].data(), "#(850)", markerScale);
    }
    plcol0(black);
    plwidth(3.0);
    plline(static_cast<PLINT>(bands), x.data(), gains.prescribed.data());
    markers(bands, x.data(), gains.prescribed.data(), "#(850)", markerScale * 1.4);
    plwidth(1.0);

    const auto measuredTexts = measuredCurveLabels(fit);
    const PLINT options[] = {PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE};
    const char* texts[] = {"prescribed band gain", measuredTexts[0].c_str(),
                           measuredTexts[1].c_str(), measuredTexts[2].c_str()};
    const PLINT colours[] = {black, levelColours[0], levelColours[1], levelColours[2]};
    const PLINT styles[] = {1, 2, 2, 2};
    const PLFLT widths[] = {3.0, measuredWidths[0], measuredWidths[1], measuredWidths[2]};
    legendBelow(4, options, texts, colours, styles, widths, nullptr);
}

// Whole steps of 5 dB around every gain, with a margin.
void gainRange(const std::array<EarGains, 2>& ears, double* lowest, double* highest) {
    double low = 0, high = 0;
    for (const EarGains& ear : ears) {
        for (double gain : ear.prescribed)
            if (std::isfinite(gain)) low = std::min(low, gain), high = std::max(high, gain);
        for (const auto& measured : ear.measured)
            for (double gain : measured)
                if (std::isfinite(gain)) low = std::min(low, gain), high = std::max(high, gain);
    }
    *lowest = std::floor((low - 2.0) / 5.0) * 5.0;
    *highest = std::ceil((high + 2.0) / 5.0) * 5.0;
}

int reportPlotFailure(PLCHAR_VECTOR message) {
    std::fprintf(stderr, "velomar: plot: %s\n", message);
    return 1;
}

// An earlier plot is one of ours when it is an image of the kinds drawn here; anything else is
// kept beside as NAME.bak.
bool isPlot(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char start[8] = {};
    in.read(start, sizeof start);
    const std::string_view head(start, static_cast<std::size_t>(in.gcount()));
    return head == std::string_view("\x89PNG\r\n\x1a\n", 8) || head.substr(0, 5) == "<?xml" ||
           head.substr(0, 4) == "<svg";
}

}  // namespace

FileWritten drawFitPlot(const std::string& file, PlotFormat format, const FitReport& report) {
    // Drawn into the writer's temporary file, which exists and can be written: PLplot would end
    // the program on a file it cannot open.
    FileWrite how;
    how.isOurs = isPlot;
    ReplacedFile drawn(file, how);

    const std::array<EarGains, 2> ears = {gainsOf(report.processors[0]),
                                          gainsOf(report.processors[1])};
    double lowest = 0, highest = 0;
    gainRange(ears, &lowest, &highest);

    plsexit(reportPlotFailure);
    plsdev(format == PlotFormat::svg ? "svgcairo" : "pngcairo");
    plsfnam(drawn.temporaryPath().c_str());
    plspage(0, 0, pageWidth, pageHeight, 0, 0);
    plscmap0(redOf, greenOf, blueOf, colourCount);
    plinit();
    pladv(0);
    plschr(0, textScale);
    plslabelfunc(frequencyLabel, nullptr);
    plvpor(0.0, 1.0, 0.0, 1.0);
    plwind(0.0, 1.0, 0.0, 1.0);
    plschr(0, 1.0);
    plptex(0.5, 0.965, 1.0, 0.0, 0.5, report.title.c_str());
    plschr(0, textScale);
    drawAudiogram(report);
    drawGains(report.processors[0], ears[0], 1, "Left ear: channel processor 0", lowest, highest);
    drawGains(report.processors[1], ears[1], 2, "Right ear: channel processor 1", lowest, highest);
    plend();
    return drawn.commit();
}
