#include <windows.h>
// shellapi.h needs what windows.h declares first.
#include <shellapi.h>

#include "tools/settings/browser_launch.h"
#include "tools/windows/wide_string.h"

bool openInBrowser(const std::string& address) {
    // The address is a fixed http://127.0.0.1 form this program made; the shell hands it to the
    // program registered for http, which is the default browser.
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", toWide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}
