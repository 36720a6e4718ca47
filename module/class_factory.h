#pragma once
#include <atomic>

#include "platform/win32.h"

// The factory COM obtains from DllGetClassObject: it builds VelomarAPO objects. Owned by its
// references; deletes itself at the last Release. Factories are not counted as live objects.
class ClassFactory final : public IClassFactory {
  public:
    // A new factory holding one reference, in memory from allocateObject; null when none can be
    // had.
    static ClassFactory* create() noexcept;

    // IID_IUnknown or IID_IClassFactory: this factory, with a reference added; else null and
    // E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    // The reference count after the change.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // A new effect, aggregated under pUnkOuter when given (which then may only ask for
    // IID_IUnknown and receives the inner unknown). E_OUTOFMEMORY with null stored when no
    // memory can be had; a failed query leaves no object behind.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppvObject) override;
    // Non-zero takes a server lock, zero gives one back; always S_OK.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

  private:
    ClassFactory() = default;

    std::atomic<LONG> refCount{1};
};
