#pragma once
#include "platform/apo/apo_interfaces.h"

// A new IAudioMediaType (reference count 1) describing *pUncompressedAudioFormat.
// E_POINTER for a null argument, E_OUTOFMEMORY when no memory can be had.
HRESULT CreateAudioMediaTypeFromUncompressedAudioFormat(const UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat,
                                                        IAudioMediaType** ppIAudioMediaType);
