/*
 * Asks the MMDevice API for the default console playback device and reduces its id to the
 * endpoint's registry key name. Each step that fails fills reason and details and returns an empty
 * string; on success neither is written. COM stays initialised for the whole call through
 * ComScope, and each interface is released as soon as its one call is done.
 */
#include "tools/windows/default_endpoint.h"

#include <mmdeviceapi.h>

#include "platform/win32.h"
#include "tools/windows/wide_string.h"

namespace {

// E_NOTFOUND of the MMDevice API: HRESULT_FROM_WIN32(ERROR_NOT_FOUND).
constexpr HRESULT noDevice = static_cast<HRESULT>(0x80070490);

constexpr char unavailable[] =
    "Windows' list of audio devices is not available, so the default playback device is not known";

// Pairs CoInitializeEx with CoUninitialize. S_FALSE, given when the thread already had COM, also
// counts as success and must be balanced; a failed call must not be.
struct ComScope {
    HRESULT status = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope() {
        if (SUCCEEDED(status)) CoUninitialize();
    }
};

}  // namespace

std::string defaultRenderEndpoint(std::string* reason, std::string* details) {
    std::string unused;
    if (details == nullptr) details = &unused;
    ComScope com;
    if (FAILED(com.status)) {
        *reason = unavailable;
        *details = "CoInitializeEx: " + systemMessage(static_cast<unsigned long>(com.status));
        return {};
    }
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr)) {
        *reason = unavailable;
        *details = "MMDeviceEnumerator: " + systemMessage(static_cast<unsigned long>(hr));
        return {};
    }
    IMMDevice* device = nullptr;
    hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    // Released before the result is tested, so the failure branch has nothing to clean up.
    enumerator->Release();
    if (FAILED(hr)) {
        *reason = hr == noDevice ? "no default playback device (is an audio driver installed?)"
                                 : "Windows names no default playback device";
        *details = "GetDefaultAudioEndpoint: " + systemMessage(static_cast<unsigned long>(hr));
        return {};
    }
    LPWSTR id = nullptr;
    hr = device->GetId(&id);
    device->Release();
    if (FAILED(hr) || id == nullptr) {
        *reason = "Windows gives no id for the default playback device";
        *details = "GetId: " + systemMessage(static_cast<unsigned long>(hr));
        return {};
    }
    // "{0.0.0.00000000}.{guid}": the key's name is what follows the last dot.
    std::wstring text(id);
    // The id is allocated by COM for the caller, and text already holds a copy.
    CoTaskMemFree(id);
    const std::size_t dot = text.rfind(L'.');
    // A GUID holds no dot, so the last one is the separator; an id without a dot is returned
    // whole.
    return toUtf8(dot == std::wstring::npos ? text : text.substr(dot + 1));
}
