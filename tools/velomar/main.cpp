#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "tools/common/tool_failure.h"
#include "tools/velomar/shared_verbs.h"
#include "velomar_version.h"
#ifdef _WIN32
#include <vector>

#include "platform/win32.h"
#include "tools/velomar/windows_verbs.h"
#include "tools/windows/wide_string.h"
#else
#include "tools/velomar/linux_verbs.h"
#endif

namespace {

#ifdef _WIN32
using PlatformVerbs = WindowsVerbs;
constexpr char appDescription[] =
    "velomar: the Velomar hearing-compensation effect on Windows. Install it, attach it to\n"
    "playback devices, check that it works, show the fit a profile gives, write profiles.";
#else
using PlatformVerbs = LinuxVerbs;
constexpr char appDescription[] =
    "velomar: the Velomar hearing-compensation effect on Linux. Render audio through it, show\n"
    "the fit a listener profile gives, write listener profiles.";
#endif

// "render, fit, profile": the verbs (or forms) of app, in the order they were added.
std::string wordsOf(const CLI::App& app) {
    std::string words;
    for (const CLI::App* verb : app.get_subcommands([](const CLI::App*) { return true; }))
        words += (words.empty() ? "" : ", ") + verb->get_name();
    return words;
}

// The first word that is neither an option nor one of the verbs (or forms) expected where it
// stands, said in a person's words: "unknown verb 'foo'; verbs are render, fit, profile".
std::optional<std::string> unknownWord(const CLI::App& app, int argc, char** argv) {
    const CLI::App* at = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-') return std::nullopt;
        const CLI::App* next = nullptr;
        for (const CLI::App* verb : at->get_subcommands([](const CLI::App*) { return true; }))
            if (verb->check_name(word)) next = verb;
        if (next == nullptr) {
            if (at->get_subcommands([](const CLI::App*) { return true; }).empty())
                return std::nullopt;
            const bool verbs = at == &app;
            return (verbs ? "unknown verb '" : at->get_name() + ": unknown form '") + word +
                   (verbs ? "'; verbs are " : "'; forms are ") + wordsOf(*at);
        }
        at = next;
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    CLI::App app{appDescription};
    app.name("velomar");
    app.get_formatter()->label("SUBCOMMAND", "VERB");
    app.get_formatter()->label("SUBCOMMANDS", "VERBS");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("velomar ") + velomar::versionText);

    // Every verb is registered the same way: a group adds its verbs, and runs the one given.
    const PlatformVerbs platformVerbs(app);
    const SharedVerbs sharedVerbs(app);

    if (argc <= 1) {
        std::fputs(app.help().c_str(), stdout);
        return exitBadUsage;
    }
    if (const std::optional<std::string> unknown = unknownWord(app, argc, argv)) {
        std::fprintf(stderr, "velomar: %s (try velomar --help)\n", unknown->c_str());
        return exitBadUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& helpOrVersion) {
        return app.exit(helpOrVersion);
    } catch (const CLI::ParseError& error) {
        std::string message = error.what();
        // CLI11 calls verbs subcommands; say what is missing in the tool's own words.
        if (message == "A subcommand is required")
            message = sharedVerbs.missingWord().value_or(
                platformVerbs.missingWord().value_or("which verb? " + wordsOf(app)));
        std::fprintf(stderr, "velomar: %s (try velomar --help)\n", message.c_str());
        return exitBadUsage;
    }
    if (std::optional<int> status = platformVerbs.run()) return *status;
    return sharedVerbs.run().value_or(exitBadUsage);
}

int runReporting(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const ToolFailure& failure) {
        std::fprintf(stderr, "velomar: %s\n", commandLineText(failure).c_str());
        return failure.exitStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velomar: %s\n", error.what());
        return exitBadInput;
    }
}

}  // namespace

#ifdef _WIN32
// The command line as Windows holds it, in UTF-16, passed on as UTF-8: the ANSI arguments of
// main would turn a path such as C:\Users\Zoë\... into the system's code page and lose what it
// cannot hold. Messages go out in UTF-8, which the console shows as it is while it is set to
// UTF-8; its own setting comes back when the program ends.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(toUtf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    const UINT consoleCodePage = GetConsoleOutputCP();
    if (consoleCodePage != 0) SetConsoleOutputCP(CP_UTF8);
    const int status = runReporting(argc, pointers.data());
    if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
    return status;
}
#else
int main(int argc, char** argv) {
    return runReporting(argc, argv);
}
#endif
