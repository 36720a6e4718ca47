/*
 * Defines the module's shared object count, which starts at zero.
 */
#include "platform/apo/module_objects.h"

std::atomic<std::int32_t> g_objectCount{0};
