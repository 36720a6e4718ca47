/*
 * Tests whether a process exists by sending signal 0, which checks but delivers nothing.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "tools/settings/process_liveness.h"

unsigned currentProcessId() {
    return static_cast<unsigned>(::getpid());
}

bool processRuns(unsigned id) {
    // To kill, 0 means the caller's own process group, which would pass for a running process.
    if (id == 0) return false;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}
