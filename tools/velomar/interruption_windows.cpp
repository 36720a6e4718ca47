#include <windows.h>

#include <atomic>

#include "tools/velomar/interruption.h"

namespace {

std::atomic<bool> interrupted{false};

// Ctrl-C, Ctrl-Break, a closed console window, a log-off or a shut-down: the flag is raised and the
// work ends by its normal way out. Windows ends the process itself shortly after a close event
// returns, so the close is held until the work had a moment to finish.
BOOL WINAPI onConsoleEvent(DWORD event) {
    interrupted = true;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(500);
    return TRUE;
}

}  // namespace

InterruptionWatch::InterruptionWatch() {
    interrupted = false;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptionWatch::~InterruptionWatch() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

bool InterruptionWatch::requested() const {
    return interrupted;
}

int InterruptionWatch::exitStatus() const {
    return 130;
}
