/*
 * Draws 32 bytes from the kernel's random generator and returns them as 64 lowercase hexadecimal
 * digits, or throws when the draw fails.
 */
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tools/velomar/tool_failure.h"
#include "tools/velomar/ui/session_token.h"

std::string newSessionToken() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw badInput(std::string("cannot draw a random token: ") + std::strerror(errno));
        // getrandom may return fewer bytes than asked, so each pass requests only the rest.
        filled += static_cast<std::size_t>(n);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += digits[byte >> 4];
        token += digits[byte & 0xf];
    }
    return token;
}
