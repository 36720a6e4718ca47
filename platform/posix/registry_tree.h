#pragma once
// The in-process registry behind the Reg* functions and the test interface: a tree of keys with
// typed values, guarded by one lock. HKEY_CLASSES_ROOT is a view of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes, as on Windows for machine-wide classes.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix/registry.h"

struct RegistryValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegistryKey {
    std::u16string name;
    RegistryKey* parent = nullptr;      // null for a root and for a deleted key
    bool permanent = false;             // a root, or a key Windows never lets go (SOFTWARE\Classes)
    bool deleted = false;               // open handles to a deleted key fail with ERROR_KEY_DELETED
    std::vector<RegistryValue> values;  // in the order they were first written
    std::vector<std::shared_ptr<RegistryKey>> subkeys;  // in the order they were created

    RegistryValue* findValue(std::u16string_view valueName);
    std::shared_ptr<RegistryKey> findSubkey(std::u16string_view subkeyName) const;
};

struct OpenRegistryKey {
    std::shared_ptr<RegistryKey> key;
    REGSAM access = 0;
};

struct RegistryTree {
    std::mutex lock;
    std::shared_ptr<RegistryKey> localMachine;
    std::shared_ptr<RegistryKey> currentUser;
    std::shared_ptr<RegistryKey> classesRoot;  // HKEY_LOCAL_MACHINE\SOFTWARE\Classes
    std::set<std::u16string> deniedPaths;      // folded full paths, see fullPath
    std::unordered_map<std::uintptr_t, OpenRegistryKey> handles;
    // Handle values grow and are never reused, so a stale handle can never reach a newer key.
    std::uintptr_t nextHandle = 0x100;

    // Empties the store: only the roots and SOFTWARE\Classes remain, no key is denied, and every
    // open handle is invalid. The caller holds the lock.
    void resetLocked();
    // The key a predefined root or open handle stands for, with the access it grants; null key
    // when the handle is not open. The caller holds the lock.
    OpenRegistryKey resolveLocked(HKEY handle) const;
};

RegistryTree& registryTree();

// Key names compare without regard to case.
std::u16string foldedName(std::u16string_view name);
bool sameName(std::u16string_view a, std::u16string_view b);

// The components of a subkey path separated by '\'; empty components are skipped.
std::vector<std::u16string_view> splitKeyPath(std::u16string_view path);

// The existing key at a '\\'-separated path below from (an empty path: from itself), or null;
// null when from is null.
std::shared_ptr<RegistryKey> findKey(std::shared_ptr<RegistryKey> from,
                                     std::u16string_view relativePath);

// The folded path from the root, "HKEY_LOCAL_MACHINE\SOFTWARE\CLASSES\...", that access marks use.
std::u16string fullPath(const RegistryKey& key);
// The folded full path of the key at a '\\'-separated path below parent, whether or not it exists.
std::u16string fullPath(const RegistryKey& parent, std::u16string_view relativePath);
