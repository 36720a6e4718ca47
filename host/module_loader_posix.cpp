#include <dlfcn.h>

#include "host/module_loader.h"

namespace {

// The Win32 codes a failed LoadLibrary or GetProcAddress reports, so that both builds say the same.
constexpr LONG errorModuleNotFound = 126;     // ERROR_MOD_NOT_FOUND
constexpr LONG errorProcedureNotFound = 127;  // ERROR_PROC_NOT_FOUND

std::string lastDlError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown dynamic loader failure";
}

}  // namespace

void ApoModule::unload() {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
    getClassObject = nullptr;
}

HRESULT ApoModule::load(const std::string& path, std::string* detail) {
    unload();
    if (path.empty()) {
        if (detail != nullptr) *detail = "no module path given (this platform has no COM registry)";
        return HRESULT_FROM_WIN32(errorModuleNotFound);
    }
    // Kept mapped until the process ends, as the audio engine keeps an APO module: the module's
    // platform layer holds state for the life of the process.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        if (detail != nullptr) *detail = lastDlError();
        return HRESULT_FROM_WIN32(errorModuleNotFound);
    }
    void* entry = dlsym(module, "DllGetClassObject");
    if (entry == nullptr) {
        if (detail != nullptr) *detail = path + ": no DllGetClassObject export";
        dlclose(module);
        return HRESULT_FROM_WIN32(errorProcedureNotFound);
    }
    handle = module;
    getClassObject = entry;
    return S_OK;
}

HRESULT ApoModule::createEffect(REFCLSID clsid, IUnknown** effect) {
    if (effect == nullptr) return E_POINTER;
    *effect = nullptr;
    if (getClassObject == nullptr) return E_UNEXPECTED;
    return createThroughClassFactory(clsid, effect);
}
