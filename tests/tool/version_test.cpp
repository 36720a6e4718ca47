/*
 * Checks that --version prints exactly the name and version, leaves standard error empty and exits
 * with 0.
 */
#include <string>

#include "tests/tool/tool_runner.h"
#include "velomar_version.h"

namespace {

TEST(VersionTest, VersionFlagPrintsTheProjectVersionAndSucceeds) {
    const ToolRun run = runTool({"--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("velomar ") + velomar::versionText + "\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
