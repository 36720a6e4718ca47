#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "tools/settings/browser_launch.h"

extern char** environ;

bool openInBrowser(const std::string& address) {
    // xdg-open returns once the browser was handed the address.
    char program[] = "xdg-open";
    std::string argument = address;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) return false;
    // A signal caught meanwhile (Ctrl-C while the desktop starts the browser) is no failure to
    // start it.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
