#pragma once

struct UiOptions {
    int port = 0;            // 0: a free port
    bool noBrowser = false;  // only print the address
};

// velomar ui: serves the settings page on 127.0.0.1 until interrupted, after one line on
// standard output with its address (token included), and opens it in the browser unless told
// not to. Exit status 0 once interrupted; failures thrown as ToolFailure.
int uiCommand(const UiOptions& options);
