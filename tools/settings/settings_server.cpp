#include "tools/settings/settings_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/files/installed_profile.h"
#include "tools/settings/access_rules.h"
#include "tools/settings/listen_clips.h"
#include "tools/settings/page_assets.h"
#include "tools/settings/platform_routes.h"
#include "tools/settings/server_replies.h"
#include "tools/settings/session_token.h"

namespace {

using nlohmann::json;

constexpr char loopback[] = "127.0.0.1";
constexpr char noncePlaceholder[] = "__VELOMAR_NONCE__";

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

    // Every request passes the access rules first (access_rules.h).
    httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res);
    // One handler per route.
    void servePage(httplib::Response& res) const;
    static void pageState(httplib::Response& res);
    static void fit(const httplib::Request& req, httplib::Response& res);
    void save(const httplib::Request& req, httplib::Response& res);
    void listen(const httplib::Request& req, httplib::Response& res);
    void clip(const httplib::Request& req, httplib::Response& res);
};

httplib::Server::HandlerResponse SettingsServer::State::admit(const httplib::Request& req,
                                                              httplib::Response& res) {
    RequestFacts facts;
    facts.method = req.method;
    facts.host = req.get_header_value("Host");
    facts.headerToken = req.get_header_value(tokenHeader);
    facts.urlHasToken = req.has_param("token");
    facts.urlToken = req.get_param_value("token");
    facts.hasOrigin = req.has_header("Origin");
    facts.origin = req.get_header_value("Origin");
    const AccessDecision decision = checkAccess(facts, token, port);
    if (decision.allowed) return httplib::Server::HandlerResponse::Unhandled;
    sendError(res, decision.status, decision.reason);
    return httplib::Server::HandlerResponse::Handled;
}

void SettingsServer::State::servePage(httplib::Response& res) const {
    res.set_content(page, "text/html; charset=utf-8");
}

void SettingsServer::State::pageState(httplib::Response& res) {
    answer(res, [&] {
        json state = {{"platform", platformName},
                      {"installed", installedJson()},
                      {"exampleClip", exampleClipName}};
        addPlatformState(state);
        sendJson(res, 200, state);
    });
}

void SettingsServer::State::fit(const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] { sendJson(res, 200, fitJson(profileFromJson(bodyJson(req)))); });
}

void SettingsServer::State::save(const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
        const ListenerProfile profile = profileFromJson(bodyJson(req));
        const std::lock_guard<std::mutex> lock(saving);
        sendJson(res, 200, saveInstalledProfile(profile));
    });
}

// multipart/form-data: "profile" (the JSON of /api/fit) and "audio" (a file; without it the
// example clip).
void SettingsServer::State::listen(const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
        if (!req.has_file("profile")) throw ApiError(400, "the request names no profile");
        const ListenerProfile profile =
            profileFromJson(json::parse(req.get_file_value("profile").content));
        std::unique_lock<std::mutex> busy(rendering, std::try_to_lock);
        if (!busy.owns_lock())
            throw ApiError(409, "another clip is being rendered; try again when it is done");
        ListenClips made = req.has_file("audio")
                               ? renderListenClips(req.get_file_value("audio").content, profile)
                               : renderListenClips(std::string(exampleClip()), profile);
        json reply = {{"frames", made.frames},
                      {"sampleRate", made.sampleRate},
                      {"channels", made.channels},
                      {"seconds", static_cast<double>(made.frames) / made.sampleRate},
                      {"render", made.renderLine}};
        const std::lock_guard<std::mutex> lock(clipsLock);
        clips = std::move(made);
        clipName = std::to_string(++clipSerial);
        reply["clip"] = clipName;
        sendJson(res, 200, reply);
    });
}

void SettingsServer::State::clip(const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard<std::mutex> lock(clipsLock);
    if (req.matches[1] != clipName)
        return sendError(res, 404, "that clip was replaced by a newer one");
    res.set_content(req.matches[2] == "before" ? clips.before : clips.after, "audio/wav");
}

SettingsServer::SettingsServer(std::string token) : state(std::make_unique<State>()) {
    State& s = *state;
    s.token = std::move(token);
    const std::string nonce = newSessionToken().substr(0, 32);
    s.page = std::string(settingsPageHtml());
    for (std::size_t at; (at = s.page.find(noncePlaceholder)) != std::string::npos;)
        s.page.replace(at, sizeof noncePlaceholder - 1, nonce);

    s.server.set_socket_options(setListeningSocketOptions);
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

    using Request = const httplib::Request&;
    using Response = httplib::Response&;
    s.server.set_pre_routing_handler([&s](Request req, Response res) { return s.admit(req, res); });
    s.server.Get("/", [&s](Request, Response res) { s.servePage(res); });
    s.server.Get("/api/state", [](Request, Response res) { State::pageState(res); });
    s.server.Post("/api/fit", [](Request req, Response res) { State::fit(req, res); });
    s.server.Post("/api/profile", [&s](Request req, Response res) { s.save(req, res); });
    s.server.Post("/api/listen", [&s](Request req, Response res) { s.listen(req, res); });
    s.server.Get(R"(/api/clips/([0-9]+)/(before|after)\.wav)",
                 [&s](Request req, Response res) { s.clip(req, res); });
    addPlatformRoutes(s.server, s.attaching);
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
