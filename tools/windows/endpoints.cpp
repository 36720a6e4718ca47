#include "tools/windows/endpoints.h"

#include <cctype>
#include <cwctype>

#include "tools/windows/endpoint_keys.h"
#include "tools/windows/registry_key.h"
#include "tools/windows/wide_string.h"

namespace {

std::wstring textValue(const std::optional<RegistryKey>& key, const std::wstring& name) {
    if (!key) return {};
    const std::optional<RegistryValue> value = key->read(name);
    if (!value) return {};
    return value->asText().value_or(L"");
}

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
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
bool isGuidText(const std::string& text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !isHex(text[i])) return false;
    }
    return true;
}

Endpoint describe(const std::wstring& guid, const std::string& defaultGuid) {
    Endpoint endpoint;
    endpoint.guid = toUtf8(guid);
    const std::wstring path = renderEndpointsPath + L"\\" + guid;
    std::optional<RegistryKey> key = RegistryKey::open(HKEY_LOCAL_MACHINE, path, KeyAccess::read);
    if (key) {
        if (std::optional<RegistryValue> state = key->read(deviceStateValue))
            endpoint.state = state->asNumber().value_or(0);
    }
    endpoint.name = endpointName(
        RegistryKey::open(HKEY_LOCAL_MACHINE, path + L"\\" + propertiesSubkey, KeyAccess::read));
    const std::optional<RegistryKey> effects =
        RegistryKey::open(HKEY_LOCAL_MACHINE, path + L"\\" + effectsSubkey, KeyAccess::read);
    if (effects) {
        if (std::optional<RegistryValue> sfx = effects->read(pkeyStreamEffectClsid))
            endpoint.attached = sameClsid(sfx->asText().value_or(L""), effectClsidText);
        if (std::optional<RegistryValue> composite = effects->read(pkeyCompositeStreamEffectClsid))
            for (const std::wstring& clsid :
                 composite->asTexts().value_or(std::vector<std::wstring>{}))
                endpoint.attached = endpoint.attached || sameClsid(clsid, effectClsidText);
        if (std::optional<RegistryValue> disabled = effects->read(pkeyDisableSysFx))
            endpoint.enhancementsDisabled = disabled->asNumber().value_or(0) != 0;
    }
    endpoint.recorded =
        RegistryKey::open(HKEY_LOCAL_MACHINE, attachedKeyPath + L"\\" + guid, KeyAccess::read)
            .has_value();
    endpoint.isDefault = !defaultGuid.empty() && sameClsid(toWide(defaultGuid), guid);
    return endpoint;
}

}  // namespace

bool Endpoint::active() const {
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
    return "state " + std::to_string(state);
}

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
    for (Endpoint& endpoint : readRenderEndpoints(defaultGuid))
        if (sameClsid(toWide(endpoint.guid), toWide(guid))) return endpoint;
    return std::nullopt;
}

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
    return guid;
}

bool sameClsid(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}
