/*
 * Calls getrandom until the buffer is full, since one call may return fewer bytes than asked for.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "tools/common/tool_failure.h"
#include "tools/settings/session_token.h"

void fillFromSystemRandom(unsigned char* bytes, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(bytes + filled, count - filled, 0);
        // A signal can interrupt the call before it draws a byte; nothing is lost, so it is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw badInput(std::string("cannot draw a random token: ") + std::strerror(errno));
        filled += static_cast<std::size_t>(n);
    }
}
