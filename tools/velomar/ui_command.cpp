#include "tools/velomar/ui_command.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/common/tool_failure.h"
#include "tools/settings/browser_launch.h"
#include "tools/settings/session_token.h"
#include "tools/settings/settings_server.h"
#include "tools/velomar/interruption.h"

int uiCommand(const UiOptions& options) {
    InterruptionWatch interruption;
    const std::string token = newSessionToken();
    SettingsServer server(token);
    const int port = server.bind(options.port);
    std::thread serving([&server] { server.serve(); });
    if (!server.waitUntilServing()) {
        serving.join();
        throw badInput("cannot serve on 127.0.0.1:" + std::to_string(port));
    }

    // The one place the token is ever shown: the address the listener opens.
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
    std::printf("Velomar settings at %s\n", address.c_str());
    std::fflush(stdout);
    if (!options.noBrowser && !openInBrowser(address))
        std::fprintf(stderr, "velomar: no browser could be started; open the address above\n");

    while (!interruption.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    serving.join();
    std::fprintf(stderr, "velomar: settings page closed\n");
    return 0;
}
