/*
 * Records the module handle from which DllRegisterServer later derives the file path.
 */
#include "module/module_exports.h"
#include "module/module_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
    if (fdwReason == DLL_PROCESS_ATTACH) g_moduleHandle = hinstDLL;
    return TRUE;
}
