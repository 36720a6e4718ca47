/*
 * Draws 32 bytes from Windows' random generator in one call and returns them as 64 lowercase
 * hexadecimal digits, or throws when that call fails.
 */
#include <windows.h>
#include <bcrypt.h>

#include <array>

#include "tools/velomar/tool_failure.h"
#include "tools/velomar/ui/session_token.h"
#include "tools/velomar/windows/wide_string.h"

std::string newSessionToken() {
    std::array<unsigned char, 32> bytes{};
    // The system's preferred generator, the one the cryptographic providers draw from.
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Failure codes of an NTSTATUS have the top bit set, so they are negative.
    if (status < 0)
        throw badInput("cannot draw a random token: " +
                       systemMessage(static_cast<unsigned long>(status)));
    constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // The high half comes first: 0x3f gives "3f".
        token += digits[byte >> 4];
        token += digits[byte & 0xf];
    }
    return token;
}
