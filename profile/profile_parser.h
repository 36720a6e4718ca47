#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile_reader.h"

// The reader's rules over a profile file's bytes, for the effect's reads of a file and for every
// other face of the profile alike. bytes holds the file from its start (at least as much of it as
// maxProfileBytes, where the file has that much); none stands for a file that cannot be opened,
// whose every line then reads as empty. Failures are thrown as profile_reader.h says.

using ProfileBytes = std::optional<std::string_view>;

// The bytes of a file the form test looks at, and those the readers and warnings look at.
inline constexpr std::size_t profileMarkerBytes = 2 + 2 * (9 + 1 + 2);

bool audiogramMarkerIn(ProfileBytes bytes);
AudiogramLines audiogramLinesIn(ProfileBytes bytes);
AgeLines ageLinesIn(ProfileBytes bytes);
std::vector<ProfileWarning> profileWarningsIn(ProfileBytes bytes);

// Line 1, 2 or 3 as the readers read it.
struct ProfileLine {
    std::string text;      // the characters held (a cut line: its beginning)
    bool cut = false;      // longer than any profile line
    bool missing = false;  // the file had ended before it
};
ProfileLine profileLineIn(ProfileBytes bytes, int line);

// The tokens of a line, as the audiogram reader takes them from the left.
std::vector<std::string_view> profileTokens(std::string_view line);
