/*
 * Holds the key tree and the name and path rules that its users share. Handles resolve to keys,
 * paths are split into components, and each component is looked up among a key's subkeys without
 * regard to case. Full paths are built by climbing the parent links and folding each name, which
 * gives access marks one spelling per key. Callers hold the tree's lock while they resolve handles
 * or walk keys.
 */
#include "platform/posix/registry_tree.h"

#include <algorithm>

#include "platform/wide_text.h"

namespace {

constexpr auto localMachineName = wideText("HKEY_LOCAL_MACHINE");
constexpr auto currentUserName = wideText("HKEY_CURRENT_USER");
constexpr auto softwareName = wideText("SOFTWARE");
constexpr auto classesName = wideText("Classes");

// Leaves out the literal's last unit, its terminator, which would otherwise become part of the
// name and spoil comparisons.
std::u16string textOf(const auto& literal) {
    return std::u16string(literal.data(), literal.size() - 1);
}

std::shared_ptr<RegistryKey> permanentKey(std::u16string name, RegistryKey* parent) {
    auto key = std::make_shared<RegistryKey>();
    key->name = std::move(name);
    key->parent = parent;
    key->permanent = true;
    return key;
}

// Folds only a to z: 'b' becomes 'B', while accented and other letters stay as they are and so
// still differ by case.
char16_t foldedUnit(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

}  // namespace

// The result points into the values vector, so adding a value may invalidate it; use it only under
// the lock.
RegistryValue* RegistryKey::findValue(std::u16string_view valueName) {
    for (RegistryValue& value : values)
        if (sameName(value.name, valueName)) return &value;
    return nullptr;
}

std::shared_ptr<RegistryKey> RegistryKey::findSubkey(std::u16string_view subkeyName) const {
    for (const std::shared_ptr<RegistryKey>& subkey : subkeys)
        if (sameName(subkey->name, subkeyName)) return subkey;
    return nullptr;
}

void RegistryTree::resetLocked() {
    // The handle counter is left alone, so a handle from before the reset finds nothing instead of
    // a new key.
    handles.clear();
    deniedPaths.clear();
    localMachine = permanentKey(textOf(localMachineName), nullptr);
    currentUser = permanentKey(textOf(currentUserName), nullptr);
    auto software = permanentKey(textOf(softwareName), localMachine.get());
    // The same object hangs below SOFTWARE and serves as HKEY_CLASSES_ROOT, so a change through
    // one is seen through the other.
    classesRoot = permanentKey(textOf(classesName), software.get());
    software->subkeys.push_back(classesRoot);
    // Moving the pointer does not move the key, so the parent link set in classesRoot stays valid.
    localMachine->subkeys.push_back(std::move(software));
}

// Roots are matched first, as they are not in the table. The returned entry shares ownership of
// its key.
OpenRegistryKey RegistryTree::resolveLocked(HKEY handle) const {
    constexpr REGSAM fullAccess = KEY_ALL_ACCESS;
    if (handle == HKEY_LOCAL_MACHINE) return {localMachine, fullAccess};
    if (handle == HKEY_CURRENT_USER) return {currentUser, fullAccess};
    if (handle == HKEY_CLASSES_ROOT) return {classesRoot, fullAccess};
    const auto found = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == handles.end() ? OpenRegistryKey{} : found->second;
}

RegistryTree& registryTree() {
    // Built once, on first use, and never destroyed, so it can still be used while the program
    // exits. The reset needs no lock because no other thread can reach the tree yet.
    static RegistryTree* tree = [] {
        auto* made = new RegistryTree;
        made->resetLocked();
        return made;
    }();
    return *tree;
}

std::u16string foldedName(std::u16string_view name) {
    std::u16string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), foldedUnit);
    return folded;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
    // Giving both ends makes names of different length unequal instead of reading past the shorter
    // one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return foldedUnit(x) == foldedUnit(y); });
}

// The components are views into the path's text, which must outlive them. An empty path has none.
std::vector<std::u16string_view> splitKeyPath(std::u16string_view path) {
    std::vector<std::u16string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::shared_ptr<RegistryKey> findKey(std::shared_ptr<RegistryKey> from,
                                     std::u16string_view relativePath) {
    for (const std::u16string_view component : splitKeyPath(relativePath)) {
        if (from == nullptr) break;
        from = from->findSubkey(component);
    }
    return from;
}

// A deleted key has lost its parent link and would yield just its own name, so callers rule that
// out before asking.
std::u16string fullPath(const RegistryKey& key) {
    std::u16string path = foldedName(key.name);
    for (const RegistryKey* above = key.parent; above != nullptr; above = above->parent)
        path = foldedName(above->name) + u'\\' + path;
    return path;
}

std::u16string fullPath(const RegistryKey& parent, std::u16string_view relativePath) {
    std::u16string path = fullPath(parent);
    for (const std::u16string_view component : splitKeyPath(relativePath)) {
        path += u'\\';
        path += foldedName(component);
    }
    return path;
}
