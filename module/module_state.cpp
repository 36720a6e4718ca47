/*
 * Defines the handle and lock count the entry points share, constant-initialised before DllMain
 * runs.
 */
#include "module/module_state.h"

HMODULE g_moduleHandle = nullptr;
std::atomic<std::int32_t> g_lockCount{0};
