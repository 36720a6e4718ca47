#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "profile/profile_place.h"

// The most bytes of a profile that a read looks at: lines 1 to 3, each of at most 64 KiB
// characters with a CR LF, or one character more that tells a longer line, in UTF-16 after its
// mark at the most. What lies beyond changes no result.
inline constexpr std::size_t maxProfileBytes = 2 + 2 * 3 * ((std::size_t{64} << 10) + 2);

// Lines 2 and 3 of an audiogram profile, each value in the order it stands on its line.
struct AudiogramLines {
    std::array<float, 12> line2;
    std::array<float, 12> line3;
};

// Lines 3 and 2 of an age profile, in this order.
struct AgeLines {
    std::int32_t line3;
    std::int32_t age;
};

// Why and where a profile cannot be used, so that no caller has to read the file again to say it.
struct ProfileFailure {
    enum class Kind {
        invalidArgument,  // no number where one must stand
        outOfRange,       // a number beyond what its type holds
        unusableLevel,    // a hearing level read but not usable (the loader's check)
    };
    Kind kind = Kind::invalidArgument;
    int line = 0;   // the line of the file, from 1; 0 for a line given as text
    int value = 0;  // the value on that line, from 1; 0 when no single value is at fault (an
                    // age line is one integer)
    const char* reason = nullptr;  // the reader's message, or why the level cannot be used
};

// Carried by each of the reader's failures.
struct ProfileReadError {
    ProfileFailure failure;
};

struct InvalidProfileArgument : std::invalid_argument, ProfileReadError {
    explicit InvalidProfileArgument(const ProfileFailure& f)
        : std::invalid_argument(f.reason), ProfileReadError{f} {}
};

struct ProfileArgumentOutOfRange : std::out_of_range, ProfileReadError {
    explicit ProfileArgumentOutOfRange(const ProfileFailure& f)
        : std::out_of_range(f.reason), ProfileReadError{f} {}
};

// What the reader noticed in a profile that it reads all the same, for a tool to tell the listener;
// the effect reads the file alike whether or not it has any.
struct ProfileWarning {
    enum class Kind {
        utf8ByteOrderMark,  // the file starts with a UTF-8 byte-order mark, which is skipped
        utf16,              // UTF-16 text with its byte-order mark, read as the same characters
        line1NotAudiogram,  // line 1 is AUDIOGRAM but for its case or blanks: read as an age
    };
    Kind kind;
    std::string message;  // one line in a person's words, without the file's name
};

// The operations without a path read profilePath; the ones with a path read that file (a path
// on drive C resolves through the platform's drive mapping). Failures are thrown as
// InvalidProfileArgument, a std::invalid_argument ("invalid stof argument", "invalid stoi
// argument"), or ProfileArgumentOutOfRange, a std::out_of_range ("stof argument out of range",
// "stoi argument out of range"), each with its line and value.
// Text: a UTF-8 byte-order mark at the start of the file is skipped, and a file that starts with a
// UTF-16 byte-order mark (little- or big-endian) is read as the characters it holds, in UTF-8;
// any other file is read byte for byte.
bool isAudiogramProfile();
bool isAudiogramProfile(const std::string& path);
AudiogramLines readAudiogram();
AudiogramLines readAudiogram(const std::string& path);
AgeLines readAgeProfile();
AgeLines readAgeProfile(const std::string& path);
std::array<float, 12> parseTwelveNumbers(const std::string& line);
// The warnings for the file at path, in this order: its encoding, then line 1. Empty for a file
// that cannot be opened.
std::vector<ProfileWarning> profileWarnings(const std::string& path);
