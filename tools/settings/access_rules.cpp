/*
 * Decides whether one request is served, refused with 403 or refused with 405, from the facts
 * gathered about it and nothing kept between calls. checkAccess runs checkOrigin first, then the
 * token rules, then the method rule, and the first rule that fails gives the status and reason.
 */
#include "tools/settings/access_rules.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The whole authority must match, port included: for port 8080, "LOCALHOST:8080" passes, while
// "localhost" alone or "localhost:80" does not.
bool isOwnAuthority(const std::string& authority, int port) {
    const std::string suffix = ":" + std::to_string(port);
    const std::string lower = lowerCase(authority);
    return lower == "127.0.0.1" + suffix || lower == "localhost" + suffix;
}

AccessDecision refuse(int status, std::string reason) {
    return AccessDecision{false, status, std::move(reason)};
}

}  // namespace

bool sameToken(const std::string& given, const std::string& expected) {
    // An empty expected token matches nothing, so an absent header, held as an empty string, can
    // never equal it.
    if (given.size() != expected.size() || expected.empty()) return false;
    unsigned char difference = 0;
    // Differing bits pile up in one byte and the loop has no early exit, which keeps the time
    // independent of where the strings differ.
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

AccessDecision checkOrigin(const RequestFacts& request, int port) {
    if (!isOwnAuthority(request.host, port))
        return refuse(403, "this server answers only to 127.0.0.1:" + std::to_string(port) +
                               " or localhost:" + std::to_string(port));
    if (request.hasOrigin && !(request.origin.rfind("http://", 0) == 0 &&
                               isOwnAuthority(request.origin.substr(7), port)))
        return refuse(403, "requests from other sites are refused");
    return AccessDecision{true, 200, ""};
}

AccessDecision checkAccess(const RequestFacts& request, const std::string& token, int port) {
    const AccessDecision origin = checkOrigin(request, port);
    if (!origin.allowed) return origin;
    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    if (!readOnly && request.urlHasToken)
        return refuse(403,
                      "a request that changes something carries the token in its header, "
                      "never in the address");
    // A POST that brings only the cookie fails here, since the browser adds a cookie by itself but
    // not the header.
    const bool tokenGiven =
        sameToken(request.headerToken, token) ||
        (readOnly && request.urlHasToken && sameToken(request.urlToken, token)) ||
        (readOnly && sameToken(request.cookieToken, token));
    if (!tokenGiven)
        return refuse(403, "missing or wrong token: open the address velomar ui printed");
    // Tested last, so a PUT gets 405 only with the right header token and 403 without it.
    if (!readOnly && request.method != "POST") return refuse(405, "method not allowed");
    return AccessDecision{true, 200, ""};
}
