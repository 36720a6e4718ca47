#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "tools/common/tool_failure.h"

// How the page is told of a failure: {"error": the listener's words, "details": the codes, keys
// and ids behind them (the page shows them behind "Details"), "elevationNeeded": true where an
// administrator's rights would get it through}. The advice to elevate is the page's own offer,
// never the command line's.
inline constexpr char pageElevationAdvice[] = "open this page as administrator";

inline nlohmann::json failureReply(const std::string& words, const std::string& details,
                                   bool elevationHelps) {
    nlohmann::json body{{"error", elevationHelps ? words + ": " + pageElevationAdvice : words}};
    if (!details.empty()) body["details"] = details;
    if (elevationHelps) body["elevationNeeded"] = true;
    return body;
}

inline nlohmann::json failureReply(const ToolFailure& failure) {
    return failureReply(failure.what(), failure.details, failure.elevationHelps);
}
