#pragma once
#include <stdexcept>
#include <string>

inline constexpr int exitBadInput = 1;
inline constexpr int exitBadUsage = 2;

// A failure the tool reports as one line on standard error before it exits with exitStatus.
struct ToolFailure : std::runtime_error {
    ToolFailure(int status, const std::string& message)
        : std::runtime_error(message), exitStatus(status) {}
    int exitStatus;
};

inline ToolFailure badInput(const std::string& message) {
    return ToolFailure(exitBadInput, message);
}
inline ToolFailure badUsage(const std::string& message) {
    return ToolFailure(exitBadUsage, message);
}
