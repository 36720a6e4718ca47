#include "tools/settings/settings_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "profile/profile_text.h"
#include "tools/files/installed_profile.h"
#include "tools/reports/saved_profile_reach.h"
#include "tools/settings/access_rules.h"
#include "tools/settings/connection_threads.h"
#include "tools/settings/http_server.h"
#include "tools/settings/listen_clips.h"
#include "tools/settings/page_assets.h"
#include "tools/settings/platform_routes.h"
#include "tools/settings/profile_trial.h"
#include "tools/settings/server_replies.h"
#include "tools/settings/session_token.h"

namespace {

using nlohmann::json;

constexpr char loopback[] = "127.0.0.1";
constexpr char noncePlaceholder[] = "__VELOMAR_NONCE__";
constexpr char tokenPlaceholder[] = "__VELOMAR_TOKEN__";

// The value of the named cookie in a Cookie header ("a=1; velomar-session=..."), or "".
std::string cookieValue(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at < header.size()) {
        const std::size_t end = std::min(header.find(';', at), header.size());
        std::size_t start = header.find_first_not_of(' ', at);
        if (start < end && header.compare(start, name.size() + 1, name + "=") == 0)
            return header.substr(start + name.size() + 1, end - start - name.size() - 1);
        at = end + 1;
    }
    return "";
}

// Connections served at once, each on its own thread: far more than a page opens, so that slow
// or idle clients leave room for it.
constexpr std::size_t connectionCap = 256;
// A client that sends nothing for this long, inside a request or between two, is closed.
constexpr int readTimeoutSeconds = 2;
// The bodies each route can need: the page's JSON is a few hundred bytes; Listen carries a
// sound file.
constexpr std::size_t jsonBodyCap = 16u << 10;
constexpr std::size_t listenBodyCap = listenMaxUploadBytes + (64u << 10);
// A page's question "is velomar ui closing?" is answered at the latest after this long, so that
// no proxy or browser gives up on it first; the page asks again at once.
constexpr auto closingPollLength = std::chrono::seconds(20);
// How long a closing server waits for its pages to come back for the farewell before it stops.
constexpr auto farewellWait = std::chrono::milliseconds(1500);

std::size_t bodyCap(const std::string& path) {
    return path == "/api/listen" ? listenBodyCap : jsonBodyCap;
}

// The saved profile: the installed file, or while a profile is tried the bytes it held before.
json installedJson(const ProfileTrial& trial) {
    json installed = {{"path", installedProfileFile()}};
    try {
        installed["profile"] =
            trial.active() ? installedProfileJson(trial.saved()) : installedProfileJson();
    } catch (const ToolFailure& failure) {
        installed["profile"] = {{"form", "none"}};
        installed["problem"] = failure.what();
    }
    return installed;
}

// How long a trial lasts without a word from its page: the page renews it every 15 s while it
// is open, and a hidden page's timers may run only once a minute; a page that closed without
// ending it (a browser that crashed) leaves the saved profile back after this.
constexpr std::chrono::seconds defaultTrialLease{150};

std::chrono::seconds trialLease() {
    // Checks of the lease set a shorter one, so that they need not wait minutes.
    const char* asked = std::getenv("VELOMAR_UI_TRY_LEASE_SECONDS");
    if (asked == nullptr) return defaultTrialLease;
    const int seconds = std::atoi(asked);
    return seconds >= 1 && seconds <= 3600 ? std::chrono::seconds(seconds) : defaultTrialLease;
}

std::string endingWords(ProfileTrial::Ending ending) {
    return ending == ProfileTrial::Ending::changedElsewhere
               ? "The profile file was changed by another program while trying (velomar "
                 "profile, or another page), so it is left as that program wrote it."
               : "Velomar uses your saved profile again.";
}

}  // namespace

struct SettingsServer::State {
    std::string token;
    std::string page;
    int port = 0;
    SettingsHttpServer server;

