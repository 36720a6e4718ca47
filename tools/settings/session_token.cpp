/*
 * Spells 32 random bytes as 64 lowercase hexadecimal digits, the high half of each byte first:
 * 0xA7 becomes "a7".
 */
#include "tools/settings/session_token.h"

#include <array>

std::string newSessionToken() {
    std::array<unsigned char, 32> bytes{};
    fillFromSystemRandom(bytes.data(), bytes.size());
    constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 0xf];
    }
    return token;
}
