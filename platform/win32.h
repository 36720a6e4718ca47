#pragma once
// The Win32 and COM subset the effect is written against, by its Windows names.
// On Windows these are the system's own declarations; elsewhere the stand-in in platform/posix.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <mmreg.h>
#else
#include "platform/posix/types.h"
#include "platform/posix/com.h"
#include "platform/posix/kernel.h"
#include "platform/posix/change_notification.h"
#include "platform/posix/registry.h"
#include "platform/posix/module.h"
#include "platform/posix/mmreg.h"
#endif
