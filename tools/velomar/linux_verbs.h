#pragma once
#include <optional>
#include <string>

#include "tools/velomar/pipewire_export.h"
#include "tools/velomar/render_command.h"

namespace CLI {
class App;
}

// The verbs of velomar that only Linux has: render, export (pipewire), bypass and status.
// Registered as every verb is: added to the command line by the constructor; run() carries out the
// one that was given, if any. Failures are thrown as ToolFailure.
class LinuxVerbs {
  public:
    explicit LinuxVerbs(CLI::App& app);

    // The exit status of the verb given, or nothing when none of these was given.
    std::optional<int> run() const;
    // What to say when a verb of these was given without the word it needs after it.
    std::optional<std::string> missingWord() const;

  private:
    CLI::App* renderVerb = nullptr;
    CLI::App* exportVerb = nullptr;
    CLI::App* pipewireVerb = nullptr;
    CLI::App* statusVerb = nullptr;
    CLI::App* bypassVerb = nullptr;

    RenderOptions render;
    PipewireExportOptions pipewire;
    bool statusJson = false;
    std::string bypassState;
};
