/*
 * Puts the effect into an endpoint's effect values in the registry and takes it out again, with a
 * record of what was there before. Attaching reads the current values, works out the wanted ones,
 * and writes the record before it touches the endpoint, so that a change broken off halfway can
 * still be undone. Detaching compares each recorded value in three states, before attach, as
 * attach wrote it and now, and leaves alone what others have changed unless it still names the
 * effect. The record goes once nothing is left to undo, or when repair is asked for. Both write
 * the endpoint's values with backupRestore access, so the caller must see to the rights first.
 */
#include "tools/windows/attachment.h"

#include <cwctype>
#include <map>
#include <optional>

#include "tools/common/tool_failure.h"
#include "tools/windows/endpoint_keys.h"
#include "tools/windows/endpoints.h"
#include "tools/windows/privileges.h"
#include "tools/windows/registry_key.h"
#include "tools/windows/wide_string.h"

namespace {

// Each endpoint's record is a key named by its id, with two subkeys and one number under these
// names. They are stored in the registry, so with other names here the existing records would no
// longer be read.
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

// The record lies outside the endpoint's own key, so it outlives an endpoint that is removed from
// Windows; detachEndpoint needs that to tell a vanished device from an unknown id.
std::wstring recordPath(const std::string& guid) {
    return attachedKeyPath + L"\\" + toWide(guid);
}

// A step on the registry that Windows refused: the words first, the key and the code after.
ToolFailure registryFailure(const std::string& words, const std::wstring& key, LONG error) {
    return windowsRefusal(words, "HKLM\\" + toUtf8(key), static_cast<unsigned long>(error));
}

// Used only while the record is being written. attachEndpoint does that before it opens the
// effects for writing, which is what makes "changed nothing" true.
constexpr char recordNotWritten[] =
    "Velomar cannot save what attaching changes, so it changed nothing";

// The changed properties present in key, by canonical name.
Values readProperties(const std::optional<RegistryKey>& key) {
    Values values;
    if (!key) return values;
    // Values are filed under the canonical name, whatever the spelling in the registry, so the
    // endpoint's values and both halves of a record can be matched by name. A property that is
    // absent or cannot be read has no entry.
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
    // Holds only what has to be set. Processing modes that already include the default one get no
    // entry, nor does a disable switch that is absent or 0; a switch that is nonzero or not a
    // number is set to 0.
    Values wanted;
    // The single stream effect is replaced outright, as the value has room for one. The CLSID that
    // was there survives in the record.
    wanted[pkeyStreamEffectClsid] = RegistryValue::text(effectClsidText);
    // The list is extended only where one exists: {A} becomes {A, effect}. An endpoint without it
    // does not get one, and a value that is not a list is left as it is.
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
    // An absent value becomes a list of just the default mode, and {M} becomes {M, default}. A
    // value that cannot be read as a list counts as empty and is replaced.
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

// Each name in saved is also in written, so walking written reaches the whole record. For an
// endpoint that had no effects key, saved is empty, written holds the stream effect and its
// processing modes, and createdEffectsKey is true.
struct Record {
    Values saved;    // values present before attach, as they were
    Values written;  // values as attach wrote them; a name not in saved was absent
    // True when the endpoint had no effects key before attach. Only then may detach delete the key
    // once it is empty.
    bool createdEffectsKey = false;
};

std::optional<Record> readRecord(const std::string& guid) {
    const std::optional<RegistryKey> key =
        RegistryKey::open(HKEY_LOCAL_MACHINE, recordPath(guid), KeyAccess::read);
    // No key means there is no record of this endpoint. If the key is there but a subkey is
    // missing, that half of the record reads as empty.
    if (!key) return std::nullopt;
    Record record;
    record.saved = readProperties(RegistryKey::open(
        HKEY_LOCAL_MACHINE, recordPath(guid) + L"\\" + savedSubkey, KeyAccess::read));
    record.written = readProperties(RegistryKey::open(
        HKEY_LOCAL_MACHINE, recordPath(guid) + L"\\" + writtenSubkey, KeyAccess::read));
    // A flag that is missing or not a number counts as false, so in doubt the effects key stays.
    if (std::optional<RegistryValue> created = key->read(createdEffectsKeyValue))
        record.createdEffectsKey = created->asNumber().value_or(0) != 0;
    return record;
}

void writeValues(const std::wstring& path, const Values& values) {
    // The old key goes first, so that no value of an earlier record stays among the new ones. A
    // leftover in the saved half would later be taken for the endpoint's original value.
    LONG error = deleteKeyTree(HKEY_LOCAL_MACHINE, path);
    if (error != ERROR_SUCCESS) throw registryFailure(recordNotWritten, path, error);
    bool created = false;
    std::optional<RegistryKey> key =
        RegistryKey::create(HKEY_LOCAL_MACHINE, path, KeyAccess::write, &created, &error);
    if (!key) throw registryFailure(recordNotWritten, path, error);
    for (const auto& [name, value] : values) {
        error = key->write(name, value);
        if (error != ERROR_SUCCESS) throw registryFailure(recordNotWritten, path, error);
    }
}

void writeRecord(const std::string& guid, const Record& record) {
    bool created = false;
    LONG error = ERROR_SUCCESS;
    std::optional<RegistryKey> key = RegistryKey::create(HKEY_LOCAL_MACHINE, recordPath(guid),
                                                         KeyAccess::write, &created, &error);
    if (!key) throw registryFailure(recordNotWritten, recordPath(guid), error);
    // Both halves are written even when empty: a name in the written half but not in the saved one
    // is how the record says that the value did not exist before.
    writeValues(recordPath(guid) + L"\\" + savedSubkey, record.saved);
    writeValues(recordPath(guid) + L"\\" + writtenSubkey, record.written);
    error =
        key->write(createdEffectsKeyValue, RegistryValue::number(record.createdEffectsKey ? 1 : 0));
    if (error != ERROR_SUCCESS) throw registryFailure(recordNotWritten, recordPath(guid), error);
}

void removeRecord(const std::string& guid) {
    // Takes the endpoint's key with both subkeys. The keys above it stay, for
    // removeEmptyRecordKeys to clear.
    const LONG error = deleteKeyTree(HKEY_LOCAL_MACHINE, recordPath(guid));
    if (error != ERROR_SUCCESS)
        throw registryFailure(
            deviceName(guid) + ": Velomar cannot remove its saved record of what attaching changed",
            recordPath(guid), error);
}

// An id given for an endpoint the registry does not have.
ToolFailure noSuchDevice(const std::string& guid) {
    return badInput("no playback device has the id " + guid +
                    " (velomar devices --all lists them all)");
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
    // One refused value does not keep the others from being written, which matters most when
    // values are being put back. Removing a value that is already absent counts as success.
    for (const auto& [name, value] : values) {
        const std::wstring stored = nameIn(effects, name);
        LONG error = ERROR_SUCCESS;
        if (value)
            error = effects.write(stored, *value);
        else if (effects.storedName(name))
            error = effects.remove(stored);
        // Later errors do not replace the first: results of 0, 5 and 32 give 5.
        if (first == ERROR_SUCCESS) first = error;
    }
    return first;
}

// What the endpoint held before attach, for each name attach wrote.
std::map<std::wstring, std::optional<RegistryValue>> savedState(const Record& record) {
    std::map<std::wstring, std::optional<RegistryValue>> state;
    // Goes through written and not saved, because a name missing from saved must still appear,
    // mapped to nothing, for applyValues to remove it.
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
    // A missing key and one still in use both give true, as neither is an empty key left behind.
    // The values must be checked here, because deleting a key takes its values along without
    // complaint.
    if (!effects || !effects->valueNames().empty() || !effects->subkeyNames().empty()) return true;
    // Closed first, as Windows finishes deleting a key only when the last handle to it is closed.
    effects.reset();
    // The key is deleted by name through its parent, so it is the endpoint's key that needs the
    // backupRestore access.
    std::optional<RegistryKey> endpoint =
        RegistryKey::open(HKEY_LOCAL_MACHINE, endpointPath(guid), KeyAccess::backupRestore);
    return endpoint && RegDeleteKeyExW(endpoint->handle(), effectsSubkey.c_str(), KEY_WOW64_64KEY,
                                       0) == ERROR_SUCCESS;
}

}  // namespace

AttachOutcome attachEndpoint(const std::string& guid) {
    // Checked before anything is written; without it, creating the effects key further down could
    // make a key for an endpoint that does not exist.
    if (!RegistryKey::open(HKEY_LOCAL_MACHINE, endpointPath(guid), KeyAccess::read))
        throw noSuchDevice(guid);
    // A missing effects key is an ordinary case: current is then empty and the key is made below.
    const std::optional<RegistryKey> effectsNow =
        RegistryKey::open(HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::read);
    const Values current = readProperties(effectsNow);
    const Values wanted = attachedValues(current);
    const std::optional<Record> earlier = readRecord(guid);

    Record record;
    // On a second attach the key is already there, made by the first. The earlier flag is carried
    // over, or detach would take the key for the endpoint's own and leave it behind.
    record.createdEffectsKey = !effectsNow || (earlier && earlier->createdEffectsKey);
    std::map<std::wstring, std::optional<RegistryValue>> changes;
    // A value still as an earlier attach wrote it keeps its saved original; one that Windows or
    // a driver changed since is the endpoint's own value now, and that is what is saved.
    auto keep = [&](const std::wstring& name, const RegistryValue& value) {
        auto now = current.find(name);
        const bool ours = earlier && earlier->written.count(name) != 0 && now != current.end() &&
                          now->second == earlier->written.at(name);
        // Say the value was A and an earlier attach wrote V. If V is still there, A stays the
        // saved value; saving V would make detach put the effect back. If a driver has since
        // written W, W is saved. If the value was or is now absent, nothing is saved, and detach
        // will remove it.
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
        // A value already as wanted needs no write. If an earlier attach wrote it, the next loop
        // brings it into the new record.
        if (now != current.end() && now->second == value) continue;
        changes[name] = value;
        keep(name, value);
    }
    // The new record replaces the old one whole, so entries still in force must be carried over.
    // If a driver overwrote only the stream effect, only that is in changes, but the processing
    // modes attach added earlier still need their saved original. A value no longer as attach
    // wrote it is dropped here, as it is now someone else's.
    if (earlier)
        for (const auto& [name, value] : earlier->written) {
            auto now = current.find(name);
            if (record.written.count(name) == 0 && now != current.end() && now->second == value)
                keep(name, value);
        }
    // Attached already, by velomar or by other means: nothing changes, nothing is recorded anew.
    if (changes.empty()) return AttachOutcome::alreadyAttached;

    // Written before the endpoint, so there is no moment when the effects are changed and the
    // originals are lost. If the program stops in between, detach finds each value it still has to
    // restore by comparing it with the record.
    writeRecord(guid, record);
    bool created = false;
    LONG error = ERROR_SUCCESS;
    std::optional<RegistryKey> effects = RegistryKey::create(
        HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::backupRestore, &created, &error);
    if (!effects) {
        // Without an earlier attach there is nothing to undo, so the record goes. Otherwise it
        // stays, since it also covers the values the earlier attach wrote.
        if (!earlier) removeRecord(guid);
        throw registryFailure(
            deviceName(guid) + ": Windows did not let Velomar open its effects; nothing changed",
            effectsPath(guid), error);
    }
    error = applyValues(*effects, changes);
    if (error != ERROR_SUCCESS) {
        // applyValues goes on after an error, so some values may be written already. The saved
        // state maps names that were absent to nothing, which removes what was newly added.
        applyValues(*effects, savedState(record));
        effects.reset();
        if (record.createdEffectsKey) deleteEffectsKeyIfEmpty(guid);
        removeRecord(guid);
        throw registryFailure(
            deviceName(guid) + ": Windows did not let Velomar change its effects; nothing changed",
            effectsPath(guid), error);
    }
    return AttachOutcome::attached;
}

namespace {

bool namesEffect(const RegistryValue& value) {
    return valueNamesEffect(value);
}

// A list without the effect's CLSID; an empty one is no value at all.
std::optional<RegistryValue> withoutEffect(const std::vector<std::wstring>& list) {
    // {A, effect, B} becomes {A, B}. A list of only the effect becomes nothing, which applyValues
    // takes as an order to remove the value.
    std::vector<std::wstring> rest;
    for (const std::wstring& entry : list)
        if (!sameClsid(entry, effectClsidText)) rest.push_back(entry);
    if (rest.empty()) return std::nullopt;
    return RegistryValue::texts(rest);
}

// Every value of the endpoint's FxProperties that names the effect, by its canonical (lower
// case) name, with its value.
Values valuesNamingEffect(const std::optional<RegistryKey>& effects) {
    Values found;
    if (!effects) return found;
    // Looks at all values of the key and not just those attach changes, so it also finds the
    // effect where other means put it, such as in the mode effect.
    for (const std::wstring& stored : effects->valueNames()) {
        std::optional<RegistryValue> value = effects->read(stored);
        if (!value || !namesEffect(*value)) continue;
        std::wstring canonical = stored;
        // The canonical names are lower case, and detachEndpoint looks these names up among the
        // recorded ones. A name left in capitals would be missed there and treated as unrecorded.
        for (wchar_t& c : canonical) c = static_cast<wchar_t>(std::towlower(c));
        found[canonical] = *value;
    }
    return found;
}

}  // namespace

DetachOutcome detachEndpoint(const std::string& guid, bool repair) {
    const std::optional<Record> record = readRecord(guid);
    DetachOutcome outcome;
    if (!RegistryKey::open(HKEY_LOCAL_MACHINE, endpointPath(guid), KeyAccess::read)) {
        // With a record this was a known device that has gone, and its record is all there is to
        // clear. Without one the id is simply wrong.
        if (!record) throw noSuchDevice(guid);
        removeRecord(guid);
        outcome.result = DetachResult::endpointGone;
        return outcome;
    }
    const std::optional<RegistryKey> effectsNow =
        RegistryKey::open(HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::read);
    const Values current = readProperties(effectsNow);
    const Values naming = valuesNamingEffect(effectsNow);

    // Every decision is made from the values read above and collected here before the first write,
    // so the outcome of one property does not depend on the writing of another.
    std::map<std::wstring, std::optional<RegistryValue>> changes;
    // The names the record accounts for, including those left as they are, so the loop over naming
    // does not decide about them a second time.
    std::map<std::wstring, bool> handled;
    if (record) {
        for (const auto& [name, written] : record->written) {
            handled[name] = true;
            auto now = current.find(name);
            auto saved = record->saved.find(name);
            const std::optional<RegistryValue> before =
                saved == record->saved.end() ? std::nullopt : std::optional(saved->second);
            const std::optional<RegistryValue> present =
                now == current.end() ? std::nullopt : std::optional(now->second);
            if (present == before) continue;  // back as it was already
            // Only the composite list can hold other effects beside this one, so it is edited. The
            // other properties are put back whole.
            const bool list = name == pkeyCompositeStreamEffectClsid;
            if (present && list && namesEffect(*present)) {
                // The effect out, the rest of the list as Windows or the driver keeps it now.
                changes[name] =
                    withoutEffect(present->asTexts().value_or(std::vector<std::wstring>{}));
            } else if (present == written || (present && !list && namesEffect(*present))) {
                // The value is still as attach wrote it, or a single value still names the effect,
                // so the saved one returns. With nothing saved, before is empty and the value is
                // removed.
                changes[name] = before;
            } else {
                // Someone else changed or removed the value and it does not name the effect, as
                // when a driver set its own processing modes. Putting the old value back would
                // undo their change, so it is only reported.
                outcome.leftAsSet.push_back(name);
            }
        }
    }
    // The effect named where the record does not say what was there.
    for (const auto& [name, value] : naming) {
        if (handled.count(name) != 0) continue;
        // Without repair a value the record does not cover is reported and left, because there is
        // nothing to say what it should go back to.
        if (!repair) {
            outcome.stillNamingEffect.push_back(name);
            continue;
        }
        // A list loses only the effect's own entries and keeps the rest.
        if (std::optional<std::vector<std::wstring>> list = value.asTexts()) {
            changes[name] = withoutEffect(*list);
        } else {
            std::optional<RegistryValue> before;
            if (record)
                if (auto saved = record->saved.find(name); saved != record->saved.end())
                    before = saved->second;
            changes[name] = before;
        }
    }
    // Only without a record. With one, even if every value is already back, the steps below must
    // still run to remove the record.
    if (!record && changes.empty() && outcome.stillNamingEffect.empty()) {
        outcome.result = DetachResult::notAttached;
        return outcome;
    }
    if (!changes.empty()) {
        LONG error = ERROR_SUCCESS;
        // Opened and not created: the values to change were read from this key, so if it cannot be
        // opened, that is an error. The exception leaves the record in place for another try.
        std::optional<RegistryKey> effects = RegistryKey::open(
            HKEY_LOCAL_MACHINE, effectsPath(guid), KeyAccess::backupRestore, &error);
        if (!effects)
            throw registryFailure(deviceName(guid) +
                                      ": Windows did not let Velomar open its effects; nothing "
                                      "changed, and what attaching changed is still saved",
                                  effectsPath(guid), error);
        error = applyValues(*effects, changes);
        if (error != ERROR_SUCCESS)
            throw registryFailure(deviceName(guid) +
                                      ": Windows did not let Velomar put all its effects back; "
                                      "what attaching changed is still saved, so velomar detach "
                                      "can try again",
                                  effectsPath(guid), error);
        // Set only after every write has succeeded; it is what makes the caller apply the change
        // to the audio service.
        outcome.changed = true;
    }
    // Tried even when no value had to change, as the key may have been emptied by others. A key
    // that existed before attach is not touched, even if it is empty now.
    if (record && record->createdEffectsKey) outcome.emptyKeyLeft = !deleteEffectsKeyIfEmpty(guid);
    const bool complete = outcome.leftAsSet.empty() && outcome.stillNamingEffect.empty();
    // Without repair one value left over keeps the record, and with it the saved original. Repair
    // gives up the original and accepts what is there now, so the record has no more use.
    if (record && (complete || repair))
        removeRecord(guid);
    else
        outcome.recordKept = record.has_value();
    // Repair leaves nothing naming the effect; what it leaves is Windows' or the driver's own.
    outcome.result = complete || repair ? DetachResult::restored : DetachResult::incomplete;
    return outcome;
}

std::vector<std::string> endpointsNamingEffect() {
    std::vector<std::string> guids;
    const std::optional<RegistryKey> render =
        RegistryKey::open(HKEY_LOCAL_MACHINE, renderEndpointsPath, KeyAccess::read);
    if (!render) return guids;
    // Does not consult the records, so it also finds endpoints where the effect was set by other
    // means. An endpoint whose effects key is missing or cannot be read counts as not naming it.
    for (const std::wstring& guid : render->subkeyNames())
        if (!valuesNamingEffect(
                 RegistryKey::open(HKEY_LOCAL_MACHINE,
                                   renderEndpointsPath + L"\\" + guid + L"\\" + effectsSubkey,
                                   KeyAccess::read))
                 .empty())
            guids.push_back(toUtf8(guid));
    return guids;
}

std::string propertyWords(const std::wstring& name) {
    // Lists more properties than attach changes, because detach may report whichever value names
    // the effect. The names are stored in the registry and must stay exact; only the words are
    // free to change.
    static const std::pair<const wchar_t*, const char*> words[] = {
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", "pre-mix effect (LFX)"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2", "post-mix effect (GFX)"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5", "stream effect"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6", "mode effect"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7", "endpoint effect"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},11", "offloaded stream effect"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},12", "offloaded mode effect"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},13", "list of stream effects"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},14", "list of mode effects"},
        {L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},15", "list of endpoint effects"},
        {L"{d3993a3f-99c2-4402-b5ec-a92a0367664b},5", "processing modes of the stream effect"},
        {L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5", "enhancements switch"},
    };
    // The whole name with the number after the comma is compared, as that number is all that
    // separates most entries. A name not in the table gets general words, so a message never has a
    // gap.
    for (const auto& [key, text] : words)
        if (sameClsid(key, name)) return text;
    return "another of its effect settings";
}

std::vector<std::string> recordedEndpoints() {
    std::vector<std::string> guids;
    const std::optional<RegistryKey> attached =
        RegistryKey::open(HKEY_LOCAL_MACHINE, attachedKeyPath, KeyAccess::read);
    // The ids come in the spelling of the record keys, and some may belong to endpoints Windows no
    // longer has. Without the key the list is empty.
    if (attached)
        for (const std::wstring& name : attached->subkeyNames()) guids.push_back(toUtf8(name));
    return guids;
}

void removeEmptyRecordKeys() {
    for (const std::wstring* path : {&attachedKeyPath, &velomarKeyPath}) {
        const std::optional<RegistryKey> key =
            RegistryKey::open(HKEY_LOCAL_MACHINE, *path, KeyAccess::read);
        // The first key that is missing or still holds something ends the work, so while one
        // endpoint is recorded both keys stay.
        if (!key || !key->subkeyNames().empty() || !key->valueNames().empty()) return;
        // The result is not looked at, since an empty key left behind changes nothing for later
        // runs. The flag picks the 64-bit view of the registry, whatever the bitness of the
        // program.
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), KEY_WOW64_64KEY, 0);
    }
}
