#include "host/module_loader.h"

namespace {

// Stands in for a module handle when the class comes from the COM registry: COM then loads and
// unloads the module itself, and there is nothing for us to free.
char registeredClassMarker;

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// Command-line arguments arrive in the ANSI code page, so the path is converted from it.
std::wstring widePath(const std::string& path) {
    const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

}  // namespace

void ApoModule::unload() {
    if (handle != nullptr && handle != &registeredClassMarker)
        FreeLibrary(static_cast<HMODULE>(handle));
    handle = nullptr;
    getClassObject = nullptr;
}

HRESULT ApoModule::load(const std::string& path, std::string* detail) {
    unload();
    if (path.empty()) {
        // CoCreateInstance finds the module through the registry; COM must be initialised on the
        // calling thread, which is the application's business, not the loader's.
        handle = &registeredClassMarker;
        return S_OK;
    }
    const std::wstring wide = widePath(path);
    HMODULE module = wide.empty() ? nullptr : LoadLibraryW(wide.c_str());
    if (module == nullptr) {
        const DWORD error = wide.empty() ? ERROR_INVALID_NAME : GetLastError();
        if (detail != nullptr) *detail = path + ": " + systemMessage(error);
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    FARPROC entry = GetProcAddress(module, "DllGetClassObject");
    if (entry == nullptr) {
        if (detail != nullptr) *detail = path + ": no DllGetClassObject export";
        FreeLibrary(module);
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    handle = module;
    getClassObject = reinterpret_cast<void*>(entry);
    return S_OK;
}

HRESULT ApoModule::createEffect(REFCLSID clsid, IUnknown** effect) {
    if (effect == nullptr) return E_POINTER;
    *effect = nullptr;
    if (handle == nullptr) return E_UNEXPECTED;
    if (handle != &registeredClassMarker) return createThroughClassFactory(clsid, effect);
    IUnknown* created = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&created));
    if (FAILED(hr)) return hr;
    if (created == nullptr) return E_POINTER;
    *effect = created;
    return S_OK;
}
