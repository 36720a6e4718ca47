#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/tool/tool_runner.h"
#include "tools/common/json_text.h"

namespace {

class ExportPipewireTest : public ToolTest {
  protected:
    std::vector<std::pair<std::string, std::string>> environment() const {
        std::vector<std::pair<std::string, std::string>> settings = {
            {"VELOMAR_DRIVE_C", drive},
            {"HOME", (folder / "home").string()},
            {"XDG_CONFIG_HOME", (folder / "config").string()}};
        for (const auto& [name, value] : extraEnvironment) {
            const auto same =
                std::find_if(settings.begin(), settings.end(),
                             [&](const auto& setting) { return setting.first == name; });
            if (same != settings.end())
                same->second = value;
            else
                settings.emplace_back(name, value);
        }
        return settings;
    }
    ToolRun exportWith(std::vector<std::string> args) const {
        args.insert(args.begin(), {"export", "pipewire"});
        return runTool(args, environment());
    }
    ToolRun status(bool json = false) const {
        return runTool(json ? std::vector<std::string>{"status", "--json"}
                            : std::vector<std::string>{"status"},
                       environment());
    }
    std::filesystem::path configuration() const {
        return folder / "config" / "pipewire" / "velomar.conf";
    }
    std::filesystem::path daemonConfiguration() const {
        return folder / "config" / "pipewire" / "pipewire.conf.d" / "velomar.conf";
    }
    std::filesystem::path unit() const {
        return folder / "config" / "systemd" / "user" / "velomar-pipewire.service";
    }
    std::filesystem::path pluginFolder() const {
        return folder / "home" / ".local" / "share" / "velomar" / "lv2";
    }
    // A bundle of the plugin's URI as hosts find one, with the ttl lines given.
    void writeBundleCopy(const std::filesystem::path& bundle, const std::string& ttl) const {
        std::filesystem::create_directories(bundle);
        writeText(bundle / "manifest.ttl",
                  "<urn:velomar:lv2:hearing-compensation> a <http://lv2plug.in/ns/lv2core#Plugin> "
                  ";\n  <http://www.w3.org/2000/01/rdf-schema#seeAlso> <velomar.ttl> .\n");
        writeText(bundle / "velomar.ttl", ttl);
    }
    // Every file and folder below the test's folder.
    std::vector<std::string> listing() const {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::vector<std::pair<std::string, std::string>> extraEnvironment;
    // The plugin's controls as the configuration sets them.
    std::string controls() const {
        const std::string text = readText(configuration());
        const std::size_t start = text.find("control = { ");
        if (start == std::string::npos) return "";
        return text.substr(start + 12, text.find(" }", start) - start - 12);
    }
};

TEST_F(ExportPipewireTest, GivesThePluginTheProfilesValuesAndInstallsIt) {
    struct Case {
        const char* profile;
        const char* controls;
    } const cases[] = {
        {"AUDIOGRAM\n20 25 35 50 60 0 15 25 30 45 55 0\n20 25 35 50 60 0 15 25 30 45 55 0\n",
         "form = 1 age = 18 left_250 = 20 left_500 = 25 left_1000 = 35 left_2000 = 50 "
         "left_4000 = 60 right_250 = 15 right_500 = 25 right_1000 = 30 right_2000 = 45 "
         "right_4000 = 55"},
        {"AUDIOGRAM\r\n12.3 -10 0 0.1 119.99 70 1 2 3 4 5 80\r\n0 0 0 0 0 0 0 0 0 0 0 0\r\n",
         "form = 1 age = 18 left_250 = 12.3 left_500 = -10 left_1000 = 0 left_2000 = 0.1 "
         "left_4000 = 119.99 right_250 = 1 right_500 = 2 right_1000 = 3 right_2000 = 4 "
         "right_4000 = 5"},
        // Every control is written, so that the running device moves from any form to this one.
        {"AGE\n65\n0\n",
         "form = 0 age = 65 left_250 = 0 left_500 = 0 left_1000 = 0 left_2000 = 0 left_4000 = 0 "
         "right_250 = 0 right_500 = 0 right_1000 = 0 right_2000 = 0 right_4000 = 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        writeText(file("mine.txt"), c.profile);
        const ToolRun run = exportWith({"--profile", file("mine.txt").string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(controls(), c.controls);
        EXPECT_NE(
            readText(configuration()).find("node.description = \"Velomar hearing compensation\""),
            std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(pluginFolder() / "velomar.lv2" / "velomar.so"));
        EXPECT_FALSE(std::filesystem::exists(folder / "home" / ".lv2"));
        EXPECT_NE(run.out.find(configuration().string()), std::string::npos) << run.out;
        // A plugin that cannot be loaded must not take the daemon down with it.
        EXPECT_NE(readText(configuration()).find("    flags = [ nofail ]\n  }\n]\n"),
                  std::string::npos);
    }
}

TEST_F(ExportPipewireTest, WithoutAnInstalledProfileGivesTheNoLossSetUpAndSaysSo) {
    const ToolRun run = exportWith({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(controls().rfind("form = 0 age = 18 left_250 = 0 ", 0), 0u) << controls();
    EXPECT_NE(run.err.find("no profile"), std::string::npos) << run.err;
}

TEST_F(ExportPipewireTest, RefusesWhatTheEffectRefusesAndWritesNothing) {
    for (const char* profile :
         {"AUDIOGRAM\n20 25 abc\n", "AGE\n\n",
          "AUDIOGRAM\n20 25 35 250 60 0 15 25 30 45 55 0\n0 0 0 0 0 0 0 0 0 0 0 0\n",
          "AUDIOGRAM\n20 25 35 nan 60 0 15 25 30 45 55 0\n0 0 0 0 0 0 0 0 0 0 0 0\n"}) {
        SCOPED_TRACE(profile);
        writeText(file("bad.txt"), profile);
        const ToolRun run = exportWith({"--profile", file("bad.txt").string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("bad.txt: line 2"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(configuration()));
    }
}

TEST_F(ExportPipewireTest, AProfileNameCannotAddConfiguration) {
    const std::filesystem::path odd = file("x\ncontext.exec = [ { path = sh } ]\n.txt");
    writeText(odd, "AGE\n65\n0\n");
    const ToolRun run = exportWith({"--profile", odd.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(configuration()).find("\ncontext.exec"), std::string::npos);
}

// Without a PipeWire to ask, a device is taken by name as given: written so that no name adds
// settings of its own, and read back by status as it was given.
TEST_F(ExportPipewireTest, ADeviceNameCannotAddConfiguration) {
    struct Case {
        const char* device;
        const char* written;
    } const cases[] = {
        {"alsa_output.usb-Headset-00.analog-stereo",
         R"("alsa_output.usb-Headset-00.analog-stereo")"},
        {R"(x" } context.exec = [ { path = sh } ] { a = ")",
         R"("x\" } context.exec = [ { path = sh } ] { a = \"")"},
        {R"(back\slash)", R"("back\\slash")"},
        {"line\ncontext.exec = [ ]", R"("line\u000acontext.exec = [ ]")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const ToolRun run = exportWith({"--device", c.device});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("PipeWire does not answer"), std::string::npos) << run.err;
        EXPECT_NE(readText(configuration()).find(std::string("target.object = ") + c.written),
                  std::string::npos)
            << readText(configuration());
        const ToolRun shown = status(true);
        EXPECT_NE(shown.out.find("\"device\": " + jsonString(c.device)), std::string::npos)
            << shown.out;
    }
}

TEST_F(ExportPipewireTest, RemoveLeavesTheFoldersAsBeforeAndKeepsAForeignFile) {
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "config" / "pipewire");
    writeText(folder / "config" / "pipewire" / "client.conf", "# the user's own\n");
    const std::vector<std::string> before = listing();
    ASSERT_EQ(exportWith({}).status, 0);
    ASSERT_TRUE(std::filesystem::exists(unit()));
    const ToolRun removed = exportWith({"--remove"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(readText(folder / "config" / "pipewire" / "client.conf"), "# the user's own\n");

    // A unit of the same name that the tool did not write is the user's.
    std::filesystem::create_directories(unit().parent_path());
    writeText(unit(), "[Service]\nExecStart=/bin/true\n");
    const ToolRun foreign = exportWith({});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find("not a unit velomar export pipewire wrote"), std::string::npos)
        << foreign.err;
    EXPECT_FALSE(std::filesystem::exists(configuration()));
    EXPECT_EQ(exportWith({"--remove"}).status, 1);
    EXPECT_EQ(readText(unit()), "[Service]\nExecStart=/bin/true\n");
    std::filesystem::remove_all(folder / "config" / "systemd");

    std::filesystem::create_directories(configuration().parent_path());
    writeText(configuration(), "context.modules = [ ]\n");
    const ToolRun refused = exportWith({"--remove"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("not a configuration velomar export pipewire wrote"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(readText(configuration()), "context.modules = [ ]\n");
}

// A profile saved where an export is, with no PipeWire running: the export holds the new values
// and the tool says when they will be heard; status says whether the export agrees.
TEST_F(ExportPipewireTest, TheInstalledProfileKeepsTheExportInStep) {
    writeText(file("mine.txt"), "AGE\n65\n0\n");
    ASSERT_EQ(exportWith({"--profile", file("mine.txt").string()}).status, 0);
    ToolRun shown = status();
    EXPECT_NE(shown.out.find("to the default device, with other values than the installed"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("pipewire: PipeWire does not answer"), std::string::npos) << shown.out;

    const ToolRun saved = runTool({"profile", "age", "70"}, environment());
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(controls().rfind("form = 0 age = 70 ", 0), 0u) << controls();
    EXPECT_NE(saved.out.find("holds it; Velomar's PipeWire client does not run now and applies "
                             "it when it starts"),
              std::string::npos)
        << saved.out;
    shown = status();
    EXPECT_NE(shown.out.find("to the default device, with the installed profile's values"),
              std::string::npos)
        << shown.out;
}

// The export is a PipeWire client's configuration, run by a systemd user unit bound to the
// user's PipeWire; where no systemd runs for the user the tool says how to start it by hand.
TEST_F(ExportPipewireTest, WritesAClientConfigurationAndAUnitBoundToPipewire) {
    const ToolRun run = exportWith({});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = readText(configuration());
    for (const char* module :
         {"{ name = libpipewire-module-protocol-native }",
          "{ name = libpipewire-module-client-node }", "{ name = libpipewire-module-adapter }",
          "{ name = libpipewire-module-filter-chain\n"})
        EXPECT_NE(text.find(module), std::string::npos) << module;
    EXPECT_NE(text.find("\n# LV2_PATH=" + pluginFolder().string() + " ("), std::string::npos)
        << text;
    // A client: no socket of its own for others to connect to.
    EXPECT_EQ(text.find("core.daemon"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(daemonConfiguration()));

    const std::string folderText = pluginFolder().string();
    const std::string unitText = readText(unit());
    for (const std::string& line :
         {std::string("\nBindsTo=pipewire.service\n"),
          std::string("\nAfter=pipewire.service pipewire-session-manager.service\n"),
          std::string("\nWantedBy=pipewire.service\n"), std::string("\nType=simple\n"),
          "\nEnvironment=\"LV2_PATH=" + folderText + "\"\n",
          " -c \"" + configuration().string() + "\"\n"})
        EXPECT_NE(unitText.find(line), std::string::npos) << line << "\n" << unitText;
    EXPECT_NE(unitText.find("\nExecStart=\"/"), std::string::npos) << unitText;

    EXPECT_NE(run.out.find("systemd does not run for this user (systemctl --user: "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("LV2_PATH='" + folderText + "' '"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("' -c '" + configuration().string() + "' &"), std::string::npos)
        << run.out;
}

// Paths go into the unit as systemd reads them: no quote, specifier or variable in a home
// folder's name changes the command or adds a setting; a line break is refused before anything is
// written.
TEST_F(ExportPipewireTest, AHomeFolderNameCannotChangeTheUnit) {
    struct Case {
        const char* home;
        const char* environment;  // the Environment= line's value as written
    } const cases[] = {
        {"plain", "\"LV2_PATH=@/plain/.local/share/velomar/lv2\""},
        {"a b%h$HOME\"x", "\"LV2_PATH=@/a b%%h$HOME\\\"x/.local/share/velomar/lv2\""},
        {"back\\slash", "\"LV2_PATH=@/back\\\\slash/.local/share/velomar/lv2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        const std::filesystem::path home = folder / c.home;
        std::string expected = c.environment;
        expected.replace(expected.find('@'), 1, folder.string());
        extraEnvironment = {{"HOME", home.string()},
                            {"XDG_CONFIG_HOME", (home / ".config").string()}};
        const ToolRun run = exportWith({});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string unitText =
            readText(home / ".config" / "systemd" / "user" / "velomar-pipewire.service");
        EXPECT_NE(unitText.find("\nEnvironment=" + expected + "\n"), std::string::npos) << unitText;
        if (std::string(c.home).find('$') != std::string::npos) {
            EXPECT_NE(unitText.find("%%h$$HOME"), std::string::npos) << unitText;
        }
    }
    const std::filesystem::path broken = folder / "line\nbreak";
    extraEnvironment = {{"HOME", broken.string()},
                        {"XDG_CONFIG_HOME", (broken / ".config").string()}};
    const ToolRun refused = exportWith({});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot go into a systemd unit"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(broken / ".config" / "pipewire" / "velomar.conf"));
}

// An export of an earlier version, loaded into the daemon itself, makes way for the client: its
// configuration and the plugin it installed go, and the tool says so. One the tool did not write
// stays.
TEST_F(ExportPipewireTest, MovesAnExportOutOfTheDaemon) {
    std::filesystem::create_directories(daemonConfiguration().parent_path());
    writeText(daemonConfiguration(),
              "# Velomar hearing compensation for every application, written by velomar export "
              "pipewire\ncontext.modules = [ ]\n");
    writeText(daemonConfiguration().parent_path() / "other.conf", "# the user's own\n");
    writeBundleCopy(folder / "home" / ".lv2" / "velomar.lv2", "# lv2:minorVersion 0\n");
    const ToolRun run = exportWith({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(daemonConfiguration()));
    EXPECT_FALSE(std::filesystem::exists(folder / "home" / ".lv2"));
    EXPECT_TRUE(std::filesystem::exists(daemonConfiguration().parent_path() / "other.conf"));
    EXPECT_NE(run.out.find("removed the earlier export " + daemonConfiguration().string() +
                           " (the daemon loaded it)"),
              std::string::npos)
        << run.out;

    writeText(daemonConfiguration(), "context.modules = [ ]\n");
    ASSERT_EQ(exportWith({}).status, 0);
    EXPECT_EQ(readText(daemonConfiguration()), "context.modules = [ ]\n");
}

// Another bundle of the plugin's URI, such as a stale copy in ~/.lv2 with no version, would tie
// with the export's for a host that sees both: the client sees only its own, and the export and
// status name the other one.
TEST_F(ExportPipewireTest, NamesAnotherCopyOfThePlugin) {
    const std::filesystem::path stale = folder / "home" / ".lv2" / "old-velomar.lv2";
    writeBundleCopy(stale, "<urn:velomar:lv2:hearing-compensation> a lv2:Plugin .\n");
    const std::filesystem::path versioned = folder / "home" / ".local" / "lib" / "lv2" / "v.lv2";
    writeBundleCopy(versioned, "    lv2:minorVersion 0 ;\n    lv2:microVersion 0 ;\n");
    writeBundleCopy(folder / "home" / ".lv2" / "unrelated.lv2", "");
    writeText(folder / "home" / ".lv2" / "unrelated.lv2" / "manifest.ttl",
              "<urn:someone:else> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");
    const ToolRun run = exportWith({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("another copy of the plugin is at " + stale.string() +
                           " (no LV2 version); Velomar's client uses its own"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("another copy of the plugin is at " + versioned.string() +
                           " (LV2 version 0.0)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("unrelated"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(stale / "manifest.ttl"));

    const ToolRun shown = status(true);
    EXPECT_NE(shown.out.find("\"otherCopies\": [{\"bundle\": " + jsonString(stale.string()) +
                             ", \"version\": null}, {\"bundle\": " +
                             jsonString(versioned.string()) + ", \"version\": \"0.0\"}]"),
              std::string::npos)
        << shown.out;
    // LV2_PATH, when set, is where hosts look instead.
    extraEnvironment = {{"LV2_PATH", (folder / "home" / ".local" / "lib" / "lv2").string()}};
    const ToolRun narrowed = exportWith({});
    EXPECT_EQ(narrowed.err.find(stale.string()), std::string::npos) << narrowed.err;
}

// Where systemd runs for the user, the export enables and (re)starts the unit and --remove
// disables and stops it, each after systemd has read the units again (a stand-in systemctl that
// notes its arguments).
TEST_F(ExportPipewireTest, EnablesTheUnitWhereSystemdRuns) {
    const std::filesystem::path bin = folder / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path calls = folder / "systemctl-calls";
    writeText(bin / "systemctl", "#!/bin/sh\necho \"$*\" >>'" + calls.string() +
                                     "'\n[ \"$2\" = is-active ] && echo active\nexit 0\n");
    std::filesystem::permissions(bin / "systemctl", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    extraEnvironment = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
    const ToolRun run = exportWith({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(calls),
              "--user daemon-reload\n--user enable velomar-pipewire.service\n"
              "--user restart velomar-pipewire.service\n");
    // No PipeWire answers here, so no device shows.
    EXPECT_NE(run.err.find("velomar-pipewire.service runs but shows no Velomar device yet"),
              std::string::npos)
        << run.err;
    EXPECT_NE(status().out.find("pipewire client: velomar-pipewire.service is active"),
              std::string::npos);

    std::filesystem::remove(calls);
    const ToolRun removed = exportWith({"--remove"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(readText(calls),
              "--user daemon-reload\n--user disable --now velomar-pipewire.service\n"
              "--user daemon-reload\n");
    EXPECT_FALSE(std::filesystem::exists(unit()));
}

}  // namespace
