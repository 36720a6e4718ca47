#pragma once
#include <string>

// What the settings server knows of one request before it routes it.
struct RequestFacts {
    std::string method;        // "GET", "POST", ...
    std::string host;          // the Host header as sent
    std::string headerToken;   // the X-Velomar-Token header, empty when absent
    bool urlHasToken = false;  // a token= parameter in the URL
    std::string urlToken;      // its value
    std::string cookieToken;   // the session cookie's value, empty when absent
    bool hasOrigin = false;    // an Origin header was sent
    std::string origin;
};

struct AccessDecision {
    bool allowed = false;
    int status = 403;    // the HTTP status of a refusal
    std::string reason;  // for the refusal's body; never holds a token
};

inline constexpr char tokenHeader[] = "X-Velomar-Token";

// The rules of a settings server that listens on 127.0.0.1:port with this run's token:
// - the Host header names this server by loopback address or localhost and its port, so that a
//   page of another site that got its name resolved to 127.0.0.1 is refused;
// - every request carries the token; GET and HEAD may carry it in the URL or in the session
//   cookie (set when the page's one-time address is opened), every other request only in the
//   X-Velomar-Token header and never in the URL;
// - an Origin, when sent, is this server's own;
// - only GET, HEAD and POST are served.
AccessDecision checkAccess(const RequestFacts& request, const std::string& token, int port);

// The first two rules alone: the request names this server and comes from no other site.
AccessDecision checkOrigin(const RequestFacts& request, int port);

// The session cookie, set once a one-time address is used: readable by no script, sent by the
// browser to this server only and never on a request another site starts.
inline constexpr char sessionCookie[] = "velomar-session";

// Compares the two in time that depends only on their lengths, not on where they differ.
bool sameToken(const std::string& given, const std::string& expected);
