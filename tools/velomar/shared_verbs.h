#pragma once
#include <optional>
#include <string>

#include "tools/velomar/fit_command.h"
#include "tools/velomar/ui_command.h"

namespace CLI {
class App;
}

// The verbs both platforms have: fit, profile (audiogram, age) and ui. Registered as each
// platform's own verbs are (linux_verbs.h, windows_verbs.h): added to the command line by the
// constructor; run() carries out the one that was given, if any. Failures are thrown as
// ToolFailure.
class SharedVerbs {
  public:
    explicit SharedVerbs(CLI::App& app);

    // The exit status of the verb given, or nothing when none of these was given.
    std::optional<int> run() const;
    // What to say when a verb of these was given without the word it needs after it.
    std::optional<std::string> missingWord() const;

  private:
    CLI::App* fitVerb = nullptr;
    CLI::App* profileVerb = nullptr;
    CLI::App* audiogramVerb = nullptr;
    CLI::App* ageVerb = nullptr;
    CLI::App* uiVerb = nullptr;

    FitOptions fit;
    std::string left, right, output;
    int years = 0;
    UiOptions ui;
};
