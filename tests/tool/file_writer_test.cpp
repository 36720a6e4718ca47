// Every verb that writes a file writes it through the one writer: a target that is not a regular
// file is refused and left as it is, a symlink keeps pointing at the file written, a name of 255
// bytes works, and a file that is not of the verb's kind is kept beside as NAME.bak with its mode.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/tool/audio_fixture.h"
#include "tests/tool/tool_runner.h"

namespace {

namespace fs = std::filesystem;

// A verb that writes, and the arguments that make it write to a target.
struct WritingVerb {
    const char* name;
    const char* extension;  // of the file it writes
    std::function<std::vector<std::string>(const fs::path& folder, const fs::path& target)> args;
};

const WritingVerb verbs[] = {
    {"Profile", ".txt",
     [](const fs::path&, const fs::path& target) {
         return std::vector<std::string>{"profile", "age", "65", "--output", target.string()};
     }},
    {"ExportPipewire", ".conf",
     [](const fs::path&, const fs::path& target) {
         return std::vector<std::string>{"export", "pipewire", "--output", target.string()};
     }},
    {"Render", ".wav",
     [](const fs::path& folder, const fs::path& target) {
         return std::vector<std::string>{"render", (folder / "in.wav").string(), target.string()};
     }},
    {"FitPlot", ".svg",
     [](const fs::path&, const fs::path& target) {
         return std::vector<std::string>{"fit", "--plot", target.string()};
     }},
};

void PrintTo(const WritingVerb& v, std::ostream* os) {
    *os << v.name;
}

class WriterTest : public ToolTest, public ::testing::WithParamInterface<WritingVerb> {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        writeFixture(file("in.wav"), 2, 48000, 4800);
        fs::create_directories(file("home"));
    }
    ToolRun write(const fs::path& target) const {
        return runTool(GetParam().args(folder, target),
                       {{"VELOMAR_DRIVE_C", drive},
                        {"HOME", file("home").string()},
                        {"XDG_CONFIG_HOME", file("config").string()}});
    }
    fs::path target(const std::string& stem = "out") const {
        return file(stem + GetParam().extension);
    }
};

TEST_P(WriterTest, RefusesAPipeAndLeavesIt) {
    ASSERT_EQ(::mkfifo(target().c_str(), 0644), 0);
    const ToolRun run = write(target());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(target().string() + ": exists and is not a regular file"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target())));
}

TEST_P(WriterTest, RefusesADeviceNodeAndLeavesIt) {
    // A character device of the numbers kept for local use, which no driver of this machine
    // serves: even a writer that opened it could not reach a real device.
    if (::mknod(target().c_str(), S_IFCHR | 0644, makedev(240, 77)) != 0) {
        if (errno == EPERM) GTEST_SKIP() << "making a device node needs privileges";
        FAIL() << "mknod: " << std::strerror(errno);
    }
    const ToolRun run = write(target());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("exists and is not a regular file"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(target())));
}

TEST_P(WriterTest, RefusesAFolderAndLeavesIt) {
    fs::create_directory(target());
    const ToolRun run = write(target());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("exists and is not a regular file"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_directory(target()));
    EXPECT_TRUE(fs::is_empty(target()));
}

TEST_P(WriterTest, WritesASymlinksTargetAndKeepsTheLink) {
    // The earlier file is one of the verb's own kind, so it is replaced without a copy.
    ASSERT_EQ(write(target("real")).status, 0);
    fs::create_symlink(target("real").filename(), target());
    const ToolRun run = write(target());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(target()));
    EXPECT_EQ(fs::read_symlink(target()), target("real").filename());
    EXPECT_TRUE(fs::is_regular_file(target("real")));
    EXPECT_EQ(run.err.find(".bak"), std::string::npos) << run.err;
}

TEST_P(WriterTest, WritesANameOf255Bytes) {
    const std::string extension = GetParam().extension;
    const fs::path longest = file(std::string(255 - extension.size(), 'n') + extension);
    ASSERT_EQ(longest.filename().string().size(), 255u);
    const ToolRun run = write(longest);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(longest));
    // Written again: replaced as one of its own, with nothing left beside it.
    ASSERT_EQ(write(longest).status, 0);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        files += entry.path().filename().string().rfind("nnn", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST_P(WriterTest, KeepsAForeignFileBesideAsBakWithItsMode) {
    const std::string mine = "my own notes, not written by velomar\n";
    writeText(target(), mine);
    fs::permissions(target(), fs::perms::owner_read | fs::perms::owner_write);
    const ToolRun run = write(target());
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path backup = target().string() + ".bak";
    EXPECT_EQ(readText(backup), mine);
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(readText(target()), mine);
    EXPECT_EQ(fs::status(target()).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "a replaced file keeps its mode";
    EXPECT_NE(run.err.find("as " + backup.string()), std::string::npos) << run.err;
}

TEST_P(WriterTest, ReplacesItsOwnFileWithoutACopy) {
    ASSERT_EQ(write(target()).status, 0);
    const ToolRun run = write(target());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(target().string() + ".bak"));
}

INSTANTIATE_TEST_SUITE_P(EveryVerbThatWrites, WriterTest, ::testing::ValuesIn(verbs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
