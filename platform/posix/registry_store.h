#pragma once
// Reading back and setting up the in-process registry, for tests. Key paths are relative to a
// predefined root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE), separated by '\'
// and matched without regard to case, as the Reg* functions take them; names and text are UTF-8.
// HKEY_CLASSES_ROOT shows HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/registry.h"

namespace registry_store {

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;  // exactly the bytes written, terminators included

    // The data read as UTF-16 text up to its first terminator (for REG_SZ values).
    std::string text() const;
};

// The value of that name ("" for the default value), or none when the key or value is missing.
std::optional<StoredValue> readValue(HKEY root, const std::string& keyPath,
                                     const std::string& valueName);
// The names of a key's values in the order they were first written; empty for a missing key.
std::vector<std::string> valueNames(HKEY root, const std::string& keyPath);
bool keyExists(HKEY root, const std::string& keyPath);
// The names of a key's subkeys in the order they were created; empty for a missing key.
std::vector<std::string> subkeyNames(HKEY root, const std::string& keyPath);

// Removes every key and value, lifts every access mark and invalidates every open key handle.
void clear();
// From now on, creating, opening or deleting that key (whether it exists yet or not) and
// creating keys below it fails with ERROR_ACCESS_DENIED, as for a key whose rights forbid it.
void denyAccess(HKEY root, const std::string& keyPath);

}  // namespace registry_store
