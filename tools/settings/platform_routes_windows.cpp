#include "tools/settings/platform_routes.h"
#include "tools/settings/server_replies.h"
#include "tools/settings/windows_settings.h"

const char* const platformName = "windows";

// SO_REUSEADDR would let another program bind the same port over this one and take its
// connections; exclusive use refuses any such second bind.
void setListeningSocketOptions(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

void addPlatformState(nlohmann::json& state) {
    state["windows"] = windowsSettingsJson();
}

void addPlatformRoutes(httplib::Server& server, std::mutex& attaching) {
    // {"id", "attach"}: the attach switch of one endpoint.
    server.Post("/api/attachment",
                [&attaching](const httplib::Request& req, httplib::Response& res) {
                    answer(res, [&] {
                        const nlohmann::json body = bodyJson(req);
                        const std::lock_guard<std::mutex> lock(attaching);
                        nlohmann::json reply = changeAttachment(body);
                        reply["windows"] = windowsSettingsJson();
                        sendJson(res, 200, reply);
                    });
                });
    server.Post("/api/elevate", [](const httplib::Request&, httplib::Response& res) {
        answer(res, [&] { sendJson(res, 200, relaunchElevated()); });
    });
}
