/*
 * Declares the fit, profile and ui verbs to CLI11 and carries out the one that was parsed. The
 * constructor binds options to this object's members by reference, and parsing writes into them,
 * so the object must stay alive and in place until run() has finished. run() and missingWord()
 * only have an answer after the app has parsed the command line.
 */
#include "tools/velomar/shared_verbs.h"

#include <CLI/CLI.hpp>

#include "tools/velomar/decimal_option.h"
#include "tools/velomar/profile_command.h"

SharedVerbs::SharedVerbs(CLI::App& app) {
    fitVerb = app.add_subcommand("fit", "Show the band gains and ratios a profile gives");
    fitVerb->add_option("--profile", fit.profile, "Listener profile (default: the installed one)")
        ->type_name("FILE");
    fitVerb->add_option("--plot", fit.plot, "Draw the fit into an SVG or PNG file")
        ->type_name("FILE.svg|FILE.png");
    fitVerb->add_flag("--json", fit.json, "Print the whole report as one JSON object");
    fitVerb->group("Verbs");

    profileVerb = app.add_subcommand("profile", "Write a listener profile");
    profileVerb->group("Verbs");
    // Exactly one form must follow; missingWord() holds the wording for when it is absent.
    profileVerb->require_subcommand(1);
    audiogramVerb =
        profileVerb->add_subcommand("audiogram", "An audiogram: levels in dB HL per ear");
    audiogramVerb->add_option("--left", left, "L250,L500,L1000,L2000,L4000 (channel 0)")
        ->type_name("LEVELS")
        ->required();
    audiogramVerb->add_option("--right", right, "R250,R500,R1000,R2000,R4000 (channel 1)")
        ->type_name("LEVELS")
        ->required();
    audiogramVerb->add_option("--output", output, "File to write (default: the installed profile)")
        ->type_name("FILE");
    ageVerb = profileVerb->add_subcommand("age", "An age: hearing levels estimated from the years");
    ageVerb->add_option("YEARS", years, "The listener's age in years")
        ->type_name("")
        ->transform(decimalWholeNumber())
        ->required();
    // Shares the output member with the audiogram form, which cannot clash because only one form
    // can be given.
    ageVerb->add_option("--output", output, "File to write (default: the installed profile)")
        ->type_name("FILE");
    audiogramVerb->group("Forms");
    ageVerb->group("Forms");

    uiVerb = app.add_subcommand(
        "ui", "Serve the settings page on this computer and open it in the browser");
    // The text is transformed before the range check. Port 0 is refused, so a free port is had by
    // leaving the option out.
    uiVerb->add_option("--port", ui.port, "Port on 127.0.0.1 (default: a free one)")
        ->type_name("N")
        ->transform(decimalWholeNumber())
        ->check(CLI::Range(1, 65535));
    uiVerb->add_flag("--no-browser", ui.noBrowser, "Only print the page's address");
    uiVerb->group("Verbs");
}

std::optional<int> SharedVerbs::run() const {
    if (uiVerb->parsed()) return uiCommand(ui);
    if (fitVerb->parsed()) return fitCommand(fit);
    // The forms are tested and not profileVerb, which counts as parsed along with either of them.
    if (audiogramVerb->parsed()) return writeAudiogramProfile(left, right, output);
    if (ageVerb->parsed()) return writeAgeProfile(years, output);
    return std::nullopt;
}

std::optional<std::string> SharedVerbs::missingWord() const {
    // Does not look at the forms, so it answers even when one was given; ask only when the word is
    // known to be missing.
    if (profileVerb->parsed()) return "profile: which form? audiogram or age";
    return std::nullopt;
}