    std::mutex saving;     // one Save at a time: the effect reloads once per save
    std::mutex attaching;  // one change of the endpoints' effects at a time
    std::mutex rendering;  // one Listen at a time, so that a machine is never flooded
    std::mutex clipsLock;
    ListenClips clips;  // the latest Listen, served to the page until the next one
    std::string clipName;
    unsigned clipSerial = 0;
    std::atomic<bool> serveEnded{false};
    std::atomic<bool> stopping{false};  // once set, no request is served
    std::mutex codesLock;
    std::vector<std::string> entryCodes;  // the one-time codes not used yet
    std::mutex closingLock;
    std::condition_variable closingChanged;
    std::string farewellKind;  // once not empty, why the server closes: "update" or "stopped"
    std::string farewell;      // and in words, told to every page
    int farewellsDue = 0;      // pages waiting on /api/closing, each owed the farewell
    int farewellsSent = 0;     // pages told the farewell

    // Tells the waiting pages why the server closes, giving them up to wait to hear it.
    void sayFarewell(const char* kind, const std::string& words, std::chrono::milliseconds wait);

    // The profile tried on the running effect, and its page's name for it; under `saving`.
    ProfileTrial trial{ProfileTrial::defaultRecord()};
    std::string trialName;
    std::string trialUses;  // what plays with the tried profile
    std::chrono::steady_clock::time_point trialHeard;
    std::chrono::seconds lease = trialLease();
    std::map<std::string, std::string> trialEndings;  // why an earlier trial ended, by its name
    bool trialsClosed = false;                        // the program is stopping
    std::string startNote, closingNote;
    std::condition_variable leaseCheck;
    std::thread leaseWatch;

    // Ends the trial that runs (the saved profile back), noting why under its name; a sentence
    // of what Velomar uses now. Called with `saving` held.
    std::string endTrial(const std::string& why);
    void watchLease();
    void finishTrials();

    // A one-time code's exchange for the session cookie.
    void enter(const httplib::Request& req, httplib::Response& res);

    // Every request passes the access rules first (access_rules.h).
    httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res);
    // One handler per route.
    void servePage(httplib::Response& res) const;
    void pageState(httplib::Response& res);
    static void fit(const httplib::Request& req, httplib::Response& res);
    void save(const httplib::Request& req, httplib::Response& res);
    void listen(const httplib::Request& req, httplib::Response& res);
    void clip(const httplib::Request& req, httplib::Response& res);
    void tryProfile(const httplib::Request& req, httplib::Response& res);
    void stopTrying(const httplib::Request& req, httplib::Response& res);
    void closing(httplib::Response& res);
};

httplib::Server::HandlerResponse SettingsServer::State::admit(const httplib::Request& req,
                                                              httplib::Response& res) {
    // The connection is closed after a refusal, so that a body left unread is never taken for
    // the next request.
    auto refuse = [&](int status, const std::string& reason) {
        res.set_header("Connection", "close");
        sendError(res, status, reason);
        return httplib::Server::HandlerResponse::Handled;
    };
    if (stopping) return refuse(503, "velomar ui is closing; start it again to go on");
    {
        const std::lock_guard<std::mutex> lock(closingLock);
        if (!farewell.empty() && req.path != "/api/closing") return refuse(503, farewell);
    }
    // Refused on the declared length, before any of the body is read; a body sent in chunks
    // instead is held to the cap as it is read.
    const std::size_t cap = bodyCap(req.path);
    if (req.has_header("Content-Length")) {
        const std::string declared = req.get_header_value("Content-Length");
        if (declared.size() > 18 || declared.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(declared) > cap)
            return refuse(413, "the request is larger than this page ever sends");
    } else if (req.has_header("Transfer-Encoding") && cap == jsonBodyCap) {
        return refuse(411, "the request does not say its length");
    }
    RequestFacts facts;
    facts.cookieToken = cookieValue(req.get_header_value("Cookie"), sessionCookie);
    facts.method = req.method;
    facts.host = req.get_header_value("Host");
    facts.headerToken = req.get_header_value(tokenHeader);
    facts.urlHasToken = req.has_param("token");
    facts.urlToken = req.get_param_value("token");
    facts.hasOrigin = req.has_header("Origin");
    facts.origin = req.get_header_value("Origin");
    if (req.path == "/" && req.method == "GET" && req.has_param("code")) {
        const AccessDecision origin = checkOrigin(facts, port);
        if (!origin.allowed) return refuse(origin.status, origin.reason);
        enter(req, res);
        return httplib::Server::HandlerResponse::Handled;
    }
    const AccessDecision decision = checkAccess(facts, token, port);
    if (decision.allowed) return httplib::Server::HandlerResponse::Unhandled;
    return refuse(decision.status, decision.reason);
}

