#include "tools/windows/attachment.h"

#include <map>
#include <optional>

#include "tools/common/tool_failure.h"
#include "tools/windows/endpoint_keys.h"
#include "tools/windows/endpoints.h"
#include "tools/windows/privileges.h"
#include "tools/windows/registry_key.h"
#include "tools/windows/wide_string.h"

namespace {

const std::wstring savedSubkey = L"Saved";
const std::wstring writtenSubkey = L"Written";
const std::wstring createdEffectsKeyValue = L"FxPropertiesCreated";

// The only values attach ever changes, and so the only ones detach puts back.
const std::wstring* const changedProperties[] = {&pkeyStreamEffectClsid,
                                                 &pkeyCompositeStreamEffectClsid,
                                                 &pkeyStreamProcessingModes, &pkeyDisableSysFx};

using Values = std::map<std::wstring, RegistryValue>;  // by the property's canonical name

std::wstring endpointPath(const std::string& guid) {
    return renderEndpointsPath + L"\\" + toWide(guid);
}

std::wstring effectsPath(const std::string& guid) {
    return endpointPath(guid) + L"\\" + effectsSubkey;
}

std::wstring recordPath(const std::string& guid) {
    return attachedKeyPath + L"\\" + toWide(guid);
}

ToolFailure registryFailure(const std::string& what, LONG error) {
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD)
        return badInput(elevationNeeded);
    return badInput(what + ": " + systemMessage(static_cast<unsigned long>(error)));
}

// The changed properties present in key, by canonical name.
Values readProperties(const std::optional<RegistryKey>& key) {
    Values values;
    if (!key) return values;
    for (const std::wstring* name : changedProperties)
        if (std::optional<RegistryValue> value = key->read(*name)) values[*name] = *value;
    return values;
}

bool containsClsid(const std::vector<std::wstring>& list, const std::wstring& clsid) {
    for (const std::wstring& entry : list)
        if (sameClsid(entry, clsid)) return true;
    return false;
}

// The values the endpoint's effects must hold for the effect to load as its stream effect.
Values attachedValues(const Values& current) {
    Values wanted;
    wanted[pkeyStreamEffectClsid] = RegistryValue::text(effectClsidText);
    if (auto found = current.find(pkeyCompositeStreamEffectClsid); found != current.end()) {
        if (std::optional<std::vector<std::wstring>> list = found->second.asTexts()) {
            // After the effects already there, which keep working.
            if (!containsClsid(*list, effectClsidText)) list->push_back(effectClsidText);
            wanted[pkeyCompositeStreamEffectClsid] = RegistryValue::texts(*list);
        }
    }
    auto modes = current.find(pkeyStreamProcessingModes);
    std::vector<std::wstring> modeList;
    if (modes != current.end())
        modeList = modes->second.asTexts().value_or(std::vector<std::wstring>{});
    if (modes == current.end() || !containsClsid(modeList, defaultProcessingMode)) {
        modeList.push_back(defaultProcessingMode);
        wanted[pkeyStreamProcessingModes] = RegistryValue::texts(modeList);
    }
    // Windows sets it by itself after the effects failed to load ten times.
    if (auto disabled = current.find(pkeyDisableSysFx);
        disabled != current.end() && disabled->second.asNumber().value_or(1) != 0)
        wanted[pkeyDisableSysFx] = RegistryValue::number(0);
    return wanted;
}

struct Record {
    Values saved;    // values present before attach, as they were
    Values written;  // values as attach wrote them; a name not in saved was absent
    bool createdEffectsKey = false;
};

std::optional<Record> readRecord(const std::string& guid) {
    const std::optional<RegistryKey> key =
        RegistryKey::open(HKEY_LOCAL_MACHINE, recordPath(guid), KeyAccess::read);
    if (!key) return std::nullopt;
    Record record;
    record.saved = readProperties(RegistryKey::open(
        HKEY_LOCAL_MACHINE, recordPath(guid) + L"\\" + savedSubkey, KeyAccess::read));
    record.written = readProperties(RegistryKey::open(
        HKEY_LOCAL_MACHINE, recordPath(guid) + L"\\" + writtenSubkey, KeyAccess::read));
    if (std::optional<RegistryValue> created = key->read(createdEffectsKeyValue))
        record.createdEffectsKey = created->asNumber().value_or(0) != 0;
    return record;
}

