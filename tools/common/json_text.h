#pragma once
#include <string>

// text as a JSON string literal, quotes included: ", \ and control characters escaped, UTF-8
// passed through.
std::string jsonString(const std::string& text);

inline std::string jsonBool(bool value) {
    return value ? "true" : "false";
}
