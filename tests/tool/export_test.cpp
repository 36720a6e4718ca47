#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/tool/tool_runner.h"
#include "tools/common/json_text.h"

namespace {

class ExportPipewireTest : public ToolTest {
  protected:
    ToolRun exportWith(std::vector<std::string> args) const {
        args.insert(args.begin(), {"export", "pipewire"});
        return runTool(args, {{"VELOMAR_DRIVE_C", drive},
                              {"HOME", (folder / "home").string()},
                              {"XDG_CONFIG_HOME", (folder / "config").string()}});
    }
    std::filesystem::path configuration() const {
        return folder / "config" / "pipewire" / "pipewire.conf.d" / "velomar.conf";
    }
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
        EXPECT_TRUE(
            std::filesystem::exists(folder / "home" / ".lv2" / "velomar.lv2" / "velomar.so"));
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
        const ToolRun status =
            runTool({"status", "--json"}, {{"VELOMAR_DRIVE_C", drive},
                                           {"HOME", (folder / "home").string()},
                                           {"XDG_CONFIG_HOME", (folder / "config").string()}});
        EXPECT_NE(status.out.find("\"device\": " + jsonString(c.device)), std::string::npos)
            << status.out;
    }
}

TEST_F(ExportPipewireTest, RemoveLeavesTheFoldersAsBeforeAndKeepsAForeignFile) {
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "config" / "pipewire");
    writeText(folder / "config" / "pipewire" / "client.conf", "# the user's own\n");
    const auto listing = [&] {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    const std::vector<std::string> before = listing();
    ASSERT_EQ(exportWith({}).status, 0);
    const ToolRun removed = exportWith({"--remove"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(readText(folder / "config" / "pipewire" / "client.conf"), "# the user's own\n");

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
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"VELOMAR_DRIVE_C", drive},
        {"HOME", (folder / "home").string()},
        {"XDG_CONFIG_HOME", (folder / "config").string()}};
    writeText(file("mine.txt"), "AGE\n65\n0\n");
    ASSERT_EQ(exportWith({"--profile", file("mine.txt").string()}).status, 0);
    ToolRun status = runTool({"status"}, environment);
    EXPECT_NE(status.out.find("to the default device, with other values than the installed"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("pipewire: PipeWire does not answer"), std::string::npos)
        << status.out;

    const ToolRun saved = runTool({"profile", "age", "70"}, environment);
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(controls().rfind("form = 0 age = 70 ", 0), 0u) << controls();
    EXPECT_NE(saved.out.find("holds it; no Velomar device runs now, so PipeWire applies it at its "
                             "next start"),
              std::string::npos)
        << saved.out;
    status = runTool({"status"}, environment);
    EXPECT_NE(status.out.find("to the default device, with the installed profile's values"),
              std::string::npos)
        << status.out;
}

}  // namespace
