#include "module/class_factory.h"

#include <cstring>
#include <new>

#include "effect/velomar_apo.h"
#include "module/module_state.h"
#include "module/object_memory.h"

ClassFactory* ClassFactory::create() noexcept {
    void* memory = allocateObject(sizeof(ClassFactory));
    if (memory == nullptr) return nullptr;
    return new (memory) ClassFactory();
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppvObject = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() {
    return static_cast<ULONG>(refCount.fetch_add(1) + 1);
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() {
    const LONG remaining = refCount.fetch_sub(1) - 1;
    if (remaining == 0) delete this;
    return static_cast<ULONG>(remaining);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                       void** ppvObject) {
    // An aggregating caller can only hold the inner unknown; anything else it asks for would
    // be an interface whose reference counting it does not control.
    if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    if (ppvObject == nullptr) return E_POINTER;

    void* memory = allocateObject(sizeof(VelomarAPO));
    if (memory == nullptr) {
        *ppvObject = nullptr;
        return E_OUTOFMEMORY;
    }
    // A new effect's memory is all zero before its constructor runs; every member has an
    // initialiser too, so no member depends on it.
    std::memset(memory, 0, sizeof(VelomarAPO));
    VelomarAPO* effect = new (memory) VelomarAPO(pUnkOuter);
    g_objectCount.fetch_add(1);

    // The query takes the caller's reference; releasing the creation reference leaves the
    // caller the only one, or destroys the effect when the query failed.
    const HRESULT hr = effect->NonDelegatingQueryInterface(riid, ppvObject);
    effect->NonDelegatingRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        g_lockCount.fetch_add(1);
    } else {
        g_lockCount.fetch_sub(1);
    }
    return S_OK;
}
