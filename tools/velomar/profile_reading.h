#pragma once
#include <string>

#include "profile/profile_reader.h"

enum class ProfileForm { audiogram, age, none };

// A listener profile as the effect reads it.
struct ProfileReading {
    ProfileForm form = ProfileForm::none;
    AudiogramLines audiogram{};  // the audiogram form's lines 2 and 3
    int age = 0;                 // the age form's line 2
    std::string source;          // the file as the user knows it

    // "audiogram", "age 65" or "none: age-18 default".
    std::string formText() const;
};

// Reads the profile file at path (a file of this platform) with the effect's own reader. A file
// that cannot be opened is a failure; a malformed one fails with its file, line and the reader's
// message, and what the effect would do with it.
ProfileReading readProfileFile(const std::string& path);

// Reads the installed profile exactly where and how the effect reads it. No file there is not a
// failure: the effect then applies no profile (form none); a malformed one fails as above.
ProfileReading readInstalledProfile();
