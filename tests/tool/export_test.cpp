#include <filesystem>
#include <string>

#include "tests/tool/tool_runner.h"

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
         "form = 1 left_250 = 20 left_500 = 25 left_1000 = 35 left_2000 = 50 left_4000 = 60 "
         "right_250 = 15 right_500 = 25 right_1000 = 30 right_2000 = 45 right_4000 = 55"},
        {"AUDIOGRAM\r\n12.3 -10 0 0.1 119.99 70 1 2 3 4 5 80\r\n0 0 0 0 0 0 0 0 0 0 0 0\r\n",
         "form = 1 left_250 = 12.3 left_500 = -10 left_1000 = 0 left_2000 = 0.1 left_4000 = 119.99 "
         "right_250 = 1 right_500 = 2 right_1000 = 3 right_2000 = 4 right_4000 = 5"},
        {"AGE\n65\n0\n", "form = 0 age = 65"},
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
    }
}

TEST_F(ExportPipewireTest, WithoutAnInstalledProfileGivesTheNoLossSetUpAndSaysSo) {
    const ToolRun run = exportWith({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(controls(), "form = 0 age = 18");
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

}  // namespace
