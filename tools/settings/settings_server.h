#pragma once
#include <memory>
#include <string>

// The settings page and its requests, served on 127.0.0.1 only, to requests that carry the run's
// token (see access_rules.h). Not copyable; one per run of velomar ui.
class SettingsServer {
  public:
    explicit SettingsServer(std::string token);
    ~SettingsServer();
    SettingsServer(const SettingsServer&) = delete;
    SettingsServer& operator=(const SettingsServer&) = delete;

    // Binds 127.0.0.1:port (0: a free port chosen by the system) and returns the port. Throws
    // ToolFailure when the port cannot be had.
    int bind(int port);
    // Serves until stop() is called from another thread.
    void serve();
    // Waits until serve() answers requests (true) or has given up (false).
    bool waitUntilServing() const;
    // Ends serving; a profile being tried is ended, the saved one back. The pages waiting on
    // /api/closing are told that velomar ui was closed.
    void stop();
    // Tells the pages waiting on /api/closing that the settings page was closed for an update
    // (within a second or two: a page between two of its requests asks again at once), then
    // ends serving as stop() does.
    void closeForUpdate();

    // What the start did with a trial an earlier run left, and what stop() did with the one that
    // ran, in a sentence each ("" when nothing).
    std::string startNote() const;
    std::string closingNote() const;

    // A new address to open the page at once: 127.0.0.1's with a code that is useless after its
    // first use, which exchanges it for a session cookie and leaves the address bar and history
    // with no secret. The token itself is never on a command line or in an address.
    std::string newEntryAddress();

  private:
    struct State;
    std::unique_ptr<State> state;
};
