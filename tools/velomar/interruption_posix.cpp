/*
 * Catches the watched signals while an InterruptionWatch lives and keeps the number of the latest
 * one, which requested() tests and exitStatus() turns into a status. The state is file-wide, so a
 * second watch at the same time would overwrite the saved handlers.
 */
#include <csignal>
#include <iterator>

#include "tools/velomar/interruption.h"

namespace {

// A closed terminal (SIGHUP) ends the work as Ctrl-C (SIGINT) and a termination request do.
constexpr int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t interrupted = 0;
struct sigaction earlier[std::size(watchedSignals)]{};

void noteInterruption(int signal) {
    interrupted = signal;
}

}  // namespace

InterruptionWatch::InterruptionWatch() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i)
        sigaction(watchedSignals[i], &action, &earlier[i]);
}

InterruptionWatch::~InterruptionWatch() {
    for (std::size_t i = 0; i < std::size(watchedSignals); ++i)
        sigaction(watchedSignals[i], &earlier[i], nullptr);
}

bool InterruptionWatch::requested() const {
    return interrupted != 0;
}

// Meaningful once requested() is true: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
int InterruptionWatch::exitStatus() const {
    return 128 + interrupted;
}
