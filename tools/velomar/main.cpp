#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "tools/velomar/decimal_option.h"
#include "tools/velomar/fit_command.h"
#include "tools/velomar/profile_command.h"
#include "tools/velomar/tool_failure.h"
#include "tools/velomar/ui/ui_command.h"
#include "velomar_version.h"
#ifdef _WIN32
#include "tools/velomar/windows/windows_verbs.h"
#else
#include "tools/velomar/pipewire_export.h"
#include "tools/velomar/profile_status.h"
#include "tools/velomar/render_command.h"
#endif

namespace {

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
#ifdef _WIN32
    CLI::App app{
        "velomar: the Velomar hearing-compensation effect on Windows. Install it, attach it to\n"
        "playback devices, check that it works, show the fit a profile gives, write profiles."};
#else
    CLI::App app{
        "velomar: the Velomar hearing-compensation effect on Linux. Render audio through it, show\n"
        "the fit a listener profile gives, write listener profiles."};
#endif
    app.name("velomar");
    app.get_formatter()->label("SUBCOMMAND", "VERB");
    app.get_formatter()->label("SUBCOMMANDS", "VERBS");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("velomar ") + velomar::versionText);

#ifdef _WIN32
    WindowsVerbs windowsVerbs(app);
#else
    RenderOptions render;
    CLI::App* renderVerb =
        app.add_subcommand("render", "Run an audio file through the built effect module");
    renderVerb
        ->add_option("--profile", render.profile,
                     "Listener profile to apply (default: the installed one)")
        ->type_name("FILE");
    renderVerb
        ->add_option("--period", render.periodFrames, "Frames per engine period (default: 10 ms)")
        ->type_name("FRAMES")
        ->transform(decimalWholeNumber())
        ->check(CLI::Range(1u, 1u << 20));
    renderVerb->add_flag("--engine-timing", render.engineTiming,
                         "Write the stream as the engine delivers it: late by the effect's "
                         "framing, its tail not flushed (default: aligned with the input)");
    renderVerb->add_option("INPUT", render.input, "Audio file libsndfile reads (WAV, FLAC, ...)")
        ->type_name("FILE")
        ->required();
    renderVerb
        ->add_option("OUTPUT", render.output,
                     "File to write (.wav, .w64, .flac, .aiff, .ogg) or - for standard output")
        ->type_name("FILE")
        ->required();

    renderVerb->group("Verbs");
#endif

    FitOptions fit;
    CLI::App* fitVerb = app.add_subcommand("fit", "Show the band gains and ratios a profile gives");
    fitVerb->add_option("--profile", fit.profile, "Listener profile (default: the installed one)")
        ->type_name("FILE");
    fitVerb->add_option("--plot", fit.plot, "Draw the fit into an SVG or PNG file")
        ->type_name("FILE.svg|FILE.png");
    fitVerb->add_flag("--json", fit.json, "Print the whole report as one JSON object");

    fitVerb->group("Verbs");

    CLI::App* profileVerb = app.add_subcommand("profile", "Write a listener profile");
    profileVerb->group("Verbs");
    profileVerb->require_subcommand(1);
    std::string left, right, output;
    CLI::App* audiogramVerb =
        profileVerb->add_subcommand("audiogram", "An audiogram: levels in dB HL per ear");
    audiogramVerb->add_option("--left", left, "L250,L500,L1000,L2000,L4000 (channel 0)")
        ->type_name("LEVELS")
        ->required();
    audiogramVerb->add_option("--right", right, "R250,R500,R1000,R2000,R4000 (channel 1)")
        ->type_name("LEVELS")
        ->required();
    audiogramVerb->add_option("--output", output, "File to write (default: the installed profile)")
        ->type_name("FILE");
    int years = 0;
    CLI::App* ageVerb =
        profileVerb->add_subcommand("age", "An age: hearing levels estimated from the years");
    ageVerb->add_option("YEARS", years, "The listener's age in years")
        ->type_name("")
        ->transform(decimalWholeNumber())
        ->required();
    ageVerb->add_option("--output", output, "File to write (default: the installed profile)")
        ->type_name("FILE");
    audiogramVerb->group("Forms");
    ageVerb->group("Forms");

    UiOptions ui;
    CLI::App* uiVerb = app.add_subcommand(
        "ui", "Serve the settings page on this computer and open it in the browser");
    uiVerb->add_option("--port", ui.port, "Port on 127.0.0.1 (default: a free one)")
        ->type_name("N")
        ->transform(decimalWholeNumber())
        ->check(CLI::Range(1, 65535));
    uiVerb->add_flag("--no-browser", ui.noBrowser, "Only print the page's address");
    uiVerb->group("Verbs");

#ifndef _WIN32
    CLI::App* exportVerb =
        app.add_subcommand("export", "Write the configuration of another program");
    exportVerb->group("Verbs");
    exportVerb->require_subcommand(1);
    PipewireExportOptions pipewire;
    CLI::App* pipewireVerb = exportVerb->add_subcommand(
        "pipewire", "PipeWire: the compensation for every application, as an output device");
    pipewireVerb
        ->add_option("--profile", pipewire.profile, "Listener profile (default: the installed one)")
        ->type_name("FILE");
    pipewireVerb
        ->add_option("--output", pipewire.output,
                     "File to write (default: ~/.config/pipewire/pipewire.conf.d/velomar.conf)")
        ->type_name("FILE");
    pipewireVerb->group("Programs");

    bool statusJson = false;
    CLI::App* statusVerb =
        app.add_subcommand("status", "What profile the effect reads, and what it makes of it");
    statusVerb->add_flag("--json", statusJson, "The same facts as one JSON object");
    statusVerb->group("Verbs");
#endif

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
#ifdef _WIN32
            message = profileVerb->parsed() ? "profile: which form? audiogram or age"
                                            : "which verb? " + wordsOf(app);
#else
            message = profileVerb->parsed()  ? "profile: which form? audiogram or age"
                      : exportVerb->parsed() ? "export: for which program? pipewire"
                                             : "which verb? " + wordsOf(app);
#endif
        std::fprintf(stderr, "velomar: %s (try velomar --help)\n", message.c_str());
        return exitBadUsage;
    }

#ifdef _WIN32
    if (std::optional<int> status = windowsVerbs.run()) return *status;
#else
    if (renderVerb->parsed()) return renderCommand(render);
#endif
    if (uiVerb->parsed()) return uiCommand(ui);
#ifndef _WIN32
    if (pipewireVerb->parsed()) return exportPipewireCommand(pipewire);
    if (statusVerb->parsed()) return profileStatusCommand(statusJson);
#endif
    if (fitVerb->parsed()) return fitCommand(fit);
    if (audiogramVerb->parsed()) return writeAudiogramProfile(left, right, output);
    return writeAgeProfile(years, output);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const ToolFailure& failure) {
        std::fprintf(stderr, "velomar: %s\n", failure.what());
        return failure.exitStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velomar: %s\n", error.what());
        return exitBadInput;
    }
}
