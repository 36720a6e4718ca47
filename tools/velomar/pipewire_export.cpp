#include "tools/velomar/pipewire_export.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tools/common/tool_failure.h"
#include "tools/files/file_writer.h"
#include "tools/pipewire/client_process.h"
#include "tools/pipewire/client_unit.h"
#include "tools/pipewire/export_configuration.h"
#include "tools/pipewire/follow_profile.h"
#include "tools/pipewire/pipewire_graph.h"
#include "tools/pipewire/plugin_copies.h"

namespace {

namespace fs = std::filesystem;

// What the export of earlier versions installed in ~/.lv2/velomar.lv2.
constexpr const char* daemonBundleFiles[] = {"manifest.ttl", "velomar.ttl", "velomar.so"};

fs::path installedBundle() {
    return fs::path(pluginFolder()) / "velomar.lv2";
}

// Where earlier versions put the plugin for the daemon to load.
std::string daemonBundle() {
    return homeFolder() + "/.lv2/velomar.lv2";
}

// The bundle this tool comes with: installed with it (PREFIX/bin/velomar and
// PREFIX/lib/lv2/velomar.lv2), beside it, or else the one of the build it was made in.
fs::path toolBundle() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        for (const fs::path& candidate :
             {self.parent_path().parent_path() / "lib" / "lv2" / "velomar.lv2",
              self.parent_path() / "velomar.lv2"})
            if (fs::exists(candidate / "manifest.ttl", error)) return candidate;
    }
    return VELOMAR_BUILT_LV2_BUNDLE;
}

