#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built velomar with args, its drive C set to a folder of the test's own (and any
// further environment given), and collects both output streams.
ToolRun runTool(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment = {});

// Starts the built velomar as runTool runs it, its standard output discarded and its standard
// error written to errors. The child's process id, or -1.
pid_t startTool(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment,
                const std::filesystem::path& errors);
// Waits for a started tool to end: its exit status, or 128 + the signal that ended it.
int waitForTool(pid_t child);

std::string readText(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text);

// A fresh folder per test, with a drive C of its own inside, removed afterwards.
class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path file(const std::string& name) const { return folder / name; }
    ToolRun run(const std::vector<std::string>& args) const {
        return runTool(args, {{"VELOMAR_DRIVE_C", drive}});
    }
    std::filesystem::path installedProfile() const {
        return std::filesystem::path(drive) / "ProgramData" / "Velomar Workspace" /
               "configuration.txt";
    }

    std::filesystem::path folder;
    std::string drive;
};
