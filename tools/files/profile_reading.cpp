/*
 * Reads a listener profile and sets processors up from it. The bytes go through readAsEffect,
 * which parses them and turns a refusal into a thrown message. A named file that cannot be opened
 * is an error, while a missing installed profile becomes a reading without a profile, which
 * setUpProcessors later replaces with a default listener.
 */
#include "tools/files/profile_reading.h"

#include <new>

#include "platform/file_open.h"
#include "profile/profile_setup.h"
#include "profile/profile_text.h"
#include "tools/common/tool_failure.h"
#include "tools/files/installed_profile.h"

namespace {

// What the effect does with a profile the limits refuse.
constexpr char effectOnRefusedProfile[] =
    "the effect would not use it: locking sets every channel up for no hearing loss, "
    "a reload keeps the set-up it had";

// The file's bytes as a read of the effect takes them; none when it cannot be opened.
std::optional<std::string> bytesOf(const std::string& path) {
    std::string bytes;
    try {
        if (!readSharedFile(path, maxProfileBytes, bytes)) return std::nullopt;
    } catch (const std::bad_alloc&) {
        // Running out of memory gives the same result as a file that cannot be opened.
        return std::nullopt;
    }
    return bytes;
}

ProfileReading readAsEffect(const std::optional<std::string>& bytes, const std::string& shown) {
    const ParsedProfile parsed =
        parseProfile(bytes ? std::optional<std::string_view>(*bytes) : std::nullopt);
    if (!parsed.profile) {
        // The reader's reason stands in brackets after the words; the effect's part joins it.
        std::string said = parsed.refusal;
        if (!said.empty() && said.back() == ')')
            said.insert(said.size() - 1, std::string("; ") + effectOnRefusedProfile);
        else
            said += std::string(" (") + effectOnRefusedProfile + ")";
        throw badInput(shown + ": " + said);
    }
    return ProfileReading{shown, parsed.profile, parsed.warnings};
}

}  // namespace

const char* ProfileReading::formName() const {
    // The :: is needed because the member of the same name hides the free function.
    return profile ? ::formName(profile->form) : "none";
}

std::string ProfileReading::formText() const {
    if (!profile) return "none: age-18 default";
    if (profile->isAudiogram()) return "audiogram";
    return "age " + std::to_string(profile->age);
}

ProfileReading readProfileFile(const std::string& path) {
    const std::optional<std::string> bytes = bytesOf(path);
    if (!bytes) throw badInput(path + ": cannot open the profile");
    return readAsEffect(bytes, path);
}

ProfileReading readInstalledProfile() {
    // The bytes come through profilePath, while installedProfileFile supplies the name that
    // readings and messages show.
    return readInstalledProfileBytes(bytesOf(profilePath));
}

ProfileReading readInstalledProfileBytes(const std::optional<std::string>& bytes) {
    const std::string shown = installedProfileFile();
    // Absence is answered before readAsEffect, which throws whenever parsing yields no profile.
    if (!bytes) return ProfileReading{shown, std::nullopt, {}};
    return readAsEffect(bytes, shown);
}

void setUpProcessors(const ProfileReading& reading, ChannelProcessors& processors) {
    // Without a profile, one for the age ageWithoutHearingLoss stands in, so the processors are
    // set up either way.
    setUpFromProfile(processors,
                     reading.profile.value_or(
                         ListenerProfile::ofAge(static_cast<std::int32_t>(ageWithoutHearingLoss))),
                     designSampleRate);
}
