#include <windows.h>
// bcrypt.h uses the types windows.h declares.
#include <bcrypt.h>

#include "tools/common/tool_failure.h"
#include "tools/settings/session_token.h"
#include "tools/windows/wide_string.h"

void fillFromSystemRandom(unsigned char* bytes, std::size_t count) {
    // The system's preferred generator, the one the cryptographic providers draw from.
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0)
        throw badInput("cannot draw a random token: " +
                       systemMessage(static_cast<unsigned long>(status)));
}
