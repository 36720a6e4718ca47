#include "tools/settings/settings_server.h"

#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/common/tool_failure.h"
#include "tools/files/installed_profile.h"
#include "tools/settings/access_rules.h"
#include "tools/settings/listen_clips.h"
#include "tools/settings/page_assets.h"
#include "tools/settings/session_token.h"
#include "tools/settings/settings_api.h"
#ifdef _WIN32
#include "tools/settings/windows_settings.h"
#endif

namespace {

using nlohmann::json;

constexpr char loopback[] = "127.0.0.1";
constexpr char noncePlaceholder[] = "__VELOMAR_NONCE__";
constexpr char jsonType[] = "application/json";

#ifdef _WIN32
constexpr char platformName[] = "windows";
#else
constexpr char platformName[] = "linux";
#endif

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), jsonType);
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    sendJson(res, status, {{"error", message}});
}

// Every handler answers failures as {"error": sentence}; nothing escapes into the server.
template <typename Body>
void answer(httplib::Response& res, Body body) {
    try {
        body();
    } catch (const ApiError& error) {
        sendError(res, error.status, error.what());
    } catch (const ToolFailure& failure) {
        sendError(res, failure.exitStatus == exitBadUsage ? 400 : 500, failure.what());
    } catch (const json::exception&) {
        sendError(res, 400, "the request is not the JSON the page sends");
    } catch (const std::exception& error) {
        sendError(res, 500, error.what());
    }
}

json bodyJson(const httplib::Request& req) {
    return json::parse(req.body);
}

json installedJson() {
    json installed = {{"path", installedProfileFile()}};
    try {
        installed["profile"] = installedProfileJson();
    } catch (const ToolFailure& failure) {
        installed["profile"] = {{"form", "none"}};
        installed["problem"] = failure.what();
    }
    return installed;
}

}  // namespace

struct SettingsServer::State {
    std::string token;
    std::string page;
    int port = 0;
    httplib::Server server;

    std::mutex saving;     // one Save at a time: the effect reloads once per save
    std::mutex attaching;  // one change of the endpoints' effects at a time
    std::mutex rendering;  // one Listen at a time, so that a machine is never flooded
    std::mutex clipsLock;
    ListenClips clips;  // the latest Listen, served to the page until the next one
    std::string clipName;
    unsigned clipSerial = 0;
    std::atomic<bool> serveEnded{false};
};

SettingsServer::SettingsServer(std::string token) : state(std::make_unique<State>()) {
    State& s = *state;
    s.token = std::move(token);
    const std::string nonce = newSessionToken().substr(0, 32);
    s.page = std::string(settingsPageHtml());
    for (std::size_t at; (at = s.page.find(noncePlaceholder)) != std::string::npos;)
        s.page.replace(at, sizeof noncePlaceholder - 1, nonce);

    // The library's default would add SO_REUSEPORT, with which a second server of the same
    // account binds the same port and takes a share of the connections. Address reuse alone lets a
    // restart take a port whose old connections still linger, and nothing more.
    s.server.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        // On Windows SO_REUSEADDR would let another program bind the same port over this one
        // and take its connections; exclusive use refuses any such second bind.
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                     sizeof yes);
#else
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                     sizeof yes);
#endif
    });
    s.server.set_payload_max_length(listenMaxUploadBytes + (1u << 20));
    s.server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'nonce-" + nonce +
             "'; style-src 'unsafe-inline'; img-src data: blob:; media-src blob:; "
             "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'"},
    });

    s.server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        RequestFacts facts;
        facts.method = req.method;
        facts.host = req.get_header_value("Host");
        facts.headerToken = req.get_header_value(tokenHeader);
        facts.urlHasToken = req.has_param("token");
        facts.urlToken = req.get_param_value("token");
        facts.hasOrigin = req.has_header("Origin");
        facts.origin = req.get_header_value("Origin");
        const AccessDecision decision = checkAccess(facts, s.token, s.port);
        if (decision.allowed) return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, decision.status, decision.reason);
        return httplib::Server::HandlerResponse::Handled;
    });

    s.server.Get("/", [&s](const httplib::Request&, httplib::Response& res) {
        res.set_content(s.page, "text/html; charset=utf-8");
    });

    s.server.Get("/api/state", [](const httplib::Request&, httplib::Response& res) {
        answer(res, [&] {
            json state = {{"platform", platformName},
                          {"installed", installedJson()},
                          {"exampleClip", exampleClipName}};
#ifdef _WIN32
            state["windows"] = windowsSettingsJson();
#endif
            sendJson(res, 200, state);
        });
    });

