/*
 * Registers the effect in two places and removes it again: with the audio engine through
 * RegisterAPO, and with COM through two keys under HKEY_LOCAL_MACHINE. Registration first finds
 * the module's own path, then registers with the engine, then builds both key paths and writes the
 * keys; a failure in a later step takes back the earlier ones. Unregistration rebuilds the same
 * paths from the same CLSID, deletes the keys and returns what UnregisterAPO reports.
 */
#include <cstddef>
#include <iterator>

#include "effect/reg_properties.h"
#include "module/module_exports.h"
#include "module/module_state.h"
#include "platform/apo/register_apo.h"
#include "platform/wide_text.h"

namespace {

// Counted in characters with the terminator, so the longest path accepted has 1023.
constexpr DWORD kModulePathCapacity = 1024;
// KEY_WOW64_64KEY picks the 64-bit registry view whatever the process is; deleteClassKeys must
// name the same view or it would miss these keys.
constexpr REGSAM kClassKeyAccess = KEY_SET_VALUE | KEY_WOW64_64KEY;
constexpr auto kClassesPrefix = wideText("SOFTWARE\\Classes\\CLSID\\");
constexpr auto kServerSuffix = wideText("\\InprocServer32");
constexpr auto kDefaultValue = wideText("");
constexpr auto kThreadingModelName = wideText("ThreadingModel");
constexpr auto kThreadingModel = wideText("Both");

// A registry key path of bounded length; append refuses what does not fit rather than cut it.
struct KeyPath {
    // The longest path needed is 23 characters of prefix, 38 of CLSID text and 15 of suffix: 76,
    // well inside the room.
    WCHAR text[128] = {};
    std::size_t length = 0;

    bool append(const WCHAR* part) {
        for (; *part != 0; ++part) {
            // The extra one keeps room for the terminator: at length 127 a further character is
            // refused. What was copied before the refusal stays, so a false return means the whole
            // path must be dropped.
            if (length + 1 >= std::size(text)) return false;
            text[length++] = *part;
        }
        text[length] = 0;
        return true;
    }
};

bool classKeyPaths(LPCWSTR clsidText, KeyPath& classKey, KeyPath& serverKey) {
    // The server path starts from the finished class path, so this order matters; both must come
    // in empty, because append adds to what is there.
    return classKey.append(kClassesPrefix.data()) && classKey.append(clsidText) &&
           serverKey.append(classKey.text) && serverKey.append(kServerSuffix.data());
}

std::size_t textLength(const WCHAR* text, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && text[length] != 0) ++length;
    return length;
}

HRESULT setText(HKEY key, LPCWSTR name, const WCHAR* text, std::size_t length) {
    // REG_SZ data is sized in bytes with its terminator: the 4 characters of "Both" give (4 + 1) *
    // 2 = 10.
    const auto bytes = static_cast<DWORD>((length + 1) * sizeof(WCHAR));
    const LSTATUS status =
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    return HRESULT_FROM_WIN32(status);
}

// Values go only through a key that was created or opened; the first failure is returned.
HRESULT writeClassKeys(const KeyPath& classKey, const KeyPath& serverKey, const WCHAR* modulePath,
                       std::size_t modulePathLength) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, classKey.text, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        kClassKeyAccess, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    const WCHAR* friendlyName = g_regProperties.szFriendlyName;
    HRESULT hr = setText(key, kDefaultValue.data(), friendlyName,
                         textLength(friendlyName, std::size(g_regProperties.szFriendlyName)));
    // Closed before hr is looked at, so that success and failure both give the handle back.
    RegCloseKey(key);
    if (FAILED(hr)) return hr;

    status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, serverKey.text, 0, nullptr,
                             REG_OPTION_NON_VOLATILE, kClassKeyAccess, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    hr = setText(key, kDefaultValue.data(), modulePath, modulePathLength);
    if (SUCCEEDED(hr))
        hr = setText(key, kThreadingModelName.data(), kThreadingModel.data(),
                     kThreadingModel.size() - 1);
    RegCloseKey(key);
    return hr;
}

void deleteClassKeys(const KeyPath& classKey, const KeyPath& serverKey) {
    // The subkey goes first, because RegDeleteKeyExW refuses a key that still has subkeys.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, serverKey.text, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, classKey.text, KEY_WOW64_64KEY, 0);
}

HRESULT lastErrorResult() {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, which would turn a failure without an error code into
    // success.
    return error != 0 ? HRESULT_FROM_WIN32(static_cast<LONG>(error)) : E_FAIL;
}

}  // namespace

STDAPI DllRegisterServer() {
    WCHAR modulePath[kModulePathCapacity];
    const DWORD modulePathLength =
        GetModuleFileNameW(g_moduleHandle, modulePath, kModulePathCapacity);
    if (modulePathLength == 0) return lastErrorResult();
    // A path that filled the whole room was cut short; registering it would point COM elsewhere.
    if (modulePathLength >= kModulePathCapacity)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    HRESULT hr = RegisterAPO(&g_regProperties);
    if (FAILED(hr)) {
        UnregisterAPO(CLSID_VelomarAPO);
        return hr;
    }

    // From here on a failure undoes what was written, so that no half registration stays behind.
    LPOLESTR clsidText = nullptr;
    hr = StringFromCLSID(CLSID_VelomarAPO, &clsidText);
    if (FAILED(hr)) {
        UnregisterAPO(CLSID_VelomarAPO);
        return hr;
    }
    KeyPath classKey;
    KeyPath serverKey;
    if (classKeyPaths(clsidText, classKey, serverKey)) {
        hr = writeClassKeys(classKey, serverKey, modulePath, modulePathLength);
        if (FAILED(hr)) deleteClassKeys(classKey, serverKey);
    } else {
        // hr still holds the success of StringFromCLSID here, so a path that does not fit needs
        // its own failure code to reach the undo below.
        hr = E_UNEXPECTED;
    }
    // StringFromCLSID allocates the text with the COM task allocator; both outcomes of the path
    // building meet here to free it.
    CoTaskMemFree(clsidText);
    if (FAILED(hr)) UnregisterAPO(CLSID_VelomarAPO);
    return hr;
}

STDAPI DllUnregisterServer() {
    LPOLESTR clsidText = nullptr;
    const HRESULT hr = StringFromCLSID(CLSID_VelomarAPO, &clsidText);
    if (FAILED(hr)) return hr;
    KeyPath classKey;
    KeyPath serverKey;
    if (classKeyPaths(clsidText, classKey, serverKey)) deleteClassKeys(classKey, serverKey);
    CoTaskMemFree(clsidText);
    return UnregisterAPO(CLSID_VelomarAPO);
}
