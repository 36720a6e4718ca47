#pragma once
#include "platform/apo/apo_types.h"

// The class of the one effect this module provides.
inline constexpr CLSID CLSID_VelomarAPO{
    0x3F8B1D64, 0x52A7, 0x4C19, {0x9E, 0x06, 0xB7, 0xD2, 0xA5, 0xC4, 0xE8, 0x13}};

// How the effect describes itself to the audio engine: class, name, flags, one input and one
// output connection, any number of instances, IAudioProcessingObject as its interface. Filled by
// static initialisation and never changed, so any thread may read it.
extern const APO_REG_PROPERTIES g_regProperties;
