#include "tools/velomar/profile_text.h"

#include <charconv>

std::string shortestFloatText(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

namespace {

// Values 1-5 are channel 0, 7-11 channel 1; values 6 and 12 are read but unused, so they hold 0.
std::string twelveNumbers(const EarLevels& left, const EarLevels& right) {
    std::string line;
    for (float level : left) line += shortestFloatText(level) + " ";
    line += "0 ";
    for (float level : right) line += shortestFloatText(level) + " ";
    line += "0";
    return line;
}

}  // namespace

std::string audiogramProfileText(const EarLevels& left, const EarLevels& right) {
    // Line 3 is validated like line 2 but never used: a copy is always valid.
    const std::string levels = twelveNumbers(left, right);
    return "AUDIOGRAM\n" + levels + "\n" + levels + "\n";
}

std::string ageProfileText(int age) {
    return "AGE\n" + std::to_string(age) + "\n0\n";
}
