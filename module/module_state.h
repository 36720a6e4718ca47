#pragma once
#include <atomic>
#include <cstdint>

#include "platform/win32.h"

// Module-wide state, one instance per loaded module, all zero at load.
extern HMODULE g_moduleHandle;                   // set once by DllMain at process attach
extern std::atomic<std::int32_t> g_objectCount;  // live effect objects
extern std::atomic<std::int32_t> g_lockCount;    // outstanding IClassFactory::LockServer locks
