#pragma once
#include "platform/apo/apo_types.h"

// Writes the audio engine's registration of an APO under
// HKEY_CLASSES_ROOT\AudioEngine\AudioProcessingObjects\{clsid}.
HRESULT RegisterAPO(const APO_REG_PROPERTIES* pProperties);
// Removes that key; 0x80070002 when it does not exist.
HRESULT UnregisterAPO(REFCLSID clsid);
