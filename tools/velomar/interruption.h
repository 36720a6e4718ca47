#pragma once

// While it lives, Ctrl-C, termination requests and a closed terminal only raise a flag that long work polls, so
// that the work ends by its normal way out and removes what it made on the way.
class InterruptionWatch {
  public:
    InterruptionWatch();
    ~InterruptionWatch();  // the earlier handlers again
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;

    // True once SIGINT, SIGTERM or SIGHUP arrived.
    bool requested() const;
    // The shell's status for a program ended by the signal that arrived (130 for SIGINT).
    int exitStatus() const;
};
