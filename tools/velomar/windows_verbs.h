#pragma once
#include <optional>
#include <string>

namespace CLI {
class App;
}

// The verbs of velomar.exe that only Windows has: devices, attach, detach, status, install and
// uninstall. Added to the tool's command line by the constructor; run() carries out the one that
// was given, if any. Failures are thrown as ToolFailure.
class WindowsVerbs {
  public:
    explicit WindowsVerbs(CLI::App& app);

    // The exit status of the verb given, or nothing when none of these was given.
    std::optional<int> run() const;
    // What to say when a verb of these was given without the word it needs after it.
    std::optional<std::string> missingWord() const { return std::nullopt; }

  private:
    CLI::App* devices = nullptr;
    CLI::App* attach = nullptr;
    CLI::App* detach = nullptr;
    CLI::App* status = nullptr;
    CLI::App* install = nullptr;
    CLI::App* uninstall = nullptr;

    bool allStates = false;
    bool json = false;
    bool verbose = false;
    bool repair = false;
    bool utf16 = false;
    bool dryRun = false;
    bool tab = false;
    std::string endpointId;
    bool defaultEndpoint = false;
    bool everyEndpoint = false;
    bool knownEndpoints = false;
    bool noRestart = false;
};
