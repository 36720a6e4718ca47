/*
 * Turns the settings page's JSON into a checked ProfileChoice, and loaded profiles back into JSON.
 * A choice becomes profile text, the text becomes a file, and the loader fills a set of channel
 * processors from it. The answers are built from those processors and the loader's reading, not
 * from the request, so the page shows what was really loaded. Bad requests end in ApiError 400
 * before any file is written.
 */
#include "tools/velomar/ui/settings_api.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "processing/channel_processor.h"
#include "tools/velomar/fit_report.h"
#include "tools/velomar/profile_command.h"
#include "tools/velomar/profile_reading.h"
#include "tools/velomar/ui/private_folder.h"

namespace {

using nlohmann::json;

// Offset from a place in the five-level lists to a processor's band: place 0 is band 2 and place 4
// is band 6, 4 kHz.
constexpr std::size_t firstAudiogramBand = 2;  // 250 Hz
constexpr std::size_t shownChannels = 2;

// Accepts exactly five levels, in rising frequency. The first bad one ends the request with a
// message naming its ear and frequency, such as "left ear at 1000 Hz: not a number".
EarLevels earFromJson(const json& body, const char* ear) {
    const auto it = body.find(ear);
    if (it == body.end() || !it->is_array() || it->size() != 5)
        throw ApiError(400, std::string("the ") + ear +
                                " ear needs five levels, at 250, 500, 1000, 2000 and 4000 Hz");
    static constexpr int frequencies[] = {250, 500, 1000, 2000, 4000};
    EarLevels levels{};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const json& value = (*it)[i];
        const std::string where =
            std::string(ear) + " ear at " + std::to_string(frequencies[i]) + " Hz";
        if (!value.is_number()) throw ApiError(400, where + ": not a number");
        const double level = value.get<double>();
        // NaN compares false with both bounds, so the range test alone would let it through. The
        // bounds themselves are accepted.
        if (!std::isfinite(level) || level < lowestLevelDbHl || level > highestLevelDbHl)
            throw ApiError(400, where + ": levels lie between -10 and 120 dB HL");
        levels[i] = static_cast<float>(level);
    }
    return levels;
}

// The levels a processor was set up from at 250 Hz to 4 kHz, as the profile wrote them: each
// was widened from a single-precision value, whose shortest text is what the listener typed.
json earJson(const ChannelProcessor& processor) {
    json levels = json::array();
    // Going through text avoids the noise of widening: 20.1 held in single precision becomes about
    // 20.1000004 as a double, while parsing "20.1" gives the double that prints as 20.1.
    for (std::size_t i = 0; i < 5; ++i)
        levels.push_back(std::strtod(
            shortestFloatText(static_cast<float>(processor.hearingLevels[firstAudiogramBand + i]))
                .c_str(),
            nullptr));
    return levels;
}

// The processors are consulted only for an audiogram; an age is reported as the number itself, not
// as levels derived from it.
json profileJson(const ProfileReading& reading, const ChannelProcessors& processors) {
    switch (reading.form) {
        case ProfileForm::audiogram:
            return {{"form", "audiogram"},
                    {"left", earJson(processors[0])},
                    {"right", earJson(processors[1])}};
        case ProfileForm::age:
            return {{"form", "age"}, {"age", reading.age}};
        case ProfileForm::none:
            break;
    }
    return {{"form", "none"}};
}

json bandsJson(const ProcessorFit& fit) {
    json bands = json::array();
    for (const BandFit& band : fit.bands) {
        json measured = json::object();
        // The cast makes whole-number keys such as "-60"; to_string on a floating value would give
        // "-60.000000".
        for (std::size_t i = 0; i < measuredToneLevelsDbfs.size(); ++i)
            measured[std::to_string(static_cast<int>(measuredToneLevelsDbfs[i]))] =
                band.measuredGainDb[i];
        bands.push_back({{"hz", band.centreHz},
                         {"levelDbHl", band.levelDbHl},
                         {"measured", band.measured},
                         {"estimatedFromAge", fit.levels == LevelSource::age},
                         {"gainDb", band.gainDb},
                         {"ratio", band.ratio},
                         {"measuredGainDb", measured}});
    }
    return bands;
}

}  // namespace

ProfileChoice profileFromJson(const json& body) {
    if (!body.is_object()) throw ApiError(400, "the profile is a JSON object");
    // A missing form becomes an empty string, matches neither branch and ends in the last error
    // below.
    const std::string form = body.value("form", "");
    ProfileChoice choice;
    if (form == "audiogram") {
        choice.audiogram = true;
        choice.left = earFromJson(body, "left");
        choice.right = earFromJson(body, "right");
        return choice;
    }
    if (form == "age") {
        const auto it = body.find("age");
        // Numbers written with a fraction are refused, even 40.0, because the JSON library holds
        // them as floating point.
        if (it == body.end() || !it->is_number_integer())
            throw ApiError(400, "the age is a whole number of years");
        // The range is tested before narrowing to int: 4294967336 could otherwise wrap to 40 and
        // pass as a valid age.
        const auto age = it->get<long long>();
        if (age < lowestAge || age > highestAge)
            throw ApiError(400, "the age lies between 0 and 130 years");
        choice.audiogram = false;
        choice.age = static_cast<int>(age);
        return choice;
    }
    throw ApiError(400, "the profile's form is \"audiogram\" or \"age\"");
}

std::string profileTextOf(const ProfileChoice& choice) {
    return choice.audiogram ? audiogramProfileText(choice.left, choice.right)
                            : ageProfileText(choice.age);
}

json installedProfileJson() {
    auto processors = std::make_unique<ChannelProcessors>();
    // The second argument is a reference to the object the load fills, so profileJson sees the
    // loaded levels whichever argument is evaluated first.
    return profileJson(loadInstalledProfile(*processors), *processors);
}

json fitJson(const ProfileChoice& choice) {
    auto processors = std::make_unique<ChannelProcessors>();
    ProfileReading reading;
    {
        // The folder has to outlive the load, and ends with this block; the reading and the
        // processors are declared outside because the report needs them afterwards.
        PrivateFolder folder("velomar-fit");
        const std::filesystem::path file = folder.path() / "profile.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream(file, std::ios::binary) << profileTextOf(choice);
        reading = loadProfileFile(file.string(), *processors);
    }
    const FitReport report = makeFitReport(reading, *processors);
    json channels = json::array();
    for (std::size_t channel = 0; channel < shownChannels; ++channel)
        channels.push_back({{"channel", channel},
                            {"ear", channel == 0 ? "left" : "right"},
                            {"origin", report.processors[channel].origin},
                            {"bands", bandsJson(report.processors[channel])}});
    return {{"profile", profileJson(reading, *processors)}, {"channels", channels}};
}

json saveInstalledProfile(const ProfileChoice& choice) {
    const std::string path = writeProfile("", profileTextOf(choice));
    return {{"path", path}, {"profile", installedProfileJson()}};
}
