/*
 * Opens the process and waits on its handle for no time at all; a timeout means it still runs.
 */
#include <windows.h>

#include "tools/settings/process_liveness.h"

unsigned currentProcessId() {
    return ::GetCurrentProcessId();
}

bool processRuns(unsigned id) {
    if (id == 0) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    // Access denied shows that the process exists, though this account may not open it.
    if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    // An ended process can still be opened while another handle to it is held, so opening it
    // proves nothing yet.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}