#ifdef _WIN32
    // {"id", "attach"}: the attach switch of one endpoint.
    s.server.Post("/api/attachment", [&s](const httplib::Request& req, httplib::Response& res) {
        answer(res, [&] {
            const json body = bodyJson(req);
            const std::lock_guard<std::mutex> lock(s.attaching);
            json reply = changeAttachment(body);
            reply["windows"] = windowsSettingsJson();
            sendJson(res, 200, reply);
        });
    });
    s.server.Post("/api/elevate", [](const httplib::Request&, httplib::Response& res) {
        answer(res, [&] { sendJson(res, 200, relaunchElevated()); });
    });
#endif

    s.server.Post("/api/fit", [](const httplib::Request& req, httplib::Response& res) {
        answer(res, [&] { sendJson(res, 200, fitJson(profileFromJson(bodyJson(req)))); });
    });

    s.server.Post("/api/profile", [&s](const httplib::Request& req, httplib::Response& res) {
        answer(res, [&] {
            const ListenerProfile choice = profileFromJson(bodyJson(req));
            const std::lock_guard<std::mutex> lock(s.saving);
            sendJson(res, 200, saveInstalledProfile(choice));
        });
    });

    // multipart/form-data: "profile" (the JSON of /api/fit) and "audio" (a file; without it the
    // example clip).
    s.server.Post("/api/listen", [&s](const httplib::Request& req, httplib::Response& res) {
        answer(res, [&] {
            if (!req.has_file("profile")) throw ApiError(400, "the request names no profile");
            const ListenerProfile choice =
                profileFromJson(json::parse(req.get_file_value("profile").content));
            std::unique_lock<std::mutex> busy(s.rendering, std::try_to_lock);
            if (!busy.owns_lock())
                throw ApiError(409, "another clip is being rendered; try again when it is done");
            ListenClips clips = req.has_file("audio")
                                    ? renderListenClips(req.get_file_value("audio").content, choice)
                                    : renderListenClips(std::string(exampleClip()), choice);
            const json reply = {{"frames", clips.frames},
                                {"sampleRate", clips.sampleRate},
                                {"channels", clips.channels},
                                {"seconds", static_cast<double>(clips.frames) / clips.sampleRate},
                                {"render", clips.renderLine}};
            const std::lock_guard<std::mutex> lock(s.clipsLock);
            s.clips = std::move(clips);
            s.clipName = std::to_string(++s.clipSerial);
            json withName = reply;
            withName["clip"] = s.clipName;
            sendJson(res, 200, withName);
        });
    });

    s.server.Get(R"(/api/clips/([0-9]+)/(before|after)\.wav)", [&s](const httplib::Request& req,
                                                                    httplib::Response& res) {
        const std::lock_guard<std::mutex> lock(s.clipsLock);
        if (req.matches[1] != s.clipName)
            return sendError(res, 404, "that clip was replaced by a newer one");
        res.set_content(req.matches[2] == "before" ? s.clips.before : s.clips.after, "audio/wav");
    });
}

SettingsServer::~SettingsServer() = default;

int SettingsServer::bind(int port) {
    State& s = *state;
    if (port == 0) {
        s.port = s.server.bind_to_any_port(loopback);
        if (s.port <= 0) throw badInput("cannot listen on 127.0.0.1: no free port");
    } else {
        if (!s.server.bind_to_port(loopback, port))
            throw badInput("cannot listen on 127.0.0.1:" + std::to_string(port) +
                           ": the port is in use or not allowed");
        s.port = port;
    }
    return s.port;
}

void SettingsServer::serve() {
    state->server.listen_after_bind();
    state->serveEnded = true;
}

bool SettingsServer::waitUntilServing() const {
    while (!state->server.is_running()) {
        if (state->serveEnded) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SettingsServer::stop() {
    state->server.stop();
}