void SettingsServer::State::enter(const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("code");
    bool known = false;
    {
        const std::lock_guard<std::mutex> lock(codesLock);
        for (auto it = entryCodes.begin(); it != entryCodes.end(); ++it)
            if (sameToken(code, *it)) {
                entryCodes.erase(it);
                known = true;
                break;
            }
    }
    if (!known) {
        res.set_header("Connection", "close");
        res.status = 403;
        res.set_content(
            "<!doctype html><meta charset=utf-8><title>Velomar Settings</title><p>This address "
            "was used already, or velomar ui was started again since. Run <code>velomar ui</code>"
            " and open the address it prints.",
            "text/html; charset=utf-8");
        return;
    }
    res.set_header("Set-Cookie", std::string(sessionCookie) + "=" + token +
                                     "; HttpOnly; SameSite=Strict; Path=/");
    res.set_redirect("/", 303);
}

void SettingsServer::State::servePage(httplib::Response& res) const {
    res.set_content(page, "text/html; charset=utf-8");
}

void SettingsServer::State::pageState(httplib::Response& res) {
    answer(res, [&] {
        json state = {{"platform", platformName},
                      {"limits", profileLimitsJson()},
                      {"exampleClip", exampleClipName}};
        {
            const std::lock_guard<std::mutex> lock(saving);
            state["installed"] = installedJson(trial);
            state["trying"] = trial.active();
            state["startNote"] = startNote;
        }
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
        if (trialsClosed) throw ApiError(503, "velomar ui is closing; start it again to go on");
        json reply = saveInstalledProfile(profile);
        // Saved while trying: the tried profile is kept, and the saved file it replaced is
        // kept beside as Save keeps it.
        if (trial.active()) {
            trialEndings[trialName] = "the profile on screen was saved";
            trialName.clear();
            try {
                const std::string backup = trial.kept();
                if (!backup.empty()) reply["backup"] = backup;
            } catch (const ToolFailure& failure) {
                reply["uses"] = reply["uses"].get<std::string>() +
                                " The earlier file, not written by Velomar, could not be kept "
                                "beside it: " +
                                failure.what();
            }
        }
        sendJson(res, 200, reply);
    });
}

std::string SettingsServer::State::endTrial(const std::string& why) {
    const ProfileTrial::Ending ending = trial.putBack();
    if (!trialName.empty()) {
        if (trialEndings.size() > 64) trialEndings.clear();
        trialEndings[trialName] = why;
    }
    trialName.clear();
    std::string words = endingWords(ending);
    if (ending == ProfileTrial::Ending::putBack) {
        try {
            words += " " + handOnProfileForNow(readInstalledProfile());
        } catch (const ToolFailure& failure) {
            words += std::string(" ") + failure.what();
        }
    }
    return words;
}

// {"trial": the name the server gave it, or "" to start one, "profile": the JSON of /api/fit}:
// the profile written as the installed one while the saved one is kept, renewing the trial.
void SettingsServer::State::tryProfile(const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
        const json body = bodyJson(req);
        if (!body.is_object() || !body.contains("profile"))
            throw ApiError(400, "the request names no profile");
        const std::string name = body.value("trial", "");
        const ListenerProfile profile = profileFromJson(body.at("profile"));
        const std::lock_guard<std::mutex> lock(saving);
        if (trialsClosed) throw ApiError(503, "velomar ui is closing; start it again to go on");
        if (!name.empty() && name != trialName) {
            const auto it = trialEndings.find(name);
            throw ApiError(409, "Trying stopped: " +
                                    (it != trialEndings.end() ? it->second
                                                              : std::string("velomar ui was "
                                                                            "started again")) +
                                    ".");
        }
        if (name.empty()) {
            // A page that starts trying takes over a trial another page left running.
            if (!trialName.empty()) trialEndings[trialName] = "another page started trying";
            trialName = newSessionToken().substr(0, 16);
        }
        const std::string text = profileText(profile);
        try {
            if (trial.apply(text))
                trialUses =
                    handOnProfileForNow(ProfileReading{installedProfileFile(), profile, {}});
        } catch (...) {
            if (!trial.active()) trialName.clear();
            throw;
        }
        trialHeard = std::chrono::steady_clock::now();
        sendJson(res, 200, {{"trial", trialName}, {"uses", trialUses}});
    });
}

