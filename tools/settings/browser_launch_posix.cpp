#include <spawn.h>
#include <sys/wait.h>

#include "tools/settings/browser_launch.h"

extern char** environ;

bool openInBrowser(const std::string& address) {
    // xdg-open returns once the browser was handed the address.
    char program[] = "xdg-open";
    std::string argument = address;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    if (::waitpid(child, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
