#pragma once

struct UiOptions {
    int port = 0;            // 0: a free port
    bool noBrowser = false;  // only print the address
};

// velomar ui: serves the settings page on 127.0.0.1 until interrupted or asked to close by the
// setup program (the page is told so), after one line on standard output with its address
// (token included), and opens it in the browser unless told not to. Exit status 0 once
// interrupted or closed; failures thrown as ToolFailure (also when setup is replacing it now).
int uiCommand(const UiOptions& options);
