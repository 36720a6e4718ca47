#include <sys/socket.h>

#include "tools/settings/platform_routes.h"

const char* const platformName = "linux";

// The library's default would add SO_REUSEPORT, with which a second server of the same account
// binds the same port and takes a share of the connections. Address reuse alone lets a restart
// take a port whose old connections still linger, and nothing more.
void setListeningSocketOptions(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void addPlatformState(nlohmann::json&) {}

void addPlatformRoutes(httplib::Server&, std::mutex&) {}