void writeValues(const std::wstring& path, const Values& values) {
    LONG error = deleteKeyTree(HKEY_LOCAL_MACHINE, path);
    if (error != ERROR_SUCCESS) throw registryFailure("cannot write the record of attach", error);
    bool created = false;
    std::optional<RegistryKey> key =
        RegistryKey::create(HKEY_LOCAL_MACHINE, path, KeyAccess::write, &created, &error);
    if (!key) throw registryFailure("cannot write the record of attach", error);
    for (const auto& [name, value] : values) {
        error = key->write(name, value);
        if (error != ERROR_SUCCESS)
            throw registryFailure("cannot write the record of attach", error);
    }
}

void writeRecord(const std::string& guid, const Record& record) {
    bool created = false;
    LONG error = ERROR_SUCCESS;
    std::optional<RegistryKey> key = RegistryKey::create(HKEY_LOCAL_MACHINE, recordPath(guid),
                                                         KeyAccess::write, &created, &error);
    if (!key) throw registryFailure("cannot write the record of attach", error);
    writeValues(recordPath(guid) + L"\\" + savedSubkey, record.saved);
    writeValues(recordPath(guid) + L"\\" + writtenSubkey, record.written);
    error =
        key->write(createdEffectsKeyValue, RegistryValue::number(record.createdEffectsKey ? 1 : 0));
    if (error != ERROR_SUCCESS) throw registryFailure("cannot write the record of attach", error);
}

void removeRecord(const std::string& guid) {
    const LONG error = deleteKeyTree(HKEY_LOCAL_MACHINE, recordPath(guid));
    if (error != ERROR_SUCCESS) throw registryFailure("cannot remove the record of attach", error);
}

// The stored spelling of a property's value in key, or its canonical name for a new value.
std::wstring nameIn(const RegistryKey& key, const std::wstring& name) {
    return key.storedName(name).value_or(name);
}

// Writes each of values over the endpoint's; a name mapped to nothing is removed. Returns the
// first error, after having tried every value.
LONG applyValues(const RegistryKey& effects,
                 const std::map<std::wstring, std::optional<RegistryValue>>& values) {
    LONG first = ERROR_SUCCESS;
    for (const auto& [name, value] : values) {
        const std::wstring stored = nameIn(effects, name);
        LONG error = ERROR_SUCCESS;
        if (value)
            error = effects.write(stored, *value);
        else if (effects.storedName(name))
            error = effects.remove(stored);
        if (first == ERROR_SUCCESS) first = error;
    }
    return first;
}

// What the endpoint held before attach, for each name attach wrote.
std::map<std::wstring, std::optional<RegistryValue>> savedState(const Record& record) {
    std::map<std::wstring, std::optional<RegistryValue>> state;
    for (const auto& [name, value] : record.written) {
        auto saved = record.saved.find(name);
        state[name] = saved == record.saved.end() ? std::nullopt : std::optional(saved->second);
    }
    return state;
}

// Removes the FxProperties key attach created once nothing is left in it. False when it stays
// although it is empty.
bool deleteEffectsKeyIfEmpty(const std::string& guid) {
    std::optional<RegistryKey> effects =
        RegistryKey::open(HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::read);
    if (!effects || !effects->valueNames().empty() || !effects->subkeyNames().empty()) return true;
    effects.reset();
    std::optional<RegistryKey> endpoint =
        RegistryKey::open(HKEY_LOCAL_MACHINE, endpointPath(guid), KeyAccess::backupRestore);
    return endpoint && RegDeleteKeyExW(endpoint->handle(), effectsSubkey.c_str(), KEY_WOW64_64KEY,
                                       0) == ERROR_SUCCESS;
}

}  // namespace

