#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/listener_profile.h"
#include "profile/profile_limits.h"
#include "profile/profile_reader.h"

// What keeps a profile the effect reads from compensating as its file seems to ask: a fact for
// reports to decide on, said in words by the warnings as well.
struct ProfileShortfall {
    enum class Kind {
        none,                // it compensates as its values prescribe
        ageWithoutLoss,      // an age of 18 or less, or above 98: the age model gives no loss
        audiogramReadAsAge,  // line 1 is AUDIOGRAM but for its case or blanks: read as an age
    };
    Kind kind = Kind::none;
    std::string line1;  // audiogramReadAsAge: line 1 as the file has it, printable and cut short
};

// A profile file's bytes as the effect reads them, judged by the limits.
struct ParsedProfile {
    std::optional<ListenerProfile> profile;  // none when refused
    Verdict verdict = Verdict::accepted;
    // Refused: where and why in a person's words, without the file's name ("line 2, value 3:
    // 'dB' is not a number (invalid stof argument)", "line 2, value 9: 250 dB HL is above 200 dB
    // HL, beyond any listener's hearing level"); failure as the effect's loader reports it.
    std::string refusal;
    ProfileFailure failure{};
    // What the effect reads all the same but the listener should know, one sentence each: the
    // file's encoding, line 1, then the values outside the audiometric range or the age model.
    std::vector<std::string> warnings;
    ProfileShortfall shortfall;  // of the profile read; none when refused
};

// bytes: the file from its start; none for a file that cannot be opened (read as empty lines).
ParsedProfile parseProfile(std::optional<std::string_view> bytes);

// The text of a profile that reads back as exactly profile: every level with the fewest digits
// that read back as the same single-precision value, line 3 a copy of line 2 (validated like it,
// never used), values 6 and 12 as 0.
std::string profileText(const ListenerProfile& profile);
