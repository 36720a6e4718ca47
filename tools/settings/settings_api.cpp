/*
 * Turns the page's JSON into listener profiles and turns profiles, their fit and the installed
 * file back into JSON. A request body passes through profileFromJson, which throws ApiError for
 * what it refuses, and the resulting profile then goes to fitJson, saveInstalledProfile or a
 * trial. Nothing here keeps state between calls or takes a lock; the server's save handler holds
 * its own mutex around saveInstalledProfile, and other callers that write need the same.
 */
#include "tools/settings/settings_api.h"

#include <cstdlib>
#include <limits>
#include <memory>

#include "processing/channel_processor.h"
#include "profile/profile_limits.h"
#include "profile/profile_setup.h"
#include "profile/profile_text.h"
#include "tools/files/profile_file.h"
#include "tools/files/profile_reading.h"
#include "tools/reports/fit_report.h"
#include "tools/reports/saved_profile_reach.h"

namespace {

using nlohmann::json;

// Also the least number of processors the fit report must hold, as fitJson indexes it without a
// check.
constexpr std::size_t shownChannels = 2;

EarLevels earFromJson(const json& body, const char* ear) {
    const auto it = body.find(ear);
    // The size is checked here because the loop below indexes the array by the size of EarLevels,
    // and a shorter array would be read past its end.
    if (it == body.end() || !it->is_array() || it->size() != 5)
        throw ApiError(400, std::string("the ") + ear +
                                " ear needs five levels, at 250, 500, 1000, 2000 and 4000 Hz");
    EarLevels levels{};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const json& value = (*it)[i];
        // A null or a quoted "20" is refused too, with the value as sent put in the message.
        if (!value.is_number())
            throw ApiError(400, std::string(ear) + " ear at " +
                                    std::to_string(audiogramFrequenciesHz[i]) +
                                    " Hz: " + value.dump() + " is " + notANumber);
        levels[i] = static_cast<float>(value.get<double>());
    }
    return levels;
}

// A level as the page shows it: the double nearest the shortest text of its single-precision
// value, which is what the listener typed.
json levelsJson(const EarLevels& levels) {
    json shown = json::array();
    // A level of 20.1 is held as about 20.1000004; its shortest text is "20.1", so the page gets
    // 20.1 back. Pushing the float itself would show the extra digits.
    for (float level : levels)
        shown.push_back(std::strtod(shortestFloatText(level).c_str(), nullptr));
    return shown;
}

json profileJson(const std::optional<ListenerProfile>& profile) {
    if (!profile) return {{"form", "none"}};
    if (!profile->isAudiogram()) return {{"form", "age"}, {"age", profile->age}};
    return {{"form", "audiogram"},
            {"left", levelsJson(profile->left)},
            {"right", levelsJson(profile->right)}};
}

