/*
 * Answers the two questions COM asks of the module: which factory builds a class, and whether the
 * code may be unloaded. The second answer reads the counters that living objects and LockServer
 * keep.
 */
#include "effect/reg_properties.h"
#include "module/class_factory.h"
#include "module/module_exports.h"
#include "module/module_state.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    // The class is judged before ppv, so an unknown class gives CLASS_E_CLASSNOTAVAILABLE even
    // with a null ppv.
    if (!IsEqualCLSID(rclsid, CLSID_VelomarAPO)) return CLASS_E_CLASSNOTAVAILABLE;
    if (ppv == nullptr) return E_POINTER;

    ClassFactory* factory = ClassFactory::create();
    if (factory == nullptr) {
        *ppv = nullptr;
        return E_OUTOFMEMORY;
    }
    // On success the caller holds the only reference; on failure the factory is gone.
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow() {
    const bool inUse = g_objectCount.load(std::memory_order_relaxed) != 0 ||
                       g_lockCount.load(std::memory_order_relaxed) != 0;
    return inUse ? S_FALSE : S_OK;
}
