#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

// A registry value exactly as stored: its type and its bytes.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    bool operator==(const RegistryValue&) const = default;

    static RegistryValue text(const std::wstring& text);                 // REG_SZ
    static RegistryValue texts(const std::vector<std::wstring>& texts);  // REG_MULTI_SZ
    static RegistryValue number(DWORD value);                            // REG_DWORD
    std::optional<std::wstring> asText() const;                          // REG_SZ / REG_EXPAND_SZ
    std::optional<std::vector<std::wstring>> asTexts() const;            // REG_MULTI_SZ
    std::optional<DWORD> asNumber() const;                               // REG_DWORD
};

// How a key is opened. Writes to keys of the system's own (the endpoints' FxProperties belong to
// SYSTEM or TrustedInstaller) go through the backup and restore privileges: the key's owner and
// access list stay as they are.
enum class KeyAccess { read, write, backupRestore };

// One open registry key of the 64-bit view, closed with its owner.
class RegistryKey {
  public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens an existing key; the Win32 error in *error (ERROR_FILE_NOT_FOUND when it is missing).
    static std::optional<RegistryKey> open(HKEY root, const std::wstring& path, KeyAccess access,
                                           LONG* error = nullptr);
    // Opens the key, creating it (and the keys on the way) when missing; *created says which.
    static std::optional<RegistryKey> create(HKEY root, const std::wstring& path, KeyAccess access,
                                             bool* created, LONG* error);

    std::optional<RegistryValue> read(const std::wstring& name) const;
    LONG write(const std::wstring& name, const RegistryValue& value) const;
    LONG remove(const std::wstring& name) const;

    // The names as stored (their own upper and lower case), in the order the registry gives them.
    std::vector<std::wstring> valueNames() const;
    std::vector<std::wstring> subkeyNames() const;
    // The stored spelling of a value name, matched without regard to case as the registry does.
    std::optional<std::wstring> storedName(const std::wstring& name) const;

    HKEY handle() const { return key; }

  private:
    explicit RegistryKey(HKEY key) : key(key) {}
    HKEY key = nullptr;
};

// Deletes root\path and everything beneath it (64-bit view); ERROR_SUCCESS also when missing.
LONG deleteKeyTree(HKEY root, const std::wstring& path);
