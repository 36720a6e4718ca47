#pragma once
// One table of profiles at and past the limits, judged alike by every face of the profile: the
// loader, velomar fit, velomar profile, the page's /api/fit and the plugin's controls. Each face
// builds its own input from a case (a file's text, the command line's words, the page's JSON, the
// plugin's controls) and must reach the case's verdict and say its words.
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "profile/profile_limits.h"

namespace limitcases {

enum class Kind {
    level,       // the left ear at 250 Hz, every other level 20 dB HL
    age,         // an age profile
    notANumber,  // the left ear at 250 Hz is the word "abc"
    byteOrderMark,
    lowerCaseForm,
};

struct Case {
    const char* name;
    Kind kind;
    double value;  // the level or the age
    Verdict verdict;
    const char* words;  // what every face says of it
};

// Test names in listings show the case, not its values.
inline void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

inline const Case cases[] = {
    {"LevelMinus11", Kind::level, -11, Verdict::warned, levelOutsideAudiometricRange},
    {"LevelMinus10", Kind::level, -10, Verdict::accepted, nullptr},
    {"Level120", Kind::level, 120, Verdict::accepted, nullptr},
    {"Level121", Kind::level, 121, Verdict::warned, levelOutsideAudiometricRange},
    {"Level200", Kind::level, 200, Verdict::warned, levelOutsideAudiometricRange},
    {"Level201", Kind::level, 201, Verdict::refused, levelAboveAnyListeners},
    {"Age12", Kind::age, 12, Verdict::warned, ageOutsideModel},
    {"Age17", Kind::age, 17, Verdict::warned, ageOutsideModel},
    {"Age18", Kind::age, 18, Verdict::accepted, nullptr},
    {"Age98", Kind::age, 98, Verdict::accepted, nullptr},
    {"Age99", Kind::age, 99, Verdict::warned, ageOutsideModel},
    {"Age131", Kind::age, 131, Verdict::warned, ageOutsideModel},
    {"NotANumber", Kind::notANumber, 0, Verdict::refused, notANumber},
    {"ByteOrderMark", Kind::byteOrderMark, 65, Verdict::warned, "byte-order mark"},
    {"LowerCaseForm", Kind::lowerCaseForm, 0, Verdict::warned, "line 1 is not AUDIOGRAM"},
};

// Whether the case is a profile's value (every face has it) or only a file's bytes can hold it.
inline bool onlyInAFile(const Case& c) {
    return c.kind == Kind::byteOrderMark || c.kind == Kind::lowerCaseForm;
}

// The cases every face has: the values, not the bytes of a file.
inline std::vector<Case> valueCases() {
    std::vector<Case> values;
    for (const Case& c : cases)
        if (!onlyInAFile(c)) values.push_back(c);
    return values;
}

inline std::string number(double value) {
    return shortestFloatText(static_cast<float>(value));
}

// Line 2 of an audiogram with the case's level first.
inline std::string levelsLine(const Case& c) {
    const std::string first = c.kind == Kind::notANumber ? "abc" : number(c.value);
    return first + " 20 20 20 20 0 20 20 20 20 20 0";
}

// The case as a profile file.
inline std::string fileText(const Case& c) {
    switch (c.kind) {
        case Kind::level:
        case Kind::notANumber:
            return "AUDIOGRAM\n" + levelsLine(c) + "\n" + levelsLine(c) + "\n";
        case Kind::age:
            return "AGE\n" + number(c.value) + "\n0\n";
        case Kind::byteOrderMark:
            return "\xEF\xBB\xBF"
                   "AGE\n" +
                   number(c.value) + "\n0\n";
        case Kind::lowerCaseForm:
            return "audiogram\n40\n0\n";
    }
    return "";
}

// The left ear's levels as velomar profile takes them ("L250,...").
inline std::string leftOption(const Case& c) {
    return (c.kind == Kind::notANumber ? std::string("abc") : number(c.value)) + ",20,20,20,20";
}

// The case as the page sends it.
inline std::string pageJson(const Case& c) {
    if (c.kind == Kind::age) return R"({"form":"age","age":)" + number(c.value) + "}";
    const std::string first = c.kind == Kind::notANumber ? "\"abc\"" : number(c.value);
    return R"({"form":"audiogram","left":[)" + first + R"(,20,20,20,20],"right":[20,20,20,20,20]})";
}

// The level a plugin's port carries for the case: a port holds a number, so no number is NaN.
inline float portLevel(const Case& c) {
    return c.kind == Kind::notANumber ? std::numeric_limits<float>::quiet_NaN()
                                      : static_cast<float>(c.value);
}

}  // namespace limitcases
