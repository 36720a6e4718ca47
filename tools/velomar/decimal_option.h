#pragma once
#include <CLI/CLI.hpp>
#include <string>

// Whole numbers on the command line are read as people write them: in decimal, leading zeros
// meaning nothing ("065" is 65, "010" is 10, "08" is 8), an optional sign, nothing else. Without
// this CLI11 would read "010" as octal 8, refuse "08" and take an empty word for 0.
inline CLI::Validator decimalWholeNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::size_t digits = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
            const std::string sign = text[0] == '-' && digits == 1 ? "-" : "";
            if (digits == text.size() ||
                text.find_first_not_of("0123456789", digits) != std::string::npos)
                return "'" + text + "' is not a whole number in decimal digits";
            const std::size_t first = text.find_first_not_of('0', digits);
            text = first == std::string::npos ? "0" : sign + text.substr(first);
            return "";
        },
        "DECIMAL", "decimal");
}