// {"trial": name}: the saved profile back, as it was byte for byte.
void SettingsServer::State::stopTrying(const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] {
        const json body = bodyJson(req);
        const std::string name = body.is_object() ? body.value("trial", "") : "";
        const std::lock_guard<std::mutex> lock(saving);
        if (name.empty() || name != trialName) {
            const auto it = trialEndings.find(name);
            sendJson(
                res, 200,
                {{"ended", false},
                 {"words", it != trialEndings.end() ? "Trying had stopped: " + it->second + "."
                                                    : std::string("Nothing was being tried.")}});
            return;
        }
        const std::string words = endTrial("it was ended");
        sendJson(res, 200,
                 {{"ended", true}, {"words", words}, {"installed", installedJson(trial)}});
    });
}

void SettingsServer::State::watchLease() {
    std::unique_lock<std::mutex> lock(saving);
    while (!trialsClosed) {
        leaseCheck.wait_for(lock, std::chrono::seconds(1));
        if (trialsClosed || !trial.active() || trialName.empty()) continue;
        if (std::chrono::steady_clock::now() - trialHeard < lease) continue;
        try {
            endTrial("the page was not heard from for " + std::to_string(lease.count()) +
                     " s (closed, or its computer asleep), so Velomar went back to your saved "
                     "profile");
        } catch (const std::exception&) {
            trialHeard = std::chrono::steady_clock::now();  // tried again a lease later
        }
    }
}

