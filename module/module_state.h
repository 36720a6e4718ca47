#pragma once
#include <atomic>
#include <cstdint>

#include "platform/apo/module_objects.h"
#include "platform/win32.h"

// Module-wide state, one instance per loaded module, all zero at load.
extern HMODULE g_moduleHandle;                   // set once by DllMain at process attach
// g_objectCount (live objects of this module) is declared beside the objects that count in it.
extern std::atomic<std::int32_t> g_lockCount;    // outstanding IClassFactory::LockServer locks
