/*
 * Runs the command-line tool's bypass command against a PipeWire export and checks the exit
 * status, the messages and the configuration file left on disk. The fixture points the tool's home
 * and configuration folders below the test's own folder, then reads the plugin's controls out of
 * the written file. Bypass shows there as a trailing "enabled = 0", and its absence means that the
 * plugin processes. The runs within a test build on each other through those files, so their order
 * matters.
 */
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/tool/tool_runner.h"

namespace {

class BypassTest : public ToolTest {
  protected:
    ToolRun tool(const std::vector<std::string>& args) const {
        return runTool(args, {{"VELOMAR_DRIVE_C", drive},
                              {"HOME", (folder / "home").string()},
                              {"XDG_CONFIG_HOME", (folder / "config").string()}});
    }
    std::filesystem::path configuration() const {
        // Must match the XDG_CONFIG_HOME that tool() passes, or the checks would look at a file
        // the tool never writes.
        return folder / "config" / "pipewire" / "velomar.conf";
    }
    // The plugin's controls as the configuration sets them.
    std::string controls() const {
        const std::string text = readText(configuration());
        // The marker is 12 characters long, hence the offsets below. "control = { form = 0 enabled
        // = 0 }" yields "form = 0 enabled = 0", without the space before the brace.
        const std::size_t start = text.find("control = { ");
        if (start == std::string::npos) return "";
        return text.substr(start + 12, text.find(" }", start) - start - 12);
    }
};

TEST_F(BypassTest, WithoutAnExportIsRefusedAndWritesNothing) {
    const ToolRun refused = tool({"bypass", "on"});
    // Status 1 is a well-formed command that cannot be carried out; the unknown word "maybe" below
    // gives 2.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("no PipeWire export to bypass (velomar export pipewire adds"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "config"));
    EXPECT_EQ(tool({"bypass", "maybe"}).status, 2);
}

// The export keeps the bypass through a new profile and a new export, until bypass off; with no
// PipeWire answering, the tool says when it is heard.
TEST_F(BypassTest, TheExportKeepsItThroughANewProfileAndANewExportUntilOff) {
    ASSERT_EQ(tool({"profile", "age", "60"}).status, 0);
    ASSERT_EQ(tool({"export", "pipewire"}).status, 0);
    const std::string processing = controls();
    EXPECT_EQ(processing.find("enabled"), std::string::npos) << processing;

    const ToolRun on = tool({"bypass", "on"});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.out.find("passes the sound through unchanged, as late as it compensates it once "
                          "Velomar's PipeWire client starts"),
              std::string::npos)
        << on.out;
    // Comparing the whole text shows that bypass appends one control and leaves the profile's
    // values as they were.
    EXPECT_EQ(controls(), processing + " enabled = 0");
    EXPECT_NE(tool({"status"}).out.find("with the installed profile's values; bypassed"),
              std::string::npos);

    // Saving a profile rewrites the values in the existing export, and the export after it writes
    // the configuration anew; the bypass has to survive both.
    ASSERT_EQ(tool({"profile", "age", "70"}).status, 0);
    // rfind from position 0 tests for a prefix. The space after 70 keeps a longer number such as
    // 700 from matching.
    EXPECT_EQ(controls().rfind("form = 0 age = 70 ", 0), 0u) << controls();
    EXPECT_NE(controls().find(" enabled = 0"), std::string::npos) << controls();
    const ToolRun exported = tool({"export", "pipewire"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("bypassed as before"), std::string::npos) << exported.out;
    EXPECT_NE(controls().find(" enabled = 0"), std::string::npos) << controls();

    ASSERT_EQ(tool({"bypass", "off"}).status, 0);
    EXPECT_EQ(controls().find("enabled"), std::string::npos) << controls();
    // controls() is empty when no control block is found, which would also pass the check above;
    // this prefix shows that the block is still there.
    EXPECT_EQ(controls().rfind("form = 0 age = 70 ", 0), 0u) << controls();
}

}  // namespace
