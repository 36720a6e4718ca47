/*
 * Starts the built tool as a child process for the tests and collects what it leaves behind.
 * runTool waits for the child and returns its output; startTool returns at once and leaves the
 * wait to the caller, through waitForTool. Both go through spawnTool, which builds the arguments
 * and an environment cut off from the user's own folders and session. ToolTest adds a temporary
 * folder around each test.
 */
#include "tests/tool/tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

namespace {

// Spawns the built velomar with args and the environment given on top of this process's own,
// its output streams going to outFd and errFd. The child's id, or -1.
pid_t spawnTool(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment, int outFd,
                int errFd) {
    // words owns the text and argv only points into it, so words must be complete first: a later
    // insertion could move the strings. The first word is used as a path, without a search of
    // PATH.
    std::vector<std::string> words = {VELOMAR_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Sanitizer builds check our code, not the plotting libraries' caches and font threads.
    std::vector<std::pair<std::string, std::string>> settings = environment;
    // Neither the user's home and configuration nor their running PipeWire: a folder that does
    // not exist, where a test gives none of its own.
    const std::string nowhere = (std::filesystem::temp_directory_path() /
                                 ("velomar-tool-tests-" + std::to_string(::getpid()) + "-none"))
                                    .string();
    // systemctl --user finds the user's systemd through the runtime folder or the session bus.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS"}) {
        bool given = false;
        for (const auto& setting : environment) given |= setting.first == name;
        if (!given) settings.emplace_back(name, nowhere);
    }
    settings.emplace_back("LSAN_OPTIONS",
                          std::string("suppressions=") + VELOMAR_TOOL_LEAK_SUPPRESSIONS);
    settings.emplace_back("TSAN_OPTIONS",
                          std::string("suppressions=") + VELOMAR_TOOL_RACE_SUPPRESSIONS);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        bool replaced = false;
        // The "=" makes the whole name count: HOME drops HOME=/a but keeps HOMEPAGE=/b. With the
        // inherited entry gone, the value added below is the one the child finds.
        for (const auto& [name, value] : settings) replaced |= entry.rfind(name + "=", 0) == 0;
        // Folders of the user's own that would otherwise outrank the HOME a test gives.
        for (const char* name : {"XDG_DATA_HOME=", "LV2_PATH="}) {
            bool given = false;
            for (const auto& setting : environment) given |= setting.first + "=" == name;
            // Dropped rather than pointed to nowhere, so the child sees them unset unless the test
            // gives them.
            replaced |= !given && entry.rfind(name, 0) == 0;
        }
        if (!replaced) variables.push_back(entry);
    }
    for (const auto& [name, value] : settings) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not inherit close-on-exec, so they stay open in the tool even
    // where startTool opened the originals with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t child = 0;
    const bool spawned =
        posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return spawned ? child : -1;
}

}  // namespace

// Files rather than pipes take the output: the child can fill both streams without blocking while
// this process only waits. If the spawn fails, the status stays -1.
ToolRun runTool(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment) {
    char outPattern[] = "/tmp/velomar-tool-out-XXXXXX";
    char errPattern[] = "/tmp/velomar-tool-err-XXXXXX";
    const int outFd = mkstemp(outPattern);
    const int errFd = mkstemp(errPattern);
    ToolRun run;
    if (const pid_t child = spawnTool(args, environment, outFd, errFd); child > 0) {
        const int status = waitForTool(child);
        // A tool ended by signal 11 comes back as 139 and is stored as -1, so a crash cannot match
        // an expected exit status.
        run.status = status < 128 ? status : -1;
    }
    close(outFd);
    close(errFd);
    run.out = readText(outPattern);
    run.err = readText(errPattern);
    std::filesystem::remove(outPattern);
    std::filesystem::remove(errPattern);
    return run;
}

pid_t startTool(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment,
                const std::filesystem::path& errors) {
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int errFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t child = spawnTool(args, environment, nothing, errFd);
    close(nothing);
    close(errFd);
    return child;
}

int waitForTool(pid_t child) {
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then taken up again.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fixture that overrides this must call it first, since file() and installedProfile() build on
// the paths set here.
void ToolTest::SetUp() {
    char pattern[] = "/tmp/velomar-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    drive = (folder / "drive_c").string();
}

void ToolTest::TearDown() {
    std::filesystem::remove_all(folder);
}
