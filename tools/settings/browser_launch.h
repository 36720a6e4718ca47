#pragma once
#include <string>

// Asks the desktop to open address in the default browser, without waiting for it. False when
// no browser could be started; the caller then tells the user to open the address.
bool openInBrowser(const std::string& address);
