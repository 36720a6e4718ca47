#include "platform/posix/types.h"

namespace {

// Each thread has its own last error, as on Windows.
thread_local DWORD lastError = 0;

}  // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD code) {
    lastError = code;
}
