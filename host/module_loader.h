#pragma once
#include <string>

#include "platform/win32.h"

// An APO module loaded into this process, and the way to create effects from it. One owner:
// moving hands the module over, and the destructor unloads it, so every effect created from it
// must be released first.
class ApoModule {
  public:
    ApoModule() = default;
    ~ApoModule();
    ApoModule(const ApoModule&) = delete;
    ApoModule& operator=(const ApoModule&) = delete;
    ApoModule(ApoModule&& other) noexcept;
    ApoModule& operator=(ApoModule&& other) noexcept;

    // Loads the module file at path (an empty path, where COM has a registry, means the class as
    // registered there). S_OK, or the failure with a one-line explanation in *detail
    // (HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) or ERROR_PROC_NOT_FOUND when the file or its
    // DllGetClassObject cannot be had).
    HRESULT load(const std::string& path, std::string* detail);

    // Creates a new, unaggregated effect of class clsid through the module's class factory and
    // stores its IUnknown, holding the one reference, in *effect. The failing HRESULT of
    // DllGetClassObject or CreateInstance otherwise, with *effect null.
    HRESULT createEffect(REFCLSID clsid, IUnknown** effect);

    bool loaded() const { return handle != nullptr; }

  private:
    void unload();
    // createEffect through the module's DllGetClassObject, which must be loaded; *effect is set
    // only on success.
    HRESULT createThroughClassFactory(REFCLSID clsid, IUnknown** effect);

    void* handle = nullptr;          // the platform's module handle
    void* getClassObject = nullptr;  // the module's DllGetClassObject
};