AttachOutcome attachEndpoint(const std::string& guid) {
    if (!RegistryKey::open(HKEY_LOCAL_MACHINE, endpointPath(guid), KeyAccess::read))
        throw badInput(guid + ": no such render endpoint (velomar devices --all lists them)");
    const std::optional<RegistryKey> effectsNow =
        RegistryKey::open(HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::read);
    const Values current = readProperties(effectsNow);
    const Values wanted = attachedValues(current);
    const std::optional<Record> earlier = readRecord(guid);

    Record record;
    record.createdEffectsKey = !effectsNow || (earlier && earlier->createdEffectsKey);
    std::map<std::wstring, std::optional<RegistryValue>> changes;
    // A value still as an earlier attach wrote it keeps its saved original; one that Windows or
    // a driver changed since is the endpoint's own value now, and that is what is saved.
    auto keep = [&](const std::wstring& name, const RegistryValue& value) {
        auto now = current.find(name);
        const bool ours = earlier && earlier->written.count(name) != 0 && now != current.end() &&
                          now->second == earlier->written.at(name);
        if (ours) {
            if (auto saved = earlier->saved.find(name); saved != earlier->saved.end())
                record.saved[name] = saved->second;
        } else if (now != current.end()) {
            record.saved[name] = now->second;
        }
        record.written[name] = value;
    };
    for (const auto& [name, value] : wanted) {
        auto now = current.find(name);
        if (now != current.end() && now->second == value) continue;
        changes[name] = value;
        keep(name, value);
    }
    if (earlier)
        for (const auto& [name, value] : earlier->written) {
            auto now = current.find(name);
            if (record.written.count(name) == 0 && now != current.end() && now->second == value)
                keep(name, value);
        }
    // Attached already, by velomar or by other means: nothing changes, nothing is recorded anew.
    if (changes.empty()) return AttachOutcome::alreadyAttached;

    writeRecord(guid, record);
    bool created = false;
    LONG error = ERROR_SUCCESS;
    std::optional<RegistryKey> effects = RegistryKey::create(
        HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::backupRestore, &created, &error);
    if (!effects) {
        if (!earlier) removeRecord(guid);
        throw registryFailure(guid + ": cannot open the endpoint's effects", error);
    }
    error = applyValues(*effects, changes);
    if (error != ERROR_SUCCESS) {
        applyValues(*effects, savedState(record));
        effects.reset();
        if (record.createdEffectsKey) deleteEffectsKeyIfEmpty(guid);
        removeRecord(guid);
        throw registryFailure(guid + ": cannot write the endpoint's effects (nothing changed)",
                              error);
    }
    return AttachOutcome::attached;
}

DetachOutcome detachEndpoint(const std::string& guid) {
    const std::optional<Record> record = readRecord(guid);
    if (!record) throw badInput(guid + ": velomar attach has no record of this endpoint");
    DetachOutcome outcome;
    const Values current =
        readProperties(RegistryKey::open(HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::read));
    for (const auto& [name, value] : record->written) {
        auto now = current.find(name);
        if (now == current.end() || !(now->second == value))
            outcome.replaced.push_back(toUtf8(name));
    }
    if (outcome.replaced.empty()) {
        LONG error = ERROR_SUCCESS;
        std::optional<RegistryKey> effects = RegistryKey::open(
            HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::backupRestore, &error);
        if (!effects) throw registryFailure(guid + ": cannot open the endpoint's effects", error);
        error = applyValues(*effects, savedState(*record));
        if (error != ERROR_SUCCESS)
            throw registryFailure(guid + ": cannot restore the endpoint's effects", error);
        effects.reset();
        if (record->createdEffectsKey) outcome.emptyKeyLeft = !deleteEffectsKeyIfEmpty(guid);
        outcome.restored = true;
    }
    removeRecord(guid);
    return outcome;
}

std::vector<std::string> recordedEndpoints() {
    std::vector<std::string> guids;
    const std::optional<RegistryKey> attached =
        RegistryKey::open(HKEY_LOCAL_MACHINE, attachedKeyPath, KeyAccess::read);
    if (attached)
        for (const std::wstring& name : attached->subkeyNames()) guids.push_back(toUtf8(name));
    return guids;
}

void removeEmptyRecordKeys() {
    for (const std::wstring* path : {&attachedKeyPath, &velomarKeyPath}) {
        const std::optional<RegistryKey> key =
            RegistryKey::open(HKEY_LOCAL_MACHINE, *path, KeyAccess::read);
        if (!key || !key->subkeyNames().empty() || !key->valueNames().empty()) return;
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), KEY_WOW64_64KEY, 0);
    }
}
