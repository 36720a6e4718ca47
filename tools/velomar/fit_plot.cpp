/*
 * Draws the fit of channels 0 and 1 as one PLplot page of three panels: hearing levels, then the
 * gains of the left and of the right ear. drawFitPlot measures the gains first, as both gain
 * panels share one range, then makes the device, file, page and colour settings, which must come
 * before plinit. Each panel opens with frame and then adds curves, marks and a legend. PLplot
 * keeps line style and character size as global state, so both are set back after a change.
 */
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

// gainsOf measures at each of these levels. levelColours and the legend texts in drawGains follow
// the same order, so a change here needs one there.
constexpr std::array<double, 3> toneLevelsDbfs = {-60.0, -40.0, -20.0};
constexpr std::size_t bands = bandCount;
constexpr std::size_t band250 = 2;
constexpr std::size_t band4000 = 6;
constexpr std::size_t band8000 = 7;

// Colour map 0, by index: the background first.
enum Colour : PLINT { white, black, red, blue, grid, levelLow, levelMid, levelHigh, colourCount };
// Indexed by Colour, so a new colour needs its entry at the same place in all three arrays: red is
// 210, 30, 30.
constexpr PLINT redOf[] = {255, 0, 210, 20, 205, 0, 230, 150};
constexpr PLINT greenOf[] = {255, 0, 30, 60, 205, 150, 130, 40};
constexpr PLINT blueOf[] = {255, 0, 30, 210, 205, 110, 0, 180};
static_assert(std::size(redOf) == colourCount);
constexpr std::array<PLINT, 3> levelColours = {levelLow, levelMid, levelHigh};

constexpr PLINT pageWidth = 1650;
constexpr PLINT pageHeight = 700;
constexpr PLFLT panelBottom = 0.34;
constexpr PLFLT panelTop = 0.92;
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
    // Rounding to a whole octave first keeps a tick at 3.9999 from showing an odd number: it
    // becomes 4, then 62.5 * 16 = 1000 Hz, written as 1k.
    const double hz = lowestCentreHz * std::exp2(std::round(value));
    if (hz >= 1000.0)
        std::snprintf(label, size, "%gk", hz / 1000.0);
    else
        std::snprintf(label, size, "%g", hz);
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

// Must come first in a panel, since later drawing is placed by this viewport and window. The grey
// grid goes down before the black box, which then lies over it. A ymin above ymax turns the axis
// upside down, as the audiogram needs.
void frame(std::size_t panel, double xmin, double xmax, double ymin, double ymax, double yStep) {
    plvpor(panelLefts[panel], panelLefts[panel] + panelWidths[panel], panelBottom, panelTop);
    plwind(xmin, xmax, ymin, ymax);
    plcol0(grid);
    pllsty(3);
    plbox("g", 1.0, 0, "g", yStep, 0);
    pllsty(1);
    plcol0(black);
    // The o hands the x labels to frequencyLabel, set by plslabelfunc; the y axis has no o and
    // keeps plain numbers.
    plbox("bcnsto", 1.0, 0, "bcnstv", yStep, 0);
}

void markers(std::size_t n, const PLFLT* x, const PLFLT* y, const char* glyph, PLFLT scale) {
    plschr(0, scale);
    plstring(static_cast<PLINT>(n), x, y, glyph);
    plschr(0, textScale);
}

// Takes at most 4 entries, the length of scales and numbers. Null symbols make a legend of lines
// alone, and the other symbol arguments are then passed as null too.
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

