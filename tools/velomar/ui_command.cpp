#include "tools/velomar/ui_command.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/common/tool_failure.h"
#include "tools/settings/browser_launch.h"
#include "tools/settings/session_token.h"
#include "tools/settings/settings_server.h"
#include "tools/velomar/close_request.h"
#include "tools/velomar/interruption.h"

int uiCommand(const UiOptions& options) {
    InterruptionWatch interruption;
    const CloseRequestWatch closeRequest;
    if (closeRequest.requested())
        throw badInput(
            "Velomar is being updated: open Velomar Settings again once its setup has "
            "finished");
    const std::string token = newSessionToken();
    SettingsServer server(token);
    const int port = server.bind(options.port);
    std::thread serving([&server] { server.serve(); });
    if (!server.waitUntilServing()) {
        serving.join();
        throw badInput("cannot serve on 127.0.0.1:" + std::to_string(port));
    }

    // Addresses with a one-time code each, the browser's and the one printed for a person to
    // copy: another account that reads a command line sees a one-time code, never the token, and
    // once the browser has used it the code opens nothing.
    if (!server.startNote().empty())
        std::fprintf(stderr, "velomar: %s\n", server.startNote().c_str());
    const std::string address = server.newEntryAddress();
    std::printf("Velomar settings at %s\n", address.c_str());
    std::fflush(stdout);
    if (!options.noBrowser && !openInBrowser(server.newEntryAddress()))
        std::fprintf(stderr, "velomar: no browser could be started; open the address above\n");

    if (!closeRequest.unavailable().empty())
        std::fprintf(stderr,
                     "velomar: Velomar's setup cannot ask this page to close (%s); close it "
                     "before an update\n",
                     closeRequest.unavailable().c_str());

    while (!interruption.requested() && !closeRequest.requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Setup waits for this program to end before it replaces it.
    const bool forUpdate = !interruption.requested();
    if (forUpdate)
        server.closeForUpdate();
    else
        server.stop();
    serving.join();
    if (!server.closingNote().empty())
        std::fprintf(stderr, "velomar: %s\n", server.closingNote().c_str());
    std::fprintf(stderr, forUpdate ? "velomar: settings page closed for an update\n"
                                   : "velomar: settings page closed\n");
    return 0;
}
