#pragma once
#include <optional>
#include <string>
#include <vector>

// One render endpoint as the registry describes it.
struct Endpoint {
    std::string guid;  // "{...}", the name of its key under the Render endpoints
    std::string name;  // "Speakers (XYZ Audio Adapter)", or what of it is stored
    unsigned long state = 0;
    bool attached = false;              // a value of its FxProperties names the effect now
    bool recorded = false;              // velomar attach saved its values (a backup exists)
    bool enhancementsDisabled = false;  // PKEY_AudioEndpoint_Disable_SysFx set
    bool isDefault = false;             // the default console render endpoint
    // The effect the endpoint has now, in words: "Velomar", "a maker's stream effect {...}" (with
    // the name it is registered under before its CLSID, where it has one),
    // "Windows' own enhancements (LFX/GFX)", "enhancements off", "none".
    std::string effectNow;
    // What attach would switch off or on there, one sentence each.
    std::vector<std::string> attachChanges;

    bool active() const;
    bool lost() const { return recorded && !attached; }  // replaced since velomar attach
};

// "active", "disabled", "not present", "unplugged".
std::string stateName(unsigned long state);

// Every render endpoint under the MMDevices tree, in the registry's order. defaultGuid marks the
// default one (empty: none known).
std::vector<Endpoint> readRenderEndpoints(const std::string& defaultGuid);
std::optional<Endpoint> readRenderEndpoint(const std::string& guid, const std::string& defaultGuid);

// The endpoint as a person knows it: its name, or "the playback device {guid}" when it has none
// or is gone.
std::string deviceName(const std::string& guid);

// The endpoint key's name from what a user gives: "{guid}" or the MMDevice id
// "{0.0.0.00000000}.{guid}", any case. Nothing else, so that no text reaches the registry path
// but a GUID. The result is the key's own spelling when the endpoint exists.
std::optional<std::string> endpointGuidFromId(const std::string& id);

struct RegistryValue;

// True when value names the effect's CLSID: a CLSID text equal to it (any case), or a list
// (REG_MULTI_SZ) that holds it.
bool valueNamesEffect(const RegistryValue& value);

// Case-insensitive comparison of CLSID texts.
bool sameClsid(const std::wstring& a, const std::wstring& b);
