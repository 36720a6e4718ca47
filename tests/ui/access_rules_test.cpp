/*
 * Checks which requests checkAccess lets through, given one token and one port. The requests are
 * built by small helpers that take the facts by value and return a changed copy, so they nest: get
 * makes the plain request and the others alter one aspect of it. A second test covers the empty
 * token.
 */
#include "tools/settings/access_rules.h"

#include <gtest/gtest.h>

namespace {

constexpr char token[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int port = 8123;

// The name is only printed when a check fails, so it may contain spaces.
struct Case {
    const char* name;
    RequestFacts request;
    int status;  // 200 allowed
};

RequestFacts get(std::string host, std::string headerToken) {
    RequestFacts r;
    r.method = "GET";
    r.host = std::move(host);
    r.headerToken = std::move(headerToken);
    return r;
}

// The flag is set apart from the value, so a token in the URL counts as present even when it is
// wrong.
RequestFacts withUrlToken(RequestFacts r, std::string value) {
    r.urlHasToken = true;
    r.urlToken = std::move(value);
    return r;
}

RequestFacts as(RequestFacts r, std::string method) {
    r.method = std::move(method);
    return r;
}

RequestFacts from(RequestFacts r, std::string origin) {
    r.hasOrigin = true;
    r.origin = std::move(origin);
    return r;
}

const std::string own = "127.0.0.1:8123";
// Changes only the last of the 64 characters, from f to 0, so a comparison that stops early or
// checks only the length would accept it.
const std::string wrongToken = std::string(token).replace(63, 1, "0");

// The rows also fix the order of the checks: PUT with a good token gives 405, but OPTIONS without
// one gives 403, so the token is judged before the method. For POST, a token in the URL leads to
// refusal even beside a correct one in the header.
TEST(AccessRules, DecideEveryRequestByHostTokenMethodAndOrigin) {
    const Case cases[] = {
        {"header token", get(own, token), 200},
        {"localhost by name", get("localhost:8123", token), 200},
        {"host names are case-free", get("LocalHost:8123", token), 200},
        {"page address with the token", withUrlToken(get(own, ""), token), 200},
        {"no token", get(own, ""), 403},
        {"wrong token", get(own, wrongToken), 403},
        {"token prefix", get(own, std::string(token).substr(0, 32)), 403},
        {"token with more after it", get(own, std::string(token) + "0"), 403},
        {"wrong token in the URL", withUrlToken(get(own, ""), wrongToken), 403},
        {"rebound name", get("attacker.example:8123", token), 403},
        {"other port", get("127.0.0.1:8124", token), 403},
        {"no port", get("127.0.0.1", token), 403},
        {"no Host", get("", token), 403},
        {"host with a suffix", get("127.0.0.1:8123.attacker.example", token), 403},
        {"ipv6 loopback is not where it listens", get("[::1]:8123", token), 403},
        {"POST with header token", as(get(own, token), "POST"), 200},
        {"POST with the token only in the URL", as(withUrlToken(get(own, ""), token), "POST"), 403},
        {"POST with the token in header and URL", as(withUrlToken(get(own, token), token), "POST"),
         403},
        {"POST from its own page", from(as(get(own, token), "POST"), "http://127.0.0.1:8123"), 200},
        {"POST from localhost page", from(as(get(own, token), "POST"), "http://localhost:8123"),
         200},
        {"POST from another site", from(as(get(own, token), "POST"), "http://attacker.example"),
         403},
        {"POST from an https look-alike",
         from(as(get(own, token), "POST"), "https://127.0.0.1:8123"), 403},
        {"POST from an opaque origin", from(as(get(own, token), "POST"), "null"), 403},
        {"GET from another site", from(get(own, token), "http://attacker.example"), 403},
        {"PUT", as(get(own, token), "PUT"), 405},
        {"OPTIONS without token", as(get(own, ""), "OPTIONS"), 403},
        {"DELETE with the token in the URL", as(withUrlToken(get(own, ""), token), "DELETE"), 403},
    };
    for (const Case& c : cases) {
        const AccessDecision decision = checkAccess(c.request, token, port);
        // The decision's own status is compared only for refusals; an allowed request counts as
        // 200.
        EXPECT_EQ(decision.allowed ? 200 : decision.status, c.status) << c.name;
        // The reason must not quote the token, whether the request is allowed or refused.
        EXPECT_EQ(decision.reason.find(token), std::string::npos) << c.name;
    }
}

// Two empty strings are equal, so a plain comparison would admit a request without a token
// wherever none is set.
TEST(AccessRules, AnEmptyTokenNeverMatches) {
    EXPECT_FALSE(sameToken("", ""));
    // Host and port are right here, which leaves the token as the ground for refusal.
    EXPECT_FALSE(checkAccess(get(own, ""), "", port).allowed);
}

}  // namespace
