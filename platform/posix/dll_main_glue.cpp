// Calls the module's DllMain when the shared library that links this file is loaded and unloaded,
// as the Windows loader does for a DLL. Linked into that library only, never into programs.
#include <dlfcn.h>

#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

namespace {

const char marker = 0;

// The load address of this shared object, which GetModuleFileNameW maps back to its file.
HINSTANCE thisModule() {
    Dl_info info{};
    if (dladdr(&marker, &info) == 0) return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}

// The loader has no way to be told that attaching failed, so DllMain's answer is not used.
__attribute__((constructor)) void attachModule() {
    DllMain(thisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void detachModule() {
    DllMain(thisModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
