#include "tools/velomar/profile_reading.h"

#include <cstdio>
#include <memory>

#include "platform/file_open.h"
#include "profile/profile_loader.h"
#include "tools/velomar/installed_profile.h"
#include "tools/velomar/tool_failure.h"

namespace {

// What the effect does with a profile its loader refuses.
constexpr char effectOnRefusedProfile[] =
    "the effect would not use it: locking sets every channel up for no hearing loss, "
    "a reload keeps the set-up it had";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool opens(const std::string& path) {
    return File(openSharedRead(path)) != nullptr;
}

std::string refusal(const std::string& shownPath, const ProfileFailure& failure) {
    std::string where = shownPath;
    if (failure.line != 0) where += " line " + std::to_string(failure.line);
    if (failure.kind == ProfileFailure::Kind::unusableLevel)
        return where + ": value " + std::to_string(failure.value) + " is " + failure.reason +
               " (" + effectOnRefusedProfile + ")";
    return where + ": " + failure.reason + " (" + effectOnRefusedProfile + ")";
}

ProfileReading loadAsEffect(const std::string& loaderPath, const std::string& shownPath,
                            ChannelProcessors& processors) {
    ProfileLoad load;
    if (!loadProfileInto(processors, loaderPath, &load))
        throw badInput(refusal(shownPath, load.failure));
    ProfileReading reading;
    reading.source = shownPath;
    reading.form = load.audiogram ? ProfileForm::audiogram : ProfileForm::age;
    reading.age = load.age;
    return reading;
}

}  // namespace

std::string ProfileReading::formText() const {
    switch (form) {
        case ProfileForm::audiogram:
            return "audiogram";
        case ProfileForm::age:
            return "age " + std::to_string(age);
        case ProfileForm::none:
            break;
    }
    return "none: age-18 default";
}

ProfileReading loadProfileFile(const std::string& path, ChannelProcessors& processors) {
    if (!opens(path)) throw badInput(path + ": cannot open the profile");
    return loadAsEffect(path, path, processors);
}

ProfileReading loadInstalledProfile(ChannelProcessors& processors) {
    const std::string shown = installedProfileFile();
    if (!opens(profilePath)) {
        for (ChannelProcessor& processor : processors)
            processor.configureForAge(designSampleRate, ageWithoutHearingLoss);
        ProfileReading none;
        none.source = shown;
        return none;
    }
    return loadAsEffect(profilePath, shown, processors);
}
