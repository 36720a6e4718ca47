#pragma once
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/common/tool_failure.h"
#include "tools/settings/failure_reply.h"
#include "tools/settings/settings_api.h"

// How every route of the settings server answers.

inline void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

inline void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, status, {{"error", message}});
}

// Runs body; every failure becomes {"error": sentence} (with its details, see failure_reply.h)
// with its status, so nothing escapes into the server.
template <typename Body>
void answer(httplib::Response& res, Body body) {
    try {
        body();
    } catch (const ApiError& error) {
        sendJson(res, error.status, failureReply(error.what(), error.details, false));
    } catch (const ToolFailure& failure) {
        sendJson(res, failure.exitStatus == exitBadUsage ? 400 : 500, failureReply(failure));
    } catch (const nlohmann::json::exception&) {
        sendError(res, 400, "the request is not the JSON the page sends");
    } catch (const std::exception& error) {
        sendError(res, 500, error.what());
    }
}

inline nlohmann::json bodyJson(const httplib::Request& req) {
    return nlohmann::json::parse(req.body);
}
