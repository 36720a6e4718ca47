/*
 * Declares the Linux verbs on the CLI11 command line and carries out the one that was parsed. The
 * constructor ties each option to a member, parsing the app fills those members, and run() hands
 * them to the command of the verb given. Parsing therefore has to lie between construction and
 * run(). When parsing fails for want of a word, missingWord() supplies the message instead.
 */
#include "tools/velomar/linux_verbs.h"

#include <CLI/CLI.hpp>

#include "tools/reports/linux_status.h"
#include "tools/velomar/bypass_command.h"
#include "tools/velomar/decimal_option.h"

// CLI11 keeps references to the members bound here and writes to them while parsing, so this
// object must stay alive and in place until the parse is over.
LinuxVerbs::LinuxVerbs(CLI::App& app) {
    renderVerb = app.add_subcommand("render", "Run an audio file through the built effect module");
    renderVerb
        ->add_option("--profile", render.profile,
                     "Listener profile to apply (default: the installed one)")
        ->type_name("FILE");
    // The text is turned into a plain whole number before the range check sees it: 480 passes,
    // while 0 and 1048577, one above 2^20, are refused.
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

    exportVerb = app.add_subcommand("export", "Write the configuration of another program");
    exportVerb->group("Verbs");
    // Makes "export" alone a parse error, which is the case missingWord() explains.
    exportVerb->require_subcommand(1);
    pipewireVerb = exportVerb->add_subcommand(
        "pipewire", "PipeWire: the compensation for every application, as an output device");
    pipewireVerb
        ->add_option("--profile", pipewire.profile, "Listener profile (default: the installed one)")
        ->type_name("FILE");
    pipewireVerb
        ->add_option("--output", pipewire.output,
                     "File to write (default: ~/.config/pipewire/pipewire.conf.d/velomar.conf)")
        ->type_name("FILE");
    pipewireVerb
        ->add_option("--device", pipewire.device,
                     "The output device the compensated sound goes to, by name or description as "
                     "wpctl status lists it (default: the default device)")
        ->type_name("NAME");
    pipewireVerb->add_flag("--remove", pipewire.remove,
                           "Undo the export: the configuration, the plugin and the running device");
    pipewireVerb->group("Programs");

    bypassVerb = app.add_subcommand(
        "bypass", "Let the PipeWire device pass the sound through unchanged, or compensate again");
    // Limiting the word to these two lets run() test for "on" alone and take the rest as off.
    bypassVerb
        ->add_option("STATE", bypassState,
                     "on: unchanged, as late as compensated; off: compensated again")
        ->check(CLI::IsMember({"on", "off"}))
        ->required();
    bypassVerb->group("Verbs");

    statusVerb = app.add_subcommand(
        "status", "What profile the effect reads, and what the PipeWire export plays");
    statusVerb->add_flag("--json", statusJson, "The same facts as one JSON object");
    statusVerb->group("Verbs");
}

// Tests pipewireVerb and not exportVerb, because the work belongs to the inner verb. An empty
// result tells the caller that the verb is not one of these, so it can try another group.
std::optional<int> LinuxVerbs::run() const {
    if (renderVerb->parsed()) return renderCommand(render);
    if (pipewireVerb->parsed()) return exportPipewireCommand(pipewire);
    if (statusVerb->parsed()) return linuxStatusCommand(statusJson);
    if (bypassVerb->parsed()) return bypassCommand(bypassState == "on");
    return std::nullopt;
}

// Asked after a failed parse: exportVerb already counts as parsed by then, although the program
// name after it was not given.
std::optional<std::string> LinuxVerbs::missingWord() const {
    if (exportVerb->parsed()) return "export: for which program? pipewire";
    return std::nullopt;
}
