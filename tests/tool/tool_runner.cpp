#include "tests/tool/tool_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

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

ToolRun runTool(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment) {
    char outPattern[] = "/tmp/velomar-tool-out-XXXXXX";
    char errPattern[] = "/tmp/velomar-tool-err-XXXXXX";
    const int outFd = mkstemp(outPattern);
    const int errFd = mkstemp(errPattern);

    std::vector<std::string> words = {VELOMAR_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Sanitizer builds check our code, not the plotting libraries' caches and font threads.
    std::vector<std::pair<std::string, std::string>> settings = environment;
    settings.emplace_back("LSAN_OPTIONS",
                          std::string("suppressions=") + VELOMAR_TOOL_LEAK_SUPPRESSIONS);
    settings.emplace_back("TSAN_OPTIONS",
                          std::string("suppressions=") + VELOMAR_TOOL_RACE_SUPPRESSIONS);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        bool replaced = false;
        for (const auto& [name, value] : settings) replaced |= entry.rfind(name + "=", 0) == 0;
        if (!replaced) variables.push_back(entry);
    }
    for (const auto& [name, value] : settings) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t child = 0;
    ToolRun run;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(child, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    run.out = readText(outPattern);
    run.err = readText(errPattern);
    std::filesystem::remove(outPattern);
    std::filesystem::remove(errPattern);
    return run;
}

void ToolTest::SetUp() {
    char pattern[] = "/tmp/velomar-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    drive = (folder / "drive_c").string();
}

void ToolTest::TearDown() {
    std::filesystem::remove_all(folder);
}
