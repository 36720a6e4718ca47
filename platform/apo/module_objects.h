#pragma once
#include <atomic>
#include <cstdint>

// Live COM objects whose code lives in this module: effects and the format objects it hands out
// (class factories are not counted; LockServer keeps the module for their holders). The module
// may be unloaded only while it is zero, so every such object counts itself for its whole life,
// until its destructor has run.
extern std::atomic<std::int32_t> g_objectCount;
