/*
 * Starts, finds and ends a pipewire process without keeping a record of it: what runs is read back
 * from /proc each time. A process is recognised by its command line, the program name plus a -c
 * followed by the configuration path. startClient passes exactly these words, so velomarClients
 * finds the process again as long as it is given the same configuration string. Ending one is a
 * SIGTERM and then a poll of the same /proc state that velomarClients uses to leave out ended
 * processes.
 */
#include "tools/pipewire/client_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace {

// Inside single quotes a shell expands nothing, so only the quote itself needs care: it closes the
// string, adds an escaped quote and opens the string again. it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file of /proc whole, or what could be read of it: a process may end while it is read, and
// read() then fails (ESRCH), which a file stream would throw for.
std::string procFile(int pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is no end of file, so it is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The kernel ends each argument with a NUL, so a word is stored when its NUL arrives and an empty
// argument keeps its place. The result is empty when the file cannot be read or holds nothing, as
// for a zombie.
std::vector<std::string> commandOf(int pid) {
    const std::string text = procFile(pid, "cmdline");
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// Gone, or ended and waiting for its parent to collect it.
bool hasEnded(int pid) {
    const std::string stat = procFile(pid, "stat");
    // The program name stands in parentheses and may itself hold spaces or a ')', so only the last
    // ')' ends it. In "42 (a) b) S 1" that is index 8, and the state letter is at 10.
    const std::size_t close = stat.rfind(')');
    // An unreadable or cut-off stat counts as ended.
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

void pause(long milliseconds) {
    // tv_nsec must stay below one second, so milliseconds must be under 1000.
    timespec step{0, milliseconds * 1000000L};
    nanosleep(&step, nullptr);
}

}  // namespace

std::string clientCommandLine(const std::string& pipewire, const std::string& configuration,
                              const std::string& pluginFolder) {
    return "LV2_PATH=" + shellQuoted(pluginFolder) + " " + shellQuoted(pipewire) + " -c " +
           shellQuoted(configuration);
}

bool isVelomarClient(int pid, const std::string& configuration) {
    if (pid <= 0) return false;
    const std::vector<std::string> words = commandOf(pid);
    if (words.empty()) return false;
    const std::string& program = words[0];
    const std::size_t slash = program.rfind('/');
    // Only the last path component counts: /usr/bin/pipewire matches, pipewire-pulse does not.
    if ((slash == std::string::npos ? program : program.substr(slash + 1)) != "pipewire")
        return false;
    // The path must directly follow -c and is compared as text, so another spelling of the same
    // file does not match.
    for (std::size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == "-c" && words[i + 1] == configuration) return true;
    return false;
}

std::vector<int> velomarClients(const std::string& configuration) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat owner {};
        // A process may end between the listing and this call; it is then skipped like one of
        // another user.
        if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::getuid()) continue;
        const int pid = std::stoi(name);
        if (isVelomarClient(pid, configuration) && !hasEnded(pid)) found.push_back(pid);
    }
    return found;
}

bool stopClient(int pid, std::string& why) {
    // pid must be above 0, because kill() takes 0 and negative numbers as groups of processes.
    if (kill(pid, SIGTERM) != 0) {
        why = "cannot end process " + std::to_string(pid) + ": " + std::strerror(errno);
        return false;
    }
    // Fifty steps of 100 ms give the process about five seconds.
    for (int step = 0; step < 50; ++step) {
        if (hasEnded(pid)) return true;
        pause(100);
    }
    why = "process " + std::to_string(pid) + " did not end";
    return false;
}

int startClient(const std::string& pipewire, const std::string& configuration,
                const std::string& pluginFolder, const std::string& log, std::string& why) {
    std::vector<std::string> variables;
    // An inherited LV2_PATH is left out so that the environment holds just the one added below.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "LV2_PATH=", 9) != 0) variables.emplace_back(*variable);
    variables.push_back("LV2_PATH=" + pluginFolder);
    std::vector<char*> envp;
    // The pointers lead into the strings of variables, so that vector must be complete before this
    // loop and stay unchanged until the spawn.
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {pipewire, "-c", configuration};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = log.empty() ? "/dev/null" : log;
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // The actions run in the order they were added: descriptor 1 must be open before 2 is made a
    // copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: it outlives this tool and the terminal it ran in.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int failed =
        posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message uses that and not errno.
    if (failed != 0) {
        why = "cannot start " + pipewire + ": " + std::strerror(failed);
        return 0;
    }
    return child;
}

std::string clientLogFile() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. The empty result makes startClient send the output to
    // /dev/null.
    return runtime && *runtime ? std::string(runtime) + "/velomar-pipewire.log" : std::string();
}
