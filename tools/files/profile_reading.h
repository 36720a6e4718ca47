#pragma once
#include <optional>
#include <string>
#include <vector>

#include "processing/channel_processor.h"
#include "profile/listener_profile.h"

// A listener profile as a tool read it, and from where.
struct ProfileReading {
    std::string source;                      // the file as the user knows it
    std::optional<ListenerProfile> profile;  // none: no profile installed, the no-loss set-up
    std::vector<std::string> warnings;       // the limits' and the reader's, one sentence each

    // "audiogram", "age" or "none", as reports name the form.
    const char* formName() const;
    // "audiogram", "age 65" or "none: age-18 default".
    std::string formText() const;
};

// The profile file at path (a file of this platform) as the effect reads it. A file that cannot
// be opened is a failure; one the limits refuse fails with its file, line and reason, and what the
// effect would do with it.
ProfileReading readProfileFile(const std::string& path);

// The installed profile, read exactly where the effect reads it. No file there is not a failure:
// the effect then applies no profile; one the limits refuse fails as above.
ProfileReading readInstalledProfile();

// The installed profile as the effect would read bytes there (none: no file).
ProfileReading readInstalledProfileBytes(const std::optional<std::string>& bytes);

// processors set up from reading at the effect's design rate, as the effect sets them up.
void setUpProcessors(const ProfileReading& reading, ChannelProcessors& processors);