// At the end of the program: no trial after this, and the saved profile back.
void SettingsServer::State::finishTrials() {
    {
        const std::lock_guard<std::mutex> lock(saving);
        if (trialsClosed) return;
        trialsClosed = true;
        if (trial.active()) {
            try {
                closingNote = "the profile being tried was ended: " + endTrial("velomar ui closed");
            } catch (const std::exception& failure) {
                closingNote = std::string("the profile being tried could not be ended (") +
                              failure.what() + "); the next velomar ui puts the saved one back";
            }
        }
    }
    leaseCheck.notify_all();
    if (leaseWatch.joinable()) leaseWatch.join();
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
        auto level = [](double db) { return std::isfinite(db) ? json(db) : json(nullptr); };
        json reply = {{"frames", made.frames},
                      {"sampleRate", made.sampleRate},
                      {"channels", made.channels},
                      {"seconds", static_cast<double>(made.frames) / made.sampleRate},
                      {"beforeRmsDb", level(made.beforeRmsDb)},
                      {"afterRmsDb", level(made.afterRmsDb)},
                      {"matchedSide", made.matchedSide},
                      {"heldSamples", made.heldSamples},
                      {"samples", made.frames * made.channels},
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
    res.set_content(clips.clip(req.matches[2] == "after", req.matches[3].length() > 0),
                    "audio/wav");
}

// Answers {"closed": null} after a while, or {"closed": "update" | "stopped", "message"} as soon
// as the server closes.
void SettingsServer::State::closing(httplib::Response& res) {
    std::unique_lock<std::mutex> lock(closingLock);
    ++farewellsDue;
    closingChanged.wait_for(lock, closingPollLength, [this] { return !farewell.empty(); });
    --farewellsDue;
    if (farewell.empty()) return sendJson(res, 200, {{"closed", nullptr}});
    ++farewellsSent;
    closingChanged.notify_all();
    sendJson(res, 200, {{"closed", farewellKind}, {"message", farewell}});
}

void SettingsServer::State::sayFarewell(const char* kind, const std::string& words,
                                        std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(closingLock);
    if (!farewell.empty()) return;
    farewellKind = kind;
    farewell = words;
    closingChanged.notify_all();
    // Done once a page has heard it and none is left waiting; a page between two of its
    // questions asks again at once, so it may come only now.
    closingChanged.wait_for(lock, wait, [this] { return farewellsDue == 0 && farewellsSent > 0; });
}

SettingsServer::SettingsServer(std::string token) : state(std::make_unique<State>()) {
    State& s = *state;
    s.token = std::move(token);
    const std::string nonce = newSessionToken().substr(0, 32);
    s.page = std::string(settingsPageHtml());
    for (std::size_t at; (at = s.page.find(noncePlaceholder)) != std::string::npos;)
        s.page.replace(at, sizeof noncePlaceholder - 1, nonce);
    // The page sends the token in its requests' header; it is served only to its own session.
    for (std::size_t at; (at = s.page.find(tokenPlaceholder)) != std::string::npos;)
        s.page.replace(at, sizeof tokenPlaceholder - 1, s.token);

    s.server.set_socket_options(setListeningSocketOptions);
    s.server.set_payload_max_length(listenBodyCap);
    s.server.set_read_timeout(readTimeoutSeconds, 0);
    s.server.set_keep_alive_timeout(readTimeoutSeconds);
    s.server.new_task_queue = [] { return new ConnectionThreads(connectionCap); };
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
    s.server.Get("/api/state", [&s](Request, Response res) { s.pageState(res); });
    s.server.Post("/api/fit", [](Request req, Response res) { State::fit(req, res); });
    s.server.Post("/api/profile", [&s](Request req, Response res) { s.save(req, res); });
    s.server.Post("/api/listen", [&s](Request req, Response res) { s.listen(req, res); });
    s.server.Get("/api/closing", [&s](Request, Response res) { s.closing(res); });
    s.server.Post("/api/try", [&s](Request req, Response res) { s.tryProfile(req, res); });
    s.server.Post("/api/try/end", [&s](Request req, Response res) { s.stopTrying(req, res); });
    s.server.Get(R"(/api/clips/([0-9]+)/(before|after)(-matched)?\.wav)",
                 [&s](Request req, Response res) { s.clip(req, res); });
    addPlatformRoutes(s.server, s.attaching);

    // A trial an earlier run left when it crashed or was killed: the saved profile back first.
    try {
        const ProfileTrial::Ending ending = s.trial.recoverEarlier();
        if (ending != ProfileTrial::Ending::nothingTried) {
            s.startNote = "The profile being tried when velomar ui last ended was not kept. " +
                          endingWords(ending);
            if (ending == ProfileTrial::Ending::putBack)
                s.startNote += " " + handOnProfileForNow(readInstalledProfile());
        }
    } catch (const ToolFailure& failure) {
        s.startNote = std::string(
                          "The profile being tried when velomar ui last ended could not "
                          "be put back: ") +
                      failure.what();
    }
    s.leaseWatch = std::thread([&s] { s.watchLease(); });
}

SettingsServer::~SettingsServer() {
    state->finishTrials();
}

std::string SettingsServer::startNote() const {
    return state->startNote;
}

std::string SettingsServer::closingNote() const {
    return state->closingNote;
}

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
    s.server.widenBacklog();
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

std::string SettingsServer::newEntryAddress() {
    std::string code = newSessionToken();
    const std::lock_guard<std::mutex> lock(state->codesLock);
    state->entryCodes.push_back(code);
    return "http://127.0.0.1:" + std::to_string(state->port) + "/?code=" + code;
}

void SettingsServer::stop() {
    // Only the pages waiting now hear it: no one is waited for.
    state->sayFarewell("stopped",
                       "velomar ui was closed. Start it again and open the address it prints.",
                       std::chrono::milliseconds(0));
    state->stopping = true;
    state->server.stop();
    state->finishTrials();
}

void SettingsServer::closeForUpdate() {
    state->sayFarewell(
        "update",
        "Velomar Settings was closed for an update. Once the update is done, open it again from "
        "the Start menu (Velomar Settings).",
        farewellWait);
    state->stopping = true;
    state->server.stop();
    state->finishTrials();
}
