#pragma once
#include <stdexcept>
#include <string>
#include <utility>

inline constexpr int exitBadInput = 1;
inline constexpr int exitBadUsage = 2;

// A failure the tool reports as one line on standard error before it exits with exitStatus.
// what() is the listener's words; details, for whoever helps, holds the codes, keys and ids
// behind them and is said after them ("details: ...").
struct ToolFailure : std::runtime_error {
    ToolFailure(int status, const std::string& message, std::string details = {})
        : std::runtime_error(message), exitStatus(status), details(std::move(details)) {}
    int exitStatus;
    std::string details;
    // Windows refused it for want of rights, and the process is not elevated: an administrator's
    // run would get through. Each face says how to get one in its own terms.
    bool elevationHelps = false;
};

inline ToolFailure badInput(const std::string& message, const std::string& details = {}) {
    return ToolFailure(exitBadInput, message, details);
}
inline ToolFailure badUsage(const std::string& message, const std::string& details = {}) {
    return ToolFailure(exitBadUsage, message, details);
}

// Something Windows refused. accessDenied: for want of rights; elevated: the process runs with
// an administrator's full token. Only a process that is not elevated is told to elevate: an
// elevated one was refused for another reason (a key's owner, another program), which the words
// and the details say.
inline ToolFailure refusedByWindows(const std::string& words, const std::string& details,
                                    bool accessDenied, bool elevated) {
    ToolFailure failure = badInput(words, details);
    failure.elevationHelps = accessDenied && !elevated;
    return failure;
}

// What the command line asks of someone whose run an administrator's would get through.
inline constexpr char elevationAdvice[] =
    "run it again from a command prompt opened with \"Run as administrator\"";

// The failure as the command line says it, in one line: the words, the advice to elevate where
// it helps, then the details.
inline std::string commandLineText(const ToolFailure& failure) {
    std::string text = failure.what();
    if (failure.elevationHelps) text += ": " + std::string(elevationAdvice);
    if (!failure.details.empty()) text += " (details: " + failure.details + ")";
    return text;
}
