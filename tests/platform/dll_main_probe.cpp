// A module whose DllMain records what the loader glue tells it.
#include "platform/win32.h"

using DllMainObserver = void (*)(HINSTANCE module, DWORD reason);

namespace {

// Plain globals with constant starting values, so they are ready before DllMain runs on load.
HINSTANCE attachedModule = nullptr;
int attachCalls = 0;
DllMainObserver observer = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        attachedModule = hinstDLL;
        ++attachCalls;
    }
    // The observer can only be set once the module is loaded, so an attach is seen through the
    // counters and the unload through this call.
    if (observer != nullptr) observer(hinstDLL, fdwReason);
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) HINSTANCE probeAttachedModule() {
    return attachedModule;
}
extern "C" __attribute__((visibility("default"))) int probeAttachCalls() {
    return attachCalls;
}
extern "C" __attribute__((visibility("default"))) void probeObserve(DllMainObserver callback) {
    observer = callback;
}
