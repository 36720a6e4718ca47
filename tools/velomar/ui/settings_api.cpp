#include "tools/velomar/ui/settings_api.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "processing/channel_processor.h"
#include "tools/velomar/atomic_file.h"
#include "tools/velomar/installed_profile.h"
#include "tools/velomar/profile_reading.h"
#include "tools/velomar/tone_response.h"
#include "tools/velomar/ui/private_folder.h"

namespace {

using nlohmann::json;

constexpr std::size_t firstAudiogramBand = 2;  // 250 Hz
constexpr std::size_t rightEarOffset = 6;      // values 7 to 11 of line 2
constexpr double measuredInputLevels[] = {-60.0, -40.0, -20.0};
constexpr std::size_t shownChannels = 2;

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
    for (std::size_t i = 0; i < 5; ++i)
        levels.push_back(std::strtod(
            shortestFloatText(static_cast<float>(processor.hearingLevels[firstAudiogramBand + i]))
                .c_str(),
            nullptr));
    return levels;
}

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

json bandsJson(const ChannelProcessor& processor, const ProfileReading& reading) {
    json bands = json::array();
    for (std::size_t i = 0; i < processor.centreHz.size(); ++i) {
        const bool carried = reading.form == ProfileForm::audiogram && i >= firstAudiogramBand &&
                             i < firstAudiogramBand + 5;
        json measured = json::object();
        for (double input : measuredInputLevels)
            measured[std::to_string(static_cast<int>(input))] =
                measureToneGainDb(processor.hearingLevels, processor.centreHz[i], input);
        bands.push_back({{"hz", processor.centreHz[i]},
                         {"levelDbHl", processor.hearingLevels[i]},
                         {"measured", carried},
                         {"estimatedFromAge", reading.form == ProfileForm::age},
                         {"gainDb", processor.bandGainDb[i]},
                         {"ratio", processor.ratio[i]},
                         {"measuredGainDb", measured}});
    }
    return bands;
}

}  // namespace

ProfileChoice profileFromJson(const json& body) {
    if (!body.is_object()) throw ApiError(400, "the profile is a JSON object");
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
        if (it == body.end() || !it->is_number_integer())
            throw ApiError(400, "the age is a whole number of years");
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
    return profileJson(loadInstalledProfile(*processors), *processors);
}

json fitJson(const ProfileChoice& choice) {
    auto processors = std::make_unique<ChannelProcessors>();
    ProfileReading reading;
    {
        PrivateFolder folder("velomar-fit");
        const std::filesystem::path file = folder.path() / "profile.txt";
        std::ofstream(file, std::ios::binary) << profileTextOf(choice);
        reading = loadProfileFile(file.string(), *processors);
    }
    json channels = json::array();
    for (std::size_t channel = 0; channel < shownChannels; ++channel) {
        // An age sets every channel up alike: measure once.
        if (channel > 0 && reading.form != ProfileForm::audiogram) {
            json copy = channels[0];
            copy["channel"] = channel;
            channels.push_back(copy);
            continue;
        }
        channels.push_back({{"channel", channel},
                            {"ear", channel == 0 ? "left" : "right"},
                            {"bands", bandsJson((*processors)[channel], reading)}});
    }
    return {{"profile", profileJson(reading, *processors)}, {"channels", channels}};
}

json saveInstalledProfile(const ProfileChoice& choice) {
    const std::string path = installedProfileFile();
    replaceFileAtomically(path, profileTextOf(choice), true);
    return {{"path", path}, {"profile", installedProfileJson()}};
}
