/*
 * Carries out the Reg* calls on the shared in-process key tree. A call checks its arguments first,
 * then holds the tree's lock while it resolves the handle, walks the path and makes its change,
 * and it reports errors as its return value, not through SetLastError. Creating and opening both
 * end in a new handle that remembers the requested access, which RegSetValueExW later checks.
 * Deleting detaches a key and marks it, so handles still open on it stay in the table but meet
 * ERROR_KEY_DELETED until they are closed.
 */
#include "platform/posix/registry.h"

#include <new>
#include <string_view>

#include "platform/posix/fault_injection.h"
#include "platform/posix/registry_tree.h"

namespace {

// A null name or path means the same as an empty one: the default value, or the key itself.
// Building a view straight from a null pointer would be undefined.
std::u16string_view viewOf(LPCWSTR text) {
    return text == nullptr ? std::u16string_view() : text;
}

// A subkey path may not start with a separator, as on Windows.
bool isBadPath(std::u16string_view path) {
    return !path.empty() && path.front() == u'\\';
}

// The caller holds the tree's lock. The counter moves on only after the entry is stored: the first
// handle is 0x100, the next 0x104. The entry shares ownership of the key, so a key deleted from
// the tree lives until its last handle is closed.
HKEY newHandleLocked(RegistryTree& tree, std::shared_ptr<RegistryKey> key, REGSAM access) {
    const std::uintptr_t value = tree.nextHandle;
    tree.handles.emplace(value, OpenRegistryKey{std::move(key), access});
    tree.nextHandle += 4;
    return reinterpret_cast<HKEY>(value);
}

// The key a handle stands for, or the Win32 error that using the handle meets.
LSTATUS resolveUsable(RegistryTree& tree, HKEY handle, OpenRegistryKey& open) {
    // The out parameter is filled even on failure, so callers look at the status before they use
    // the key.
    open = tree.resolveLocked(handle);
    if (open.key == nullptr) return ERROR_INVALID_HANDLE;
    if (open.key->deleted) return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

// The existing key at a path below a handle, or the Win32 error that finding it meets.
LSTATUS findUsableKey(RegistryTree& tree, HKEY handle, std::u16string_view path,
                      std::shared_ptr<RegistryKey>& key) {
    OpenRegistryKey parent;
    if (const LSTATUS status = resolveUsable(tree, handle, parent); status != ERROR_SUCCESS)
        return status;
    // An empty path yields the handle's own key, which is how RegOpenKeyExW duplicates a handle
    // and RegDeleteKeyExW deletes the key it was given.
    key = findKey(std::move(parent.key), path);
    return key == nullptr ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// Matches this exact path only, unlike the check for creation: a key below a denied one can still
// be opened. The path must be folded, as fullPath returns it.
bool isDenied(const RegistryTree& tree, const std::u16string& path) {
    return tree.deniedPaths.count(path) != 0;
}

// Whether the key at the path, or one above it, refuses the creation of keys.
bool isDeniedOrBelowDenied(const RegistryTree& tree, const std::u16string& path) {
    // The unit after the matched prefix must be a separator: a mark on HKEY_CURRENT_USER\A covers
    // HKEY_CURRENT_USER\A\B but not HKEY_CURRENT_USER\AB.
    for (const std::u16string& denied : tree.deniedPaths) {
        if (path.size() >= denied.size() && path.compare(0, denied.size(), denied) == 0 &&
            (path.size() == denied.size() || path[denied.size()] == u'\\'))
            return true;
    }
    return false;
}

}  // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (lpSubKey == nullptr || phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    // An injected failure returns before the lock is taken, so the store stays as it was.
    if (callFails(FaultPoint::regCreateKey)) return ERROR_ACCESS_DENIED;
    const std::u16string_view path = lpSubKey;
    if (isBadPath(path)) return ERROR_BAD_PATHNAME;
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    try {
        OpenRegistryKey parent;
        if (const LSTATUS status = resolveUsable(tree, hKey, parent); status != ERROR_SUCCESS)
            return status;
        std::shared_ptr<RegistryKey> key = parent.key;
        // Checked before anything is created, so that a refusal changes nothing.
        if (isDeniedOrBelowDenied(tree, fullPath(*key, path))) return ERROR_ACCESS_DENIED;
        bool created = false;
        // Creates each missing key along the way, not just the last. With A present, the path
        // A\B\C adds B and C and reports REG_CREATED_NEW_KEY; an empty path adds nothing and gives
        // another handle to the parent.
        for (const std::u16string_view component : splitKeyPath(path)) {
            std::shared_ptr<RegistryKey> next = key->findSubkey(component);
            if (next == nullptr) {
                next = std::make_shared<RegistryKey>();
                next->name = std::u16string(component);
                // A plain pointer, since the parent owns its subkeys and an owning link back would
                // form a cycle. It stays valid because a key that has subkeys cannot be deleted.
                next->parent = key.get();
                key->subkeys.push_back(next);
                created = true;
            }
            key = std::move(next);
        }
        *phkResult = newHandleLocked(tree, std::move(key), samDesired);
        if (lpdwDisposition != nullptr)
            *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    const std::u16string_view path = viewOf(lpSubKey);
    if (isBadPath(path)) return ERROR_BAD_PATHNAME;
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    try {
        std::shared_ptr<RegistryKey> key;
        if (const LSTATUS status = findUsableKey(tree, hKey, path, key); status != ERROR_SUCCESS)
            return status;
        // Looked up by the path of the key that was found, so a missing key gives
        // ERROR_FILE_NOT_FOUND even when its path is denied.
        if (isDenied(tree, fullPath(*key))) return ERROR_ACCESS_DENIED;
        *phkResult = newHandleLocked(tree, std::move(key), samDesired);
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    if (lpData == nullptr && cbData != 0) return ERROR_NOACCESS;
    if (callFails(FaultPoint::regSetValue)) return ERROR_ACCESS_DENIED;
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    try {
        OpenRegistryKey open;
        if (const LSTATUS status = resolveUsable(tree, hKey, open); status != ERROR_SUCCESS)
            return status;
        // Tests the access stored when the handle was made: KEY_WRITE (0x20006) contains this bit,
        // KEY_READ (0x20019) does not. Predefined roots resolve with full access and pass.
        if ((open.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
        const std::u16string_view name = viewOf(lpValueName);
        // Copied before the key is touched, so running out of memory here leaves an existing value
        // whole. Null data with a zero size gives an empty value.
        std::vector<BYTE> data(lpData, lpData + cbData);
        // Writing a value again keeps its place in the key's order.
        if (RegistryValue* value = open.key->findValue(name)) {
            value->type = dwType;
            value->data = std::move(data);
        } else {
            open.key->values.push_back(
                RegistryValue{std::u16string(name), dwType, std::move(data)});
        }
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD) {
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    const std::u16string_view path = lpSubKey;
    if (isBadPath(path)) return ERROR_BAD_PATHNAME;
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    try {
        std::shared_ptr<RegistryKey> key;
        if (const LSTATUS status = findUsableKey(tree, hKey, path, key); status != ERROR_SUCCESS)
            return status;
        // Windows refuses to delete a key that still has subkeys with ERROR_ACCESS_DENIED.
        if (key->permanent || !key->subkeys.empty() || isDenied(tree, fullPath(*key)))
            return ERROR_ACCESS_DENIED;
        // The parent cannot be null here: the roots are permanent and were refused above, and an
        // already deleted key is no longer found.
        auto& siblings = key->parent->subkeys;
        // The local pointer still owns the key, so it outlives its removal from the parent's list.
        std::erase(siblings, key);
        key->deleted = true;
        // The parent may itself be deleted later while a handle keeps this key alive, so the link
        // must not remain.
        key->parent = nullptr;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LSTATUS RegCloseKey(HKEY hKey) {
    // Predefined roots have no entry in the handle table; without this test, closing one would
    // give ERROR_INVALID_HANDLE.
    if (hKey == HKEY_CLASSES_ROOT || hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    // Erasing nothing means the handle was never open or is already closed, so a second close of
    // the same handle fails.
    return tree.handles.erase(reinterpret_cast<std::uintptr_t>(hKey)) != 0 ? ERROR_SUCCESS
                                                                           : ERROR_INVALID_HANDLE;
}
