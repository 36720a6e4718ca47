#pragma once
#include <string>

#include "processing/channel_processor.h"

enum class ProfileForm { audiogram, age, none };

// The form as reports name it: "audiogram", "age" or "none".
const char* formName(ProfileForm form);

// A listener profile as the effect loaded it.
struct ProfileReading {
    ProfileForm form = ProfileForm::none;
    int age = 0;         // the age form's line 2
    std::string source;  // the file as the user knows it

    // "audiogram", "age 65" or "none: age-18 default".
    std::string formText() const;
};

// Sets up processors from the profile file at path (a file of this platform) with the effect's
// own loader. A file that cannot be opened is a failure; one the effect refuses fails with its
// file, line and the loader's reason, and what the effect would do with it.
ProfileReading loadProfileFile(const std::string& path, ChannelProcessors& processors);

// Sets up processors from the installed profile exactly where and how the effect loads it. No
// file there is not a failure: the effect then applies no profile (form none, every processor
// without loss); one the effect refuses fails as above.
ProfileReading loadInstalledProfile(ChannelProcessors& processors);
