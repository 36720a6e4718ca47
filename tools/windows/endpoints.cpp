/*
 * Reads the render endpoints from the registry and describes each one: its name, its state, the
 * effects on it now and what attaching would change. readRenderEndpoints walks the subkeys and has
 * describe fill one Endpoint each; readRenderEndpoint and deviceName search that same list, so a
 * lookup reads all endpoints anew. Nothing is cached and nothing is written. sameClsid and
 * valueNamesEffect hold the matching rules that decide whether a value is the effect's or a
 * maker's.
 */
#include "tools/windows/endpoints.h"

#include <cctype>
#include <cwctype>
#include <utility>

#include "tools/windows/endpoint_keys.h"
#include "tools/windows/registry_key.h"
#include "tools/windows/wide_string.h"

namespace {

// Folds a missing key, a missing value and a value that is not text into one empty string, so that
// callers test only for empty.
std::wstring textValue(const std::optional<RegistryKey>& key, const std::wstring& name) {
    if (!key) return {};
    const std::optional<RegistryValue> value = key->read(name);
    if (!value) return {};
    return value->asText().value_or(L"");
}

// Prefers the stored friendly name and otherwise composes one the way Windows does: "Speakers" and
// "XYZ Audio Adapter" become "Speakers (XYZ Audio Adapter)". With only one of the two parts that
// part stands alone, and with neither the name is empty.
std::string endpointName(const std::optional<RegistryKey>& properties) {
    const std::wstring friendly = textValue(properties, pkeyDeviceFriendlyName);
    if (!friendly.empty()) return toUtf8(friendly);
    const std::wstring description = textValue(properties, pkeyDeviceDesc);
    std::wstring adapter = textValue(properties, pkeyDeviceInterfaceFriendlyName);
    if (adapter.empty()) adapter = textValue(properties, storedAdapterName);
    if (description.empty()) return toUtf8(adapter);
    return toUtf8(adapter.empty() ? description : description + L" (" + adapter + L")");
}

bool isHex(char c) {
    // isxdigit is undefined for negative values, which a plain char from UTF-8 text can have.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
bool isGuidText(const std::string& text) {
    // 32 hexadecimal digits, 4 dashes and 2 braces make 38 characters. The size is tested first,
    // so front and back are not called on an empty string.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        // The groups have 8, 4, 4, 4 and 12 digits: after the brace at 0 the first group fills 1
        // to 8, so the dashes fall at 9, 14, 19 and 24.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !isHex(text[i])) return false;
    }
    return true;
}

// Collects the CLSIDs in a value other than the effect's own. The value may be a single text or a
// list, and empty entries are dropped, so an empty result can also mean a value that holds only
// Velomar.
std::vector<std::wstring> makersEffects(const std::optional<RegistryValue>& value) {
    std::vector<std::wstring> found;
    if (!value) return found;
    std::vector<std::wstring> all = value->asTexts().value_or(std::vector<std::wstring>{});
    if (std::optional<std::wstring> text = value->asText()) all.push_back(*text);
    for (const std::wstring& clsid : all)
        if (!clsid.empty() && !sameClsid(clsid, effectClsidText)) found.push_back(clsid);
    return found;
}

// The name a maker's effect is registered under: the audio engine's entry for it, else its COM
// class; "" when neither names it, or the value is no CLSID (nothing else goes into a path).
std::wstring registeredName(const std::wstring& clsid) {
    if (!isGuidText(toUtf8(clsid))) return {};
    const std::pair<std::wstring, const wchar_t*> places[] = {
        {L"AudioEngine\\AudioProcessingObjects\\" + clsid, L"FriendlyName"},
        {L"CLSID\\" + clsid, L""},
    };
    // The places are tried in order and the first name that is not empty wins; the empty value
    // name in the second reads the key's default value.
    for (const auto& [path, value] : places)
        if (const std::wstring name =
                textValue(RegistryKey::open(HKEY_CLASSES_ROOT, path, KeyAccess::read), value);
            !name.empty())
            return name;
    return {};
}

// "\"Realtek Audio Effects\" {...}, {...}": each effect by its registered name, where it has one,
// and its CLSID.
std::string listed(const std::vector<std::wstring>& clsids) {
    std::string text;
    for (const std::wstring& clsid : clsids) {
        const std::wstring name = registeredName(clsid);
        text += (text.empty() ? "" : ", ") + (name.empty() ? "" : "\"" + toUtf8(name) + "\" ") +
                toUtf8(clsid);
    }
    return text;
}

// The endpoint's effects now, and what attach would switch off or on there.
void describeEffects(const std::optional<RegistryKey>& effects, Endpoint& endpoint) {
    // Without an FxProperties key each read answers as if the value were missing, so the code
    // below needs no separate case for it.
    auto read = [&](const std::wstring& name) {
        return effects ? effects->read(name) : std::optional<RegistryValue>();
    };
    const std::vector<std::wstring> stream = makersEffects(read(pkeyStreamEffectClsid));
    const std::optional<RegistryValue> compositeValue = read(pkeyCompositeStreamEffectClsid);
    const std::vector<std::wstring> composite = makersEffects(compositeValue);
    // Here and in the next test the presence of a value counts, whatever it holds. The older slots
    // matter only while none of the newer ones is set.
    const bool inbox = read(L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1").has_value() ||
                       read(L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2").has_value();
    const bool modern = read(pkeyStreamEffectClsid) ||
                        read(L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6") ||
                        read(L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7");
    // The text is built in a fixed order: the maker's or Windows' effects, then Velomar in front,
    // then "none" if still empty, then the enhancements note. An endpoint with no effects and
    // enhancements disabled reads "none, enhancements off".
    std::string now;
    // When both places name a maker's effect, the list is the one shown.
    if (!stream.empty() || !composite.empty())
        now = "a maker's stream effect " + listed(composite.empty() ? stream : composite);
    else if (inbox && !modern)
        now = "Windows' own enhancements (LFX/GFX)";
    if (endpoint.attached) now = now.empty() ? "Velomar" : "Velomar and " + now;
    if (now.empty()) now = "none";
    if (endpoint.enhancementsDisabled) now += ", enhancements off";
    endpoint.effectNow = now;

    // An attached endpoint has no changes to announce, so attachChanges gets nothing here.
    if (endpoint.attached) return;
    // The presence of the list decides, even if it is empty; the single slot is looked at only
    // where there is no list.
    if (compositeValue)
        endpoint.attachChanges.push_back(
            "Velomar joins the list of stream effects; the maker's effects in it keep working");
    else if (!stream.empty())
        endpoint.attachChanges.push_back("Velomar replaces the maker's stream effect " +
                                         listed(stream) +
                                         ": its stream enhancements stop until velomar detach");
    // Independent of the branch above, as is the next test, so one endpoint can collect several
    // messages.
    if (inbox && !modern)
        endpoint.attachChanges.push_back(
            "Windows' own enhancements here (Loudness Equalization, Room Correction and the like) "
            "stop: Windows uses them only where no stream effect is set");
    if (endpoint.enhancementsDisabled)
        endpoint.attachChanges.push_back(
            "enhancements are switched on again, the maker's effects on this device too");
}

// Builds one endpoint from its key and the subkeys below it. Each key is optional, and a missing
// one leaves its fields at their defaults. attached and enhancementsDisabled must be set before
// describeEffects, which reads both.
Endpoint describe(const std::wstring& guid, const std::string& defaultGuid) {
    Endpoint endpoint;
    endpoint.guid = toUtf8(guid);
    const std::wstring path = renderEndpointsPath + L"\\" + guid;
    std::optional<RegistryKey> key = RegistryKey::open(HKEY_LOCAL_MACHINE, path, KeyAccess::read);
    if (key) {
        // A state stored as something other than a number becomes 0, which matches none of the
        // known states.
        if (std::optional<RegistryValue> state = key->read(deviceStateValue))
            endpoint.state = state->asNumber().value_or(0);
    }
    endpoint.name = endpointName(
        RegistryKey::open(HKEY_LOCAL_MACHINE, path + L"\\" + propertiesSubkey, KeyAccess::read));
    const std::optional<RegistryKey> effects =
        RegistryKey::open(HKEY_LOCAL_MACHINE, path + L"\\" + effectsSubkey, KeyAccess::read);
    if (effects) {
        // In any slot or list: set by velomar, by other means or left after a partial rewrite.
        for (const std::wstring& name : effects->valueNames())
            if (std::optional<RegistryValue> value = effects->read(name))
                endpoint.attached = endpoint.attached || valueNamesEffect(*value);
        if (std::optional<RegistryValue> disabled = effects->read(pkeyDisableSysFx))
            endpoint.enhancementsDisabled = disabled->asNumber().value_or(0) != 0;
    }
    describeEffects(effects, endpoint);
    // Whether attach left a record is separate from attached: either can be true without the
    // other, for example when the effect was set by other means.
    endpoint.recorded =
        RegistryKey::open(HKEY_LOCAL_MACHINE, attachedKeyPath + L"\\" + guid, KeyAccess::read)
            .has_value();
    // An empty default means it is not known, and then no endpoint is marked.
    endpoint.isDefault = !defaultGuid.empty() && sameClsid(toWide(defaultGuid), guid);
    return endpoint;
}

}  // namespace

bool Endpoint::active() const {
    // Compares the whole number and does not test a bit, so a state with further bits set is not
    // active.
    return state == deviceStateActive;
}

std::string stateName(unsigned long state) {
    switch (state) {
        case deviceStateActive:
            return "active";
        case deviceStateDisabled:
            return "disabled";
        case deviceStateNotPresent:
            return "not present";
        case deviceStateUnplugged:
            return "unplugged";
        default:
            break;
    }
    // Keeps an unknown number visible: 0 gives "state 0".
    return "state " + std::to_string(state);
}

// Subkeys whose names are not GUIDs are skipped before anything is read from them. A missing
// Render key gives an empty list, not a failure.
std::vector<Endpoint> readRenderEndpoints(const std::string& defaultGuid) {
    std::vector<Endpoint> endpoints;
    const std::optional<RegistryKey> render =
        RegistryKey::open(HKEY_LOCAL_MACHINE, renderEndpointsPath, KeyAccess::read);
    if (!render) return endpoints;
    for (const std::wstring& guid : render->subkeyNames())
        if (isGuidText(toUtf8(guid))) endpoints.push_back(describe(guid, defaultGuid));
    return endpoints;
}

std::optional<Endpoint> readRenderEndpoint(const std::string& guid,
                                           const std::string& defaultGuid) {
    // Matches without regard to case, so the caller may spell the GUID either way; the result
    // carries the key's own spelling.
    for (Endpoint& endpoint : readRenderEndpoints(defaultGuid))
        if (sameClsid(toWide(endpoint.guid), toWide(guid))) return endpoint;
    return std::nullopt;
}

std::string deviceName(const std::string& guid) {
    const std::optional<Endpoint> endpoint = readRenderEndpoint(guid, "");
    // Falls back to the GUID both when the endpoint does not exist and when it has no name, so a
    // message always has something to call it.
    return endpoint && !endpoint->name.empty() ? endpoint->name : "the playback device " + guid;
}

// Accepts a full MMDevice id or a bare GUID: "{0.0.0.00000000}.{guid}" loses its prefix, and an id
// with another prefix fails the GUID test. nullopt means that the text is no render endpoint id. A
// returned GUID does not prove that the endpoint exists.
std::optional<std::string> endpointGuidFromId(const std::string& id) {
    static const std::string renderPrefix = "{0.0.0.00000000}.";
    std::string guid = id;
    if (guid.size() > renderPrefix.size() &&
        guid.compare(0, renderPrefix.size(), renderPrefix) == 0)
        guid = guid.substr(renderPrefix.size());
    if (!isGuidText(guid)) return std::nullopt;
    // The key's own spelling, so that what the tool writes names it as Windows does.
    const std::optional<RegistryKey> render =
        RegistryKey::open(HKEY_LOCAL_MACHINE, renderEndpointsPath, KeyAccess::read);
    if (render)
        for (const std::wstring& stored : render->subkeyNames())
            if (sameClsid(stored, toWide(guid))) return toUtf8(stored);
    // No key has this name, or the list could not be opened; the caller's spelling is kept.
    return guid;
}

// Compares without regard to case, because the same GUID is written in upper case in some places
// and lower case in others. The size test comes first and keeps b[i] within range.
bool sameClsid(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

// A single text must equal the CLSID as a whole, and its answer is final; a list matches if one
// entry does. A value that is neither does not name the effect.
bool valueNamesEffect(const RegistryValue& value) {
    if (std::optional<std::wstring> text = value.asText()) return sameClsid(*text, effectClsidText);
    if (std::optional<std::vector<std::wstring>> list = value.asTexts())
        for (const std::wstring& entry : *list)
            if (sameClsid(entry, effectClsidText)) return true;
    return false;
}
