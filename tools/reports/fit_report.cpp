#include "tools/reports/fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "profile/profile_limits.h"
#include "tools/reports/tone_response.h"

namespace {

constexpr std::size_t firstAudiogramBand = 2;  // 250 Hz
constexpr std::size_t lastAudiogramBand = 6;   // 4 kHz
constexpr char notMeasured[] = "n/m";
constexpr char expansionMark[] = "*";

std::string processorOrigin(const ProfileReading& reading, std::size_t channel) {
    if (!reading.profile) return "no profile: age 18, no loss";
    if (reading.profile->isAudiogram()) {
        if (channel == 0) return "left channel, audiogram";
        if (channel == 1) return "right channel, audiogram";
        return "not in the audiogram: age 18, no loss";
    }
    const std::string age = "age " + std::to_string(reading.profile->age);
    if (judgeAge(reading.profile->age).verdict != Verdict::accepted)
        return age + ", taken as 18: no loss";
    return age;
}

LevelSource levelSource(const ProfileReading& reading, std::size_t channel) {
    if (!reading.profile) return LevelSource::noLoss;
    if (reading.profile->isAudiogram())
        return channel < 2 ? LevelSource::audiogram : LevelSource::noLoss;
    return LevelSource::age;
}

using Measured = std::array<std::array<double, measuredToneLevelsDbfs.size()>, bandCount>;

Measured measure(const HearingLevels& levels, const std::array<double, bandCount>& centres) {
    Measured gains{};
    for (std::size_t band = 0; band < bandCount; ++band)
        for (std::size_t level = 0; level < measuredToneLevelsDbfs.size(); ++level)
            gains[band][level] =
                measureToneGainDb(levels, centres[band], measuredToneLevelsDbfs[level]);
    return gains;
}

std::string number(double value, int decimals) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string jsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

const char* levelSourceText(LevelSource source) {
    switch (source) {
        case LevelSource::audiogram:
            return "audiogram";
        case LevelSource::age:
            return "age";
        case LevelSource::noLoss:
            break;
    }
    return "no loss";
}

// Measured curves closer than this everywhere are one curve to the eye.
constexpr double coincidentDb = 0.05;

}  // namespace

std::array<std::string, measuredToneLevelsDbfs.size()> measuredCurveLabels(
    const ProcessorFit& fit) {
    const auto coincide = [&](std::size_t a, std::size_t b) {
        for (const BandFit& band : fit.bands)
            if (!(std::fabs(band.measuredGainDb[a] - band.measuredGainDb[b]) <= coincidentDb))
                return false;
        return true;
    };
    std::array<std::string, measuredToneLevelsDbfs.size()> labels;
    for (std::size_t level = 0; level < labels.size(); ++level) {
        labels[level] = "measured, tone at " + number(measuredToneLevelsDbfs[level], 0) + " dBFS";
        for (std::size_t earlier = 0; earlier < level; ++earlier)
            if (coincide(level, earlier)) {
                labels[level] +=
                    " (same as at " + number(measuredToneLevelsDbfs[earlier], 0) + " dBFS)";
                break;
            }
    }
    return labels;
}

double audiogramTopDbHl(double highestLevel) {
    return std::floor(std::min(highestLevel, -10.0) / 10.0) * 10.0 - 10.0;
}

FitReport makeFitReport(const ProfileReading& reading, const ChannelProcessors& processors) {
    FitReport report;
    report.reading = reading;
    const std::string name = std::filesystem::path(reading.source).filename().string();
    report.title = "Fit of " + name + " (" + reading.formText() + ")";

    // Processors set up alike respond alike: each distinct set-up is measured once.
    std::vector<std::size_t> firstAlike(processors.size());
    std::vector<Measured> measured(processors.size());
    for (std::size_t c = 0; c < processors.size(); ++c) {
        firstAlike[c] = c;
        for (std::size_t d = 0; d < c; ++d)
            if (firstAlike[d] == d && processors[d].hearingLevels == processors[c].hearingLevels) {
                firstAlike[c] = d;
                break;
            }
        if (firstAlike[c] == c)
            measured[c] = measure(processors[c].hearingLevels, processors[c].centreHz);
    }

    for (std::size_t c = 0; c < processors.size(); ++c) {
        ProcessorFit& fit = report.processors[c];
        fit.origin = processorOrigin(reading, c);
        fit.levels = levelSource(reading, c);
        for (std::size_t band = 0; band < bandCount; ++band) {
            BandFit& b = fit.bands[band];
            b.centreHz = processors[c].centreHz[band];
            b.levelDbHl = processors[c].hearingLevels[band];
            b.measured = fit.levels == LevelSource::audiogram && band >= firstAudiogramBand &&
                         band <= lastAudiogramBand;
            b.gainDb = processors[c].bandGainDb[band];
            b.ratio = processors[c].ratio[band];
            b.measuredGainDb = measured[firstAlike[c]][band];
        }
    }
    return report;
}

