#pragma once
// The entry points of the module: DllMain for the loader, the four exports for COM and for
// registration tools. C linkage, so that they are found by their plain names.
#include "platform/win32.h"

// Keeps the module handle at DLL_PROCESS_ATTACH; TRUE for every reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// The class factory of the effect's class; CLASS_E_CLASSNOTAVAILABLE for any other class.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when no effect object lives and no server lock is held, else S_FALSE.
STDAPI DllCanUnloadNow();
// Writes the audio engine's registration and the COM class keys.
STDAPI DllRegisterServer();
// Removes both; 0x80070002 when the effect was not registered.
STDAPI DllUnregisterServer();
