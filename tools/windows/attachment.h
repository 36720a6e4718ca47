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

// What detach did with an endpoint.
enum class DetachResult {
    restored,      // nothing of the effect is left, the record is removed
    notAttached,   // no record and the effect in none of its values: nothing changed
    incomplete,    // something could not be put back; the record is kept (see below)
    endpointGone,  // the endpoint is no longer in the registry: nothing can point at the
                   // effect there, and its record is removed
};

struct DetachOutcome {
    DetachResult result = DetachResult::notAttached;
    bool changed = false;  // any value of the endpoint was written or removed
    // Values that Windows or the driver set since attach, neither as attach wrote them nor as
    // they were before: left as they are (their saved form stays in the record, but for repair).
    std::vector<std::wstring> leftAsSet;
    // Values that still name the effect and that detach has no saved form of (attached by other
    // means, by an older version, or left after a partial rewrite): repair removes it from them.
    std::vector<std::wstring> stillNamingEffect;
    bool recordKept = false;
    bool emptyKeyLeft = false;  // the FxProperties key attach created could not go
};

// Puts back, value by value, what attach saved: a value still as attach wrote it goes back to its
// saved form; a composite list that still holds the effect loses it and keeps the rest as it is
// now; a value back at its saved form already stays. The record goes only when nothing is left
// to put back. With repair, the effect's CLSID is removed from every value of the endpoint's
// FxProperties that names it (a stream, mode or endpoint effect slot goes back to its saved form,
// or is removed where nothing is saved; a list loses the CLSID), the values Windows or the driver
// set since are left as they are, and the record is removed. Throws ToolFailure when a value
// cannot be written (the record is kept).
DetachOutcome detachEndpoint(const std::string& guid, bool repair = false);

// The render endpoints whose FxProperties name the effect in any value, as their keys are named.
std::vector<std::string> endpointsNamingEffect();

// "stream effect", "list of stream effects", ... : a value's name in a person's words, never the
// property key (which goes after "details:").
std::string propertyWords(const std::wstring& name);

// The endpoints velomar attach has a record of, as their keys are named.
std::vector<std::string> recordedEndpoints();

// Removes HKLM\SOFTWARE\Velomar once nothing is recorded under it.
void removeEmptyRecordKeys();
