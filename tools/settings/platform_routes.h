#pragma once
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>

// What the settings server does differently on each platform (platform_routes_posix.cpp,
// platform_routes_windows.cpp).

// "linux" or "windows", as the page's state names the platform.
extern const char* const platformName;

// Address reuse as this platform needs it on the listening socket.
void setListeningSocketOptions(socket_t sock);

// Adds to the page's state what only this platform has (on Windows the devices and the status).
void addPlatformState(nlohmann::json& state);

// Adds the routes only this platform has (on Windows the attach switches and the relaunch as
// administrator); attaching serialises the changes of the endpoints' effects.
void addPlatformRoutes(httplib::Server& server, std::mutex& attaching);
