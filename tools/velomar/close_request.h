#pragma once
#include <string>

// The setup program's request that velomar ui close, so that it can replace velomar.exe. On
// Windows a named event that the settings page's run waits on; only administrators and SYSTEM
// (the setup program, the uninstaller) may signal it. Elsewhere no one asks.
class CloseRequestWatch {
  public:
    CloseRequestWatch();
    ~CloseRequestWatch();
    CloseRequestWatch(const CloseRequestWatch&) = delete;
    CloseRequestWatch& operator=(const CloseRequestWatch&) = delete;

    // True once the setup program asked; also when it asked before this run began.
    bool requested() const;
    // Why this run cannot be asked to close, in a sentence; empty when it can.
    const std::string& unavailable() const { return problem; }

  private:
    void* event = nullptr;
    std::string problem;
};
