/*
 * Runs this executable as a child with its standard output and error joined in one pipe, reads
 * that pipe to its end, then collects the exit status. The resulting ToolRun can pick out the last
 * line worth showing, with a folder's name removed. Failures to start throw, while a child that
 * starts and fails is reported through exitStatus.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/velomar/tool_failure.h"
#include "tools/velomar/ui/tool_process.h"

extern char** environ;

namespace {

// The link names the running executable whatever the working directory, PATH or argv[0] say.
std::string thisProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw badInput("cannot find this program to run it: " + error.message());
    return self.string();
}

}  // namespace

// Walks backwards a line at a time, skipping blank ones: "a\nb\n\n" yields "b". Output with
// nothing but blank lines yields an empty string.
std::string ToolRun::lastLine(const std::string& hiddenFolder) const {
    std::string line;
    std::size_t end = output.size();
    while (end > 0) {
        const std::size_t start = output.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        line = output.substr(from, end - from);
        if (line.find_first_not_of(" \t\r") != std::string::npos) break;
        line.clear();
        if (start == std::string::npos) break;
        end = start;
    }
    // The character after the folder goes too, normally the separator: with "/tmp/x" hidden,
    // "/tmp/x/out.wav" becomes "out.wav". An empty name must be excluded, since find would match
    // it forever.
    for (std::size_t at;
         !hiddenFolder.empty() && (at = line.find(hiddenFolder)) != std::string::npos;)
        line.erase(at, hiddenFolder.size() + (at + hiddenFolder.size() < line.size() ? 1 : 0));
    return line;
}

ToolRun runThisTool(const std::vector<std::string>& arguments) {
    const std::string program = thisProgram();
    std::vector<char*> argv;
    // These pointers borrow from program and arguments, which both outlive the spawn.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec leaves the child only the copies made on its standard output and error. The
    // parent must also close its write end after spawning, or the read loop would never see end of
    // file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw badInput("cannot start a render: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw badInput("cannot start a render: " + std::system_category().message(spawned));
    }
    ToolRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A render prints a few lines; keep the end of anything longer.
        run.output.append(buffer, static_cast<std::size_t>(n));
        if (run.output.size() > 65536) run.output.erase(0, run.output.size() - 32768);
    }
    ::close(pipeFds[0]);
    int status = 0;
    // Waiting comes after reading: a child blocked on a full pipe would never exit.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported as shells do: signal 9 gives 137.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
