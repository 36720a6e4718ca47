#pragma once
#include <string>
#include <vector>

// Attaching the effect to a render endpoint: it becomes the endpoint's stream effect
// (PKEY_FX_StreamEffectClsid, and in PKEY_CompositeFX_StreamEffectClsid where the endpoint has that
// list), the default processing mode is among the stream's modes, and enhancements are on.
// Every value this changes is saved first, with its type and bytes, under
// HKLM\SOFTWARE\Velomar\Attached\{endpoint}, together with the values as attach wrote them.
// Needs the backup and restore privileges (enabled by the caller); failures are thrown as
// ToolFailure, and a failure half-way puts back what was already written.

enum class AttachOutcome { attached, alreadyAttached };

// guid: the endpoint key's name ("{...}"). An endpoint that does not exist is a failure.
AttachOutcome attachEndpoint(const std::string& guid);

struct DetachOutcome {
    bool restored = false;              // the saved values are back, the record removed
    std::vector<std::string> replaced;  // values no longer as attach wrote them (left alone)
    bool emptyKeyLeft = false;          // the FxProperties key attach created could not go
};

// Puts back, byte for byte, the values attach saved, and removes the record. When any value is no
// longer the one attach wrote (Windows or a driver replaced it), nothing is restored, the values
// are left as they are and the record is removed; replaced names them. No record is a failure.
DetachOutcome detachEndpoint(const std::string& guid);

// The endpoints velomar attach has a record of, as their keys are named.
std::vector<std::string> recordedEndpoints();

// Removes HKLM\SOFTWARE\Velomar once nothing is recorded under it.
void removeEmptyRecordKeys();
