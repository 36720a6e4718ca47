/*
 * Lets a caller look at and prepare the same tree that the Reg* calls work on, without opening
 * handles. Each function takes the tree's lock itself and converts between UTF-8 outside and
 * UTF-16 inside. Results are copies, so they stay valid and unchanged whatever happens to the tree
 * afterwards.
 */
#include "platform/posix/registry_store.h"

#include "platform/posix/registry_tree.h"
#include "platform/posix/utf16.h"

namespace registry_store {
namespace {

// The key at the path, or null; the caller holds the tree's lock.
std::shared_ptr<RegistryKey> findKeyLocked(const RegistryTree& tree, HKEY root,
                                           const std::string& keyPath) {
    // A root that does not resolve gives a null key, which findKey passes through, so callers have
    // a single null case to handle.
    return findKey(tree.resolveLocked(root).key, utf16FromUtf8(keyPath));
}

}  // namespace

std::string StoredValue::text() const {
    std::u16string units;
    // Units are stored low byte first: the bytes 41 00 42 00 00 00 give "AB". The i + 1 bound
    // leaves out an odd last byte, and data without a terminator is read to its end.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        units += unit;
    }
    return utf8FromUtf16(units);
}

std::optional<StoredValue> readValue(HKEY root, const std::string& keyPath,
                                     const std::string& valueName) {
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    const std::shared_ptr<RegistryKey> key = findKeyLocked(tree, root, keyPath);
    if (key == nullptr) return std::nullopt;
    const RegistryValue* value = key->findValue(utf16FromUtf8(valueName));
    if (value == nullptr) return std::nullopt;
    // Copied while the lock is held, because the pointer leads into the key's own list, which a
    // later write may move.
    return StoredValue{value->type, value->data};
}

std::vector<std::string> valueNames(HKEY root, const std::string& keyPath) {
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    std::vector<std::string> names;
    if (const std::shared_ptr<RegistryKey> key = findKeyLocked(tree, root, keyPath))
        for (const RegistryValue& value : key->values) names.push_back(utf8FromUtf16(value.name));
    return names;
}

bool keyExists(HKEY root, const std::string& keyPath) {
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    return findKeyLocked(tree, root, keyPath) != nullptr;
}

std::vector<std::string> subkeyNames(HKEY root, const std::string& keyPath) {
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    std::vector<std::string> names;
    if (const std::shared_ptr<RegistryKey> key = findKeyLocked(tree, root, keyPath))
        for (const std::shared_ptr<RegistryKey>& subkey : key->subkeys)
            names.push_back(utf8FromUtf16(subkey->name));
    return names;
}

void clear() {
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    tree.resetLocked();
}

void denyAccess(HKEY root, const std::string& keyPath) {
    RegistryTree& tree = registryTree();
    std::lock_guard guard(tree.lock);
    const std::shared_ptr<RegistryKey> rootKey = tree.resolveLocked(root).key;
    if (rootKey == nullptr) return;
    // Stores a path and not a key, so the mark also holds for a key created or recreated later.
    // Below HKEY_CLASSES_ROOT the path begins HKEY_LOCAL_MACHINE\SOFTWARE\CLASSES, so the mark
    // applies through either root.
    tree.deniedPaths.insert(fullPath(*rootKey, utf16FromUtf8(keyPath)));
}

}  // namespace registry_store
