/*
 * Swaps the SIGINT and SIGTERM handlers for one that sets a flag while a watch lives, and long
 * work polls that flag through requested(). Flag and saved handlers are shared by the whole
 * process, so watches must not overlap.
 */
#include "tools/velomar/interruption.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t interrupted = 0;
struct sigaction earlierInterrupt {};
struct sigaction earlierTerminate {};

void noteInterruption(int) {
    interrupted = 1;
}

}  // namespace

InterruptionWatch::InterruptionWatch() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &earlierInterrupt);
    sigaction(SIGTERM, &action, &earlierTerminate);
}

InterruptionWatch::~InterruptionWatch() {
    sigaction(SIGINT, &earlierInterrupt, nullptr);
    sigaction(SIGTERM, &earlierTerminate, nullptr);
}

bool InterruptionWatch::requested() const {
    return interrupted != 0;
}
