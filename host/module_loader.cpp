/*
 * Holds the module ownership and class factory code that does not depend on the platform. Moves
 * empty the source, so that one object at a time unloads the module, and an effect is made by
 * asking the module for its class factory and the factory for the object.
 */
#include "host/module_loader.h"

#include <utility>

namespace {

// DllGetClassObject follows COM's standard calling convention, as its methods do.
using DllGetClassObjectFunction = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);

}  // namespace

ApoModule::~ApoModule() {
    unload();
}

ApoModule::ApoModule(ApoModule&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)),
      getClassObject(std::exchange(other.getClassObject, nullptr)) {}

ApoModule& ApoModule::operator=(ApoModule&& other) noexcept {
    if (this != &other) {
        unload();
        handle = std::exchange(other.handle, nullptr);
        getClassObject = std::exchange(other.getClassObject, nullptr);
    }
    return *this;
}

HRESULT ApoModule::createThroughClassFactory(REFCLSID clsid, IUnknown** effect) {
    auto dllGetClassObject = reinterpret_cast<DllGetClassObjectFunction>(getClassObject);
    IClassFactory* factory = nullptr;
    HRESULT hr = dllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (factory == nullptr) return E_POINTER;
    IUnknown* created = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&created));
    // Released before the result is looked at, so that success and failure both give the factory
    // back.
    factory->Release();
    if (FAILED(hr)) return hr;
    if (created == nullptr) return E_POINTER;
    *effect = created;
    return S_OK;
}