void drawAudiogram(const ProfileReading& reading, const ChannelProcessors& processors) {
    // An audiogram is drawn up to 4 kHz, estimated levels up to 8 kHz; the axis reaches 8 kHz
    // either way.
    const std::size_t lastBand = reading.form == ProfileForm::audiogram ? band4000 : band8000;
    std::vector<PLFLT> x, left, right;
    double deepest = 0;
    for (std::size_t band = band250; band <= lastBand; ++band) {
        // The centres of channel 0 place the points of both ears, so the two channels must share
        // their bands.
        x.push_back(octave(processors[0].centreHz[band]));
        left.push_back(processors[0].hearingLevels[band]);
        right.push_back(processors[1].hearingLevels[band]);
        deepest = std::max({deepest, left.back(), right.back()});
    }
    // The axis ends at 120 dB, or at least 10 dB below the deepest level if that is further: 85
    // gives 100 and so stays at 120, while 115 gives 12.5, rounded up to 13, and so 130.
    const double bottom = std::max(120.0, std::ceil((deepest + 10.0) / 10.0) * 10.0);
    frame(0, octave(250) - 0.4, octave(8000) + 0.4, bottom, -10.0, 10.0);
    // The joined title is a temporary that lives until pllab returns, so its c_str() stays valid
    // for the call.
    pllab("frequency (Hz)", "hearing level (dB HL)",
          reading.form == ProfileForm::audiogram
              ? "Audiogram"
              : ("Hearing levels estimated for " + reading.formText()).c_str());
    plwidth(2.0);
    plcol0(red);
    plline(static_cast<PLINT>(x.size()), x.data(), right.data());
    markers(x.size(), x.data(), right.data(), "O", 1.3);
    // The left ear is drawn second and dashed, so the solid red line shows through the gaps where
    // both ears agree.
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

void drawGains(const EarGains& gains, const ChannelProcessor& processor, std::size_t panel,
               const char* title, double lowest, double highest) {
    std::array<PLFLT, bands> x{};
    for (std::size_t band = 0; band < bands; ++band) x[band] = octave(processor.centreHz[band]);
    // The window runs by band number, which matches the octave positions as long as the centres
    // start at 62.5 Hz and double from band to band.
    frame(panel, -0.4, static_cast<double>(bands - 1) + 0.4, lowest, highest, 5.0);
    pllab("band centre (Hz)", "gain (dB)", title);

    for (std::size_t level = 0; level < toneLevelsDbfs.size(); ++level) {
        plcol0(levelColours[level]);
        pllsty(2);
        plwidth(2.0);
        plline(static_cast<PLINT>(bands), x.data(), gains.measured[level].data());
        pllsty(1);
        markers(bands, x.data(), gains.measured[level].data(), "#(850)", markerScale);
    }
    plcol0(black);
    plwidth(3.0);
    plline(static_cast<PLINT>(bands), x.data(), gains.prescribed.data());
    markers(bands, x.data(), gains.prescribed.data(), "#(850)", markerScale * 1.4);
    plwidth(1.0);

    const PLINT options[] = {PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE, PL_LEGEND_LINE};
    const char* texts[] = {"prescribed band gain", "measured, tone at -60 dBFS",
                           "measured, tone at -40 dBFS", "measured, tone at -20 dBFS"};
    const PLINT colours[] = {black, levelColours[0], levelColours[1], levelColours[2]};
    const PLINT styles[] = {1, 2, 2, 2};
    const PLFLT widths[] = {3.0, 2.0, 2.0, 2.0};
    legendBelow(4, options, texts, colours, styles, widths, nullptr);
}

// Whole steps of 5 dB around every gain, with a margin.
void gainRange(const std::array<EarGains, 2>& ears, double* lowest, double* highest) {
    // Starting at 0 keeps the zero line in the range: gains from 3 to 31 dB give floor(-2 / 5) * 5
    // = -5 and ceil(33 / 5) * 5 = 35. Gains that are not finite are skipped, as an infinite one
    // would leave the axis without usable limits.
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

// PLplot calls this on a fatal error and then ends the program with the status returned, so such a
// failure does not reach the caller as a ToolFailure.
int reportPlotFailure(PLCHAR_VECTOR message) {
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

    plsexit(reportPlotFailure);
    plsdev(format == PlotFormat::svg ? "svgcairo" : "pngcairo");
    plsfnam(file.c_str());
    plspage(0, 0, pageWidth, pageHeight, 0, 0);
    plscmap0(redOf, greenOf, blueOf, colourCount);
    plinit();
    pladv(0);
    plschr(0, textScale);
    plslabelfunc(frequencyLabel, nullptr);
    drawAudiogram(reading, processors);
    drawGains(ears[0], processors[0], 1, "Left ear: channel processor 0", lowest, highest);
    drawGains(ears[1], processors[1], 2, "Right ear: channel processor 1", lowest, highest);
    plend();
}