// The folder below which the folders that hold base's files are removed when left empty: home
// when base lies inside it (an XDG folder the export may have made), else base itself (one the
// user set elsewhere).
fs::path removalTop(const fs::path& base) {
    std::error_code error;
    const fs::path home = fs::weakly_canonical(homeFolder(), error);
    const fs::path at = fs::weakly_canonical(base, error);
    const auto [end, _] = std::mismatch(home.begin(), home.end(), at.begin(), at.end());
    return end == home.end() ? home : at;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each file of the bundle replaced whole, so that a client that runs meanwhile keeps the one it
// has; a file the tool's bundle no longer has goes. Whether anything changed.
bool installBundle(const fs::path& from) {
    const fs::path to = installedBundle();
    FileWrite how;
    how.createFolders = true;
    bool changed = false;
    std::error_code error;
    if (!fs::exists(from / "manifest.ttl", error))
        throw badInput((from / "manifest.ttl").string() +
                       ": cannot read the plugin (build it first)");
    for (const auto& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        if (!in) throw badInput(entry.path().string() + ": cannot read the plugin");
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (fs::exists(to / name, error) && fileText(to / name) == text) continue;
        writeFileWhole((to / name).string(), text, how);
        changed = true;
    }
    for (const auto& entry : fs::directory_iterator(to, error))
        if (!fs::exists(from / entry.path().filename(), error)) {
            fs::remove_all(entry.path(), error);
            changed = true;
        }
    return changed;
}

// The sink device names, by its node.name or its description; where PipeWire does not answer,
// the name is taken as a node name as given.
std::string sinkNamed(const std::string& device) {
    const std::optional<PipewireGraph> graph = PipewireGraph::read();
    if (!graph) {
        std::fprintf(stderr,
                     "velomar: warning: PipeWire does not answer; \"%s\" is taken as a sink's "
                     "node name as it is\n",
                     device.c_str());
        return device;
    }
    std::string names;
    for (const PipewireGraph::Sink& sink : graph->sinks()) {
        if (sink.name == device || sink.description == device) return sink.name;
        names += (names.empty() ? "" : ", ") + ("\"" + sink.description + "\" (" + sink.name + ")");
    }
    throw badInput("--device: no output device \"" + device + "\"; the devices are " +
                   (names.empty() ? "none" : names));
}

// What an earlier export at path holds, if it is one.
std::optional<ExportedSettings> earlierExport(const std::string& path) {
    // Only a file is read: opening a pipe or a device could wait for ever.
    std::error_code error;
    if (!fs::is_regular_file(path, error) || !isExportConfiguration(path)) return std::nullopt;
    return exportedSettings(fileText(path));
}

// The channels of the sink the sound goes to (device, or the default sink where the session
// manager names one and it is not Velomar's own); otherwise those of the export replaced when it
// goes to the same device, or two.
ChannelLayout layoutFor(const std::string& device, const std::optional<ExportedSettings>& earlier) {
    const std::optional<PipewireGraph> graph = PipewireGraph::read();
    const std::string sink = !device.empty() ? device : graph ? graph->defaultSink() : "";
    if (graph && !sink.empty() && sink != velomarNodeName) {
        const std::vector<std::string> positions = graph->sinkPositions(sink);
        if (!positions.empty()) return channelLayoutFor(positions);
    }
    return earlier && earlier->device == device ? earlier->layout : ChannelLayout{};
}

// Removes folder and the folders above it that are left empty, up to (not including) top.
void removeEmptyUpTo(fs::path folder, const fs::path& top) {
    std::error_code error;
    const fs::path base = fs::weakly_canonical(top, error);
    for (folder = fs::weakly_canonical(folder, error); !error && folder != base;
         folder = folder.parent_path()) {
        const auto [end, _] = std::mismatch(base.begin(), base.end(), folder.begin(), folder.end());
        if (end != base.end()) return;             // not inside top
        if (!fs::exists(folder, error)) continue;  // gone already: its parent may be empty
        if (!fs::is_directory(folder, error) || !fs::is_empty(folder, error) ||
            !fs::remove(folder, error))
            return;
    }
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

void warn(const std::string& line) {
    std::fprintf(stderr, "velomar: warning: %s\n", line.c_str());
}

// The Velomar node of a client other than process earlier (one that was ended), once it shows
// (a few seconds at most).
std::optional<PipewireGraph::Node> clientNode(int earlier = 0) {
    for (int step = 0; step < 50; ++step) {
        if (const std::optional<PipewireGraph> graph = PipewireGraph::read())
            for (const PipewireGraph::Node& node : graph->velomarNodes())
                if (node.daemonModule == 0 && (earlier == 0 || node.clientProcess != earlier))
                    return node;
        timespec pause{0, 100000000L};
        nanosleep(&pause, nullptr);
    }
    return std::nullopt;
}

// What runs of Velomar now: an earlier export's device in the daemon, the client's device, and
// the processes of clients started from the configuration (with or without a device: one whose
// plugin failed to load has none, and no connection to PipeWire either).
struct Running {
    std::optional<PipewireGraph::Node> inDaemon;
    std::optional<PipewireGraph::Node> client;
    std::vector<int> clientProcesses;
};

Running runningNow(const std::string& configuration) {
    Running running;
    if (const std::optional<PipewireGraph> graph = PipewireGraph::read()) {
        for (const PipewireGraph::Node& node : graph->velomarNodes())
            (node.daemonModule != 0 ? running.inDaemon : running.client) = node;
    }
    running.clientProcesses = velomarClients(configuration);
    return running;
}

// An earlier export, loaded into the daemon: its device removed at once (no restart) and its
// configuration and plugin, which it installed together, removed. Says what it did.
void removeDaemonExport(const Running& running) {
    if (running.inDaemon) {
        std::string why;
        if (PipewireGraph::destroy(running.inDaemon->daemonModule, why))
            say("removed the Velomar device loaded into the PipeWire daemon by an earlier export");
        else
            warn(why + "; the earlier export's device stays in the daemon until it restarts");
    }
    const std::string legacy = daemonConfigurationFile();
    std::error_code error;
    if (!isExportConfiguration(legacy)) return;
    fs::remove(legacy, error);
    const fs::path bundle = daemonBundle();
    for (const char* file : daemonBundleFiles) fs::remove(bundle / file, error);
    removeEmptyUpTo(bundle, homeFolder());
    removeEmptyUpTo(fs::path(legacy).parent_path(), removalTop(configurationFolder()));
    say("removed the earlier export " + legacy + " (the daemon loaded it) and its plugin " +
        bundle.string() + ": Velomar runs as a PipeWire client of its own now");
}

// The copies other hosts may find; the bundle installed with the tool, which the export copies,
// is named as such.
void tellOtherCopies() {
    std::error_code error;
    const fs::path source = fs::weakly_canonical(toolBundle(), error);
    for (const PluginCopy& copy : otherPluginCopies(pluginFolder())) {
        if (fs::weakly_canonical(copy.bundle, error) == source)
            say("the plugin is also at " + copyText(copy) +
                ", installed with this tool: the bundle the export copies");
        else
            warn("another copy of the plugin is at " + copyText(copy) +
                 "; Velomar's client uses its own, other LV2 hosts may load either");
    }
}

// The client (re)started with its new configuration: by systemd where it runs for the user,
// else the process running by hand. Says what became of it.
void startClientAnew(const std::string& configuration, bool restart, const ProfileReading& profile,
                     const Running& running) {
    const std::string pipewire = pipewireProgram();
    std::string why;
    if (UserSystemd::reload(why)) {
        if (restart ? UserSystemd::enableAndRestart(why) : UserSystemd::enableAndStart(why)) {
            const std::optional<PipewireGraph::Node> node =
                clientNode(restart && running.client ? running.client->clientProcess : 0);
            if (!restart && node) {
                say(followProfile(profile, false).sentence);
            } else if (node) {
                say(std::string(restart && running.client ? "restarted" : "started") +
                    " Velomar's PipeWire client (systemctl --user, " + clientUnitName +
                    ", started with PipeWire from now on): its device \"" + velomarDeviceName +
                    "\" is node " + std::to_string(node->id));
            } else {
                warn(std::string(clientUnitName) +
                     " runs but shows no Velomar device yet: systemctl --user status " +
                     clientUnitName + " and journalctl --user -u " + clientUnitName + " tell why");
            }
        } else {
            warn(std::string("systemctl --user could not start ") + clientUnitName + ": " + why);
        }
        return;
    }
    const std::string handStart = clientCommandLine(pipewire, configuration, pluginFolder());
    if (running.client && !restart) {
        say(followProfile(profile, false).sentence);
        return;
    }
    if (!running.clientProcesses.empty()) {
        std::string ended;
        for (const int pid : running.clientProcesses) {
            std::string stopped;
            if (!stopClient(pid, stopped)) {
                warn(stopped + "; restart Velomar's client yourself: " + handStart);
                return;
            }
            ended += (ended.empty() ? "" : ", ") + std::to_string(pid);
        }
        const int pid = startClient(pipewire, configuration, pluginFolder(), clientLogFile(), why);
        const std::optional<PipewireGraph::Node> node =
            pid ? clientNode(running.clientProcesses.front()) : std::nullopt;
        if (node)
            say("restarted Velomar's PipeWire client (process " + ended + " ended, now process " +
                std::to_string(pid) + ", not the PipeWire daemon): its device is node " +
                std::to_string(node->id));
        else
            warn("Velomar's client did not come back" + (why.empty() ? "" : ": " + why) +
                 "; start it by hand: " + handStart);
        return;
    }
    if (running.client) {
        warn("Velomar's device runs in process " + std::to_string(running.client->clientProcess) +
             ", not started from " + configuration + ": restart it yourself: " + handStart);
        return;
    }
    say("systemd does not run for this user (systemctl --user: " + why +
        "): start Velomar's PipeWire client by hand (in the session's autostart, for example):\n"
        "  " +
        handStart +
        " &\n"
        "  where systemd runs for the user, systemctl --user enable --now " +
        clientUnitName + " does it instead");
}

int removeExport(const PipewireExportOptions& options) {
    const fs::path configuration =
        options.output.empty() ? exportedConfigurationFile() : options.output;
    const fs::path unit = clientUnitFile();
    std::error_code error;
    const bool present = fs::exists(configuration, error);
    if (present && !isExportConfiguration(configuration.string()))
        throw badInput(configuration.string() +
                       ": not a configuration velomar export pipewire wrote; left as it is");
    const bool unitPresent = fs::exists(unit, error);
    if (unitPresent && !isClientUnit(unit.string()))
        throw badInput(unit.string() + ": not a unit velomar export pipewire wrote; left as it is");
    // The device goes first, while the plugin it runs is still there.
    std::string why;
    const bool systemd = UserSystemd::reload(why);
    bool unitStopped = false;
    if (systemd && unitPresent && !(unitStopped = UserSystemd::disableAndStop(why)))
        warn(std::string("systemctl --user could not stop ") + clientUnitName + ": " + why);
    const Running running = runningNow(configuration.string());
    bool stopped = false;
    for (const int pid : running.clientProcesses)
        if (!stopClient(pid, why))
            warn(why);
        else
            stopped = true;
    if (running.client && running.clientProcesses.empty() && !systemd)
        warn("a Velomar device runs in process " + std::to_string(running.client->clientProcess) +
             ", not started from " + configuration.string() + "; end it yourself");
    removeDaemonExport(running);
    if (present) fs::remove(configuration);
    if (unitPresent) {
        fs::remove(unit);
        if (systemd) UserSystemd::reload(why);
    }
    if (const std::string log = clientLogFile(); !log.empty()) fs::remove(log, error);
    // Velomar's own plugin folder holds nothing but the bundle the export put there.
    const fs::path bundle = installedBundle();
    fs::remove_all(bundle, error);
    removeEmptyUpTo(bundle, removalTop(fs::path(pluginFolder()).parent_path().parent_path()));
    const fs::path config = removalTop(configurationFolder());
    removeEmptyUpTo(configuration.parent_path(), config);
    // systemctl disable leaves the folder of the links it removed.
    removeEmptyUpTo(unit.parent_path() / "pipewire.service.wants", config);
    removeEmptyUpTo(unit.parent_path(), config);
    say("removed " + (present ? configuration.string() : "no configuration (there was none)") +
        (unitPresent ? ", " + unit.string() : "") + " and " + bundle.string() +
        (stopped || unitStopped
             ? "; Velomar's client has ended, its device is gone and sound goes to the other "
               "devices again"
             : ""));
    tellOtherCopies();
    return 0;
}

}  // namespace

int exportPipewireCommand(const PipewireExportOptions& options) {
    if (options.remove) return removeExport(options);
    const ProfileReading profile =
        options.profile.empty() ? readInstalledProfile() : readProfileFile(options.profile);
    for (const std::string& warning : profile.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", profile.source.c_str(), warning.c_str());
    if (!profile.profile)
        std::fprintf(stderr,
                     "no profile: the device applies the no-loss set-up, as the effect does; that "
                     "is processing (its gains, compression and a 512-frame delay), not a "
                     "pass-through\n");
    const std::string device = options.device.empty() ? "" : sinkNamed(options.device);
    const std::string output =
        options.output.empty() ? exportedConfigurationFile() : options.output;
    const std::string unit = clientUnitFile();
    std::error_code error;
    if (options.output.empty() && fs::exists(unit, error) && !isClientUnit(unit))
        throw badInput(unit + ": not a unit velomar export pipewire wrote; left as it is");

    // Refused before anything is written when a path cannot go into the unit.
    const std::string unitText =
        options.output.empty() ? clientUnitText(pipewireProgram(), output, pluginFolder()) : "";
    const std::optional<ExportedSettings> earlier = earlierExport(output);
    const ChannelLayout layout = layoutFor(device, earlier);
    // Bypass is changed by velomar bypass alone: a new export keeps the one it replaces.
    const bool bypassed = earlier && earlier->bypassed;
    const bool bundleChanged = installBundle(toolBundle());
    const bool hadConfiguration = earlier.has_value();
    FileWrite how;
    how.createFolders = true;
    how.isOurs = isExportConfiguration;
    const FileWritten written =
        writeFileWhole(output, exportConfiguration(profile, device, layout, bypassed), how);
    if (!written.backup.empty())
        std::fprintf(stderr, "velomar: %s\n", written.backupNote().c_str());
    say("wrote " + output + ": " + profile.formText() + (device.empty() ? "" : ", to " + device) +
        ", plugin in " + installedBundle().string());
    if (layout != ChannelLayout{})
        say("channels " + layoutText(layout) +
            " as the device has them: FL and FR compensated, the others passed unprocessed and "
            "as late");
    if (bypassed) say("bypassed as before: the sound passes unchanged until velomar bypass off");
    if (!options.output.empty()) {
        say("Velomar's client reads it from " + exportedConfigurationFile() +
            " only: copy it there to use it");
        return 0;
    }
    FileWrite unitHow;
    unitHow.createFolders = true;
    unitHow.isOurs = isClientUnit;
    writeFileWhole(unit, unitText, unitHow);
    say("wrote " + unit);

    Running running = runningNow(output);
    removeDaemonExport(running);
    running.inDaemon.reset();
    // Only the device it goes to, its channels and the plugin itself need the client started
    // anew; new values reach the running device as they are.
    const bool restart = !running.client || bundleChanged || !hadConfiguration ||
                         earlier->device != device || earlier->layout != layout;
    startClientAnew(output, restart, profile, running);
    tellOtherCopies();
    return 0;
}