void printFitTable(const FitReport& report) {
    std::printf("%s\n", report.title.c_str());
    std::printf("profile %s: %s\n", report.reading.source.c_str(),
                report.reading.formText().c_str());
    bool anyNotMeasured = false, anyExpansion = false;
    for (std::size_t c = 0; c < report.processors.size(); ++c) {
        const ProcessorFit& fit = report.processors[c];
        std::vector<std::pair<std::string, std::array<std::string, bandCount>>> rows;
        std::array<std::string, bandCount> centre, level, gain, ratio;
        std::array<std::array<std::string, bandCount>, measuredToneLevelsDbfs.size()> tones;
        for (std::size_t band = 0; band < bandCount; ++band) {
            const BandFit& b = fit.bands[band];
            char hz[32];
            std::snprintf(hz, sizeof hz, "%g", b.centreHz);
            centre[band] = hz;
            const bool unmeasured = fit.levels == LevelSource::audiogram && !b.measured;
            level[band] = unmeasured ? notMeasured : number(b.levelDbHl, 2);
            anyNotMeasured |= unmeasured;
            gain[band] = number(b.gainDb, 2);
            ratio[band] = number(b.ratio, 3) + (b.ratio < 1 ? expansionMark : "");
            anyExpansion |= b.ratio < 1;
            for (std::size_t t = 0; t < measuredToneLevelsDbfs.size(); ++t)
                tones[t][band] = number(b.measuredGainDb[t], 2);
        }
        rows.emplace_back("centre Hz", centre);
        rows.emplace_back("level dB HL", level);
        rows.emplace_back("gain dB", gain);
        rows.emplace_back("ratio", ratio);
        for (std::size_t t = 0; t < measuredToneLevelsDbfs.size(); ++t)
            rows.emplace_back("at " + number(measuredToneLevelsDbfs[t], 0) + " dBFS", tones[t]);

        std::size_t width = 8;
        for (const auto& [label, cells] : rows)
            for (const std::string& cell : cells) width = std::max(width, cell.size());
        std::printf("channel processor %zu (%s)\n", c, fit.origin.c_str());
        for (const auto& [label, cells] : rows) {
            std::printf("  %-12s", label.c_str());
            for (const std::string& cell : cells)
                std::printf(" %*s", static_cast<int>(width), cell.c_str());
            std::printf("\n");
        }
    }
    std::printf("rows at -60, -40 and -20 dBFS: the gain measured for a tone at the band centre\n");
    if (anyNotMeasured)
        std::printf(
            "%s: not measured; the audiogram holds 250 Hz to 4 kHz, and the band gets no "
            "prescription\n",
            notMeasured);
    if (anyExpansion)
        std::printf(
            "%s ratio below 1: expansion, quiet sounds in the band get less gain than loud "
            "ones\n",
            expansionMark);
}

void printFitJson(const FitReport& report) {
    std::string out = "{\"title\":" + jsonString(report.title) +
                      ",\"profile\":{\"file\":" + jsonString(report.reading.source) +
                      ",\"form\":\"" + report.reading.formName() + "\"";
    if (report.reading.profile && !report.reading.profile->isAudiogram())
        out += ",\"age\":" + std::to_string(report.reading.profile->age);
    out += "},\"toneLevelsDbfs\":[";
    for (std::size_t t = 0; t < measuredToneLevelsDbfs.size(); ++t)
        out += (t ? "," : "") + jsonNumber(measuredToneLevelsDbfs[t]);
    out += "],\"processors\":[";
    for (std::size_t c = 0; c < report.processors.size(); ++c) {
        const ProcessorFit& fit = report.processors[c];
        out += std::string(c ? "," : "") + "{\"index\":" + std::to_string(c) +
               ",\"origin\":" + jsonString(fit.origin) + ",\"levels\":\"" +
               levelSourceText(fit.levels) + "\",\"bands\":[";
        for (std::size_t band = 0; band < bandCount; ++band) {
            const BandFit& b = fit.bands[band];
            out += std::string(band ? "," : "") + "{\"centreHz\":" + jsonNumber(b.centreHz) +
                   ",\"levelDbHL\":" + jsonNumber(b.levelDbHl) +
                   ",\"measured\":" + (b.measured ? "true" : "false") +
                   ",\"gainDb\":" + jsonNumber(b.gainDb) + ",\"ratio\":" + jsonNumber(b.ratio) +
                   ",\"expansion\":" + (b.ratio < 1 ? "true" : "false") + ",\"measuredGainDb\":[";
            for (std::size_t t = 0; t < b.measuredGainDb.size(); ++t)
                out += (t ? "," : "") + jsonNumber(b.measuredGainDb[t]);
            out += "]}";
        }
        out += "]}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}