json bandsJson(const ProcessorFit& fit) {
    json bands = json::array();
    for (const BandFit& band : fit.bands) {
        json measured = json::object();
        for (std::size_t i = 0; i < measuredToneLevelsDbfs.size(); ++i)
            measured[std::to_string(static_cast<int>(measuredToneLevelsDbfs[i]))] =
                band.measuredGainDb[i];
        // "measured" speaks of the hearing level, "measuredGainDb" of the processor's output.
        // "estimatedFromAge" comes from the whole fit, so it is the same for every band.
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

ListenerProfile profileFromJson(const json& body) {
    if (!body.is_object()) throw ApiError(400, "the profile is a JSON object");
    // A missing form becomes an empty string and ends in the last branch's refusal.
    const std::string form = body.value("form", "");
    ListenerProfile profile;
    if (form == "audiogram") {
        profile = ListenerProfile::audiogram(earFromJson(body, "left"), earFromJson(body, "right"));
    } else if (form == "age") {
        const auto it = body.find("age");
        // 40.0 is refused as well, since JSON holds it as a floating-point number.
        if (it == body.end() || !it->is_number_integer())
            throw ApiError(400, "the age is a whole number of years");
        const auto age = it->get<long long>();
        // Compared while still wide: 3000000000 exceeds 2147483647 and is refused here, where the
        // cast below would have turned it into another age.
        if (age < std::numeric_limits<std::int32_t>::min() ||
            age > std::numeric_limits<std::int32_t>::max())
            throw ApiError(400,
                           "age " + std::to_string(age) + " is beyond the range of a whole number");
        profile = ListenerProfile::ofAge(static_cast<std::int32_t>(age));
    } else {
        throw ApiError(400, "the profile's form is \"audiogram\" or \"age\"");
    }
    // Judged once the profile is whole, so both forms meet the same limits; findings that are only
    // warnings do not stop it and are fetched later by profileWarningsJson.
    const ProfileJudgement judgement = judgeProfile(profile);
    if (const ProfileFinding* refused = judgement.refusal())
        throw ApiError(400, refused->where() + ": " + refused->words());
    return profile;
}

json profileLimitsJson() {
    return {{"level",
             {{"refusedAbove", highestUsableLevel},
              {"warnedBelow", lowestAudiometricLevel},
              {"warnedAbove", highestAudiometricLevel},
              {"notFinite", levelNotFinite},
              {"aboveAnyListeners", levelAboveAnyListeners},
              {"outsideAudiometricRange", levelOutsideAudiometricRange}}},
            {"age",
             {{"warnedBelow", youngestModelledAge},
              {"warnedAbove", oldestModelledAge},
              {"outsideModel", ageOutsideModel}}},
            {"notANumber", notANumber}};
}

json profileWarningsJson(const ListenerProfile& profile) {
    json warnings = json::array();
    // A level's finding needs its ear and frequency in front to be understood; an age's words
    // stand alone. Refusals are not filtered out, so pass a profile that profileFromJson has
    // accepted.
    for (const ProfileFinding& finding : judgeProfile(profile).findings)
        warnings.push_back(finding.isLevel ? finding.where() + ": " + finding.words()
                                           : finding.words());
    return warnings;
}

namespace {

// The warnings sit beside "form" inside the profile object, whereas fitJson puts them next to the
// profile.
json readingJson(const ProfileReading& reading) {
    json installed = profileJson(reading.profile);
    installed["warnings"] = reading.warnings;
    return installed;
}

}  // namespace

json installedProfileJson() {
    return readingJson(readInstalledProfile());
}

json installedProfileJson(const std::optional<std::string>& bytes) {
    return readingJson(readInstalledProfileBytes(bytes));
}

json fitJson(const ListenerProfile& profile) {
    auto processors = std::make_unique<ChannelProcessors>();
    // The processors must be set up before the report is made, because the report is drawn from
    // them. They belong to this call alone, so a fit leaves the installed profile untouched.
    setUpFromProfile(*processors, profile, designSampleRate);
    const FitReport report = makeFitReport(ProfileReading{"", profile, {}}, *processors);
    json channels = json::array();
    for (std::size_t channel = 0; channel < shownChannels; ++channel)
        channels.push_back({{"channel", channel},
                            {"ear", channel == 0 ? "left" : "right"},
                            {"origin", report.processors[channel].origin},
                            {"bands", bandsJson(report.processors[channel])}});
    return {{"profile", profileJson(profile)},
            {"warnings", profileWarningsJson(profile)},
            {"channels", channels}};
}

json saveInstalledProfile(const ListenerProfile& profile) {
    // Written first, so that "profile" below is read back from the new file. A failure in that
    // reading is thrown after the file has already been replaced.
    const FileWritten written = writeProfile("", profileText(profile));
    return {{"path", written.path},
            {"backup", written.backup.empty() ? json(nullptr) : json(written.backup)},
            {"profile", installedProfileJson()},
            {"warnings", profileWarningsJson(profile)},
            {"uses", handOnSavedProfile()}};
}
