/*
 * Wraps registry keys and values, with raw bytes as the common form: RegistryValue converts
 * between them and text, lists or numbers, while RegistryKey moves them unchanged to and from the
 * registry. open and create hand out a RegistryKey that owns its handle and closes it when
 * destroyed. Failures come back as an empty optional or a Win32 code; nothing here throws a
 * ToolFailure. Keys opened with backupRestore depend on the privileges having been enabled in the
 * process beforehand.
 */
#include "tools/windows/registry_key.h"

#include <cstring>
#include <cwctype>
#include <utility>

namespace {

// The 64-bit flag is part of both masks, so a 32-bit process sees the same keys as a 64-bit one.
// backupRestore shares the write mask.
REGSAM accessMask(KeyAccess access) {
    switch (access) {
        case KeyAccess::read:
            return KEY_READ | KEY_WOW64_64KEY;
        case KeyAccess::write:
        case KeyAccess::backupRestore:
            break;
    }
    return KEY_READ | KEY_WRITE | KEY_WOW64_64KEY;
}

// With REG_OPTION_BACKUP_RESTORE the asked access is ignored and the privileges decide.
DWORD options(KeyAccess access) {
    return access == KeyAccess::backupRestore ? REG_OPTION_BACKUP_RESTORE : REG_OPTION_NON_VOLATILE;
}

bool sameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

}  // namespace

// The terminator is stored too, as REG_SZ expects: "ab" takes (2 + 1) * 2 = 6 bytes.
RegistryValue RegistryValue::text(const std::wstring& text) {
    RegistryValue value{REG_SZ, {}};
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
    return value;
}

// Each text gets its terminator and one more ends the list: {"a", "b"} becomes a, 0, b, 0, 0,
// which is 10 bytes. An empty text inside the list would read back as its end, so callers should
// not pass one.
RegistryValue RegistryValue::texts(const std::vector<std::wstring>& texts) {
    std::wstring joined;
    for (const std::wstring& text : texts) joined += text + L'\0';
    joined += L'\0';
    RegistryValue value{REG_MULTI_SZ, {}};
    const auto* bytes = reinterpret_cast<const BYTE*>(joined.data());
    value.data.assign(bytes, bytes + joined.size() * sizeof(wchar_t));
    return value;
}

RegistryValue RegistryValue::number(DWORD number) {
    RegistryValue value{REG_DWORD, std::vector<BYTE>(sizeof number)};
    std::memcpy(value.data.data(), &number, sizeof number);
    return value;
}

std::optional<std::wstring> RegistryValue::asText() const {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // The division drops an odd last byte: 5 bytes give 2 characters. Copying into a wstring also
    // avoids reading the byte buffer as wchar_t directly.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    // Stored text need not end with its terminator, and may hold more than one.
    const std::size_t end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    return text;
}

std::optional<std::vector<std::wstring>> RegistryValue::asTexts() const {
    if (type != REG_MULTI_SZ) return std::nullopt;
    std::wstring all(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(all.data(), data.data(), all.size() * sizeof(wchar_t));
    std::vector<std::wstring> texts;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(L'\0', start);
        // A list stored without its final terminator still yields its last text, which then runs
        // to the end of the data.
        if (end == std::wstring::npos) end = all.size();
        if (end == start) break;  // the empty string that ends the list
        texts.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

std::optional<DWORD> RegistryValue::asNumber() const {
    // The size is checked as well, because the registry does not force a REG_DWORD to hold four
    // bytes.
    if (type != REG_DWORD || data.size() != sizeof(DWORD)) return std::nullopt;
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    return number;
}

RegistryKey::~RegistryKey() {
    if (key != nullptr) RegCloseKey(key);
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : key(std::exchange(other.key, nullptr)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed before the new one takes its place, or it would leak.
        // The check for self-assignment keeps it from closing the handle it is about to keep.
        if (key != nullptr) RegCloseKey(key);
        key = std::exchange(other.key, nullptr);
    }
    return *this;
}

std::optional<RegistryKey> RegistryKey::open(HKEY root, const std::wstring& path, KeyAccess access,
                                             LONG* error) {
    HKEY key = nullptr;
    // This first open tests that the key exists. RegCreateKeyExW below would create a missing key,
    // which open must not do, so a missing one ends here with ERROR_FILE_NOT_FOUND. Read access is
    // enough for the test, and for KeyAccess::read this handle is the result.
    LONG status = RegOpenKeyExW(root, path.c_str(), 0, accessMask(KeyAccess::read), &key);
    if (status == ERROR_SUCCESS && access != KeyAccess::read) {
        // The option that opens by privilege is documented for RegCreateKeyExW; the key exists,
        // so that call only opens it.
        RegCloseKey(key);
        key = nullptr;
        DWORD disposition = 0;
        status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, options(access),
                                 accessMask(access), nullptr, &key, &disposition);
    }
    // Set on success too, so a caller may test the code instead of the optional.
    if (error != nullptr) *error = status;
    if (status != ERROR_SUCCESS) return std::nullopt;
    return RegistryKey(key);
}

std::optional<RegistryKey> RegistryKey::create(HKEY root, const std::wstring& path,
                                               KeyAccess access, bool* created, LONG* error) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, options(access),
                                        accessMask(access), nullptr, &key, &disposition);
    if (error != nullptr) *error = status;
    if (status != ERROR_SUCCESS) return std::nullopt;
    if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
    return RegistryKey(key);
}

std::optional<RegistryValue> RegistryKey::read(const std::wstring& name) const {
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call reports only type and size, which sets the first buffer's length.
    LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    // The value may grow between the two calls; ask again until it fits.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::nullopt;
        RegistryValue value{type, std::vector<BYTE>(size)};
        DWORD got = size;
        status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type,
                                  value.data.empty() ? nullptr : value.data.data(), &got);
        if (status == ERROR_SUCCESS) {
            // The value may also have shrunk since its size was asked, so the unused tail is cut
            // off.
            value.data.resize(got);
            return value;
        }
        // After ERROR_MORE_DATA got holds the size needed now, and the next attempt allocates
        // that. The limit of eight keeps a value that goes on growing from holding the loop
        // forever.
        size = got;
    }
    return std::nullopt;
}

// The bytes go out as they are, so text must already carry its terminators, as text() and texts()
// provide.
LONG RegistryKey::write(const std::wstring& name, const RegistryValue& value) const {
    return RegSetValueExW(key, name.c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

LONG RegistryKey::remove(const std::wstring& name) const {
    return RegDeleteValueW(key, name.c_str());
}

std::vector<std::wstring> RegistryKey::valueNames() const {
    std::vector<std::wstring> names;
    DWORD longest = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    // The reported length leaves out the terminator, hence the extra character.
    std::wstring name(longest + 1, L'\0');
    for (DWORD index = 0;; ++index) {
        // The call overwrites length with the name's own length, so it is set back to the full
        // buffer size on every turn. Otherwise a short name would leave too little room for a
        // longer one after it.
        DWORD length = static_cast<DWORD>(name.size());
        const LONG status =
            RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // ERROR_NO_MORE_ITEMS is the usual end. Any other error ends the list too, with the names
        // found so far.
        if (status != ERROR_SUCCESS) break;
        names.emplace_back(name.data(), length);
    }
    return names;
}

std::vector<std::wstring> RegistryKey::subkeyNames() const {
    std::vector<std::wstring> names;
    wchar_t name[256];  // the longest key name the registry allows, with its terminator
    for (DWORD index = 0;; ++index) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

std::optional<std::wstring> RegistryKey::storedName(const std::wstring& name) const {
    for (const std::wstring& stored : valueNames())
        if (sameName(stored, name)) return stored;
    return std::nullopt;
}

// Goes depth first, since RegDeleteKeyExW refuses a key that still has subkeys. The first failure
// stops the work, and what was deleted before it stays deleted.
LONG deleteKeyTree(HKEY root, const std::wstring& path) {
    LONG error = ERROR_SUCCESS;
    {
        // The inner block closes this handle before the key is deleted; a key with open handles is
        // only marked for deletion until the last one closes.
        std::optional<RegistryKey> key = RegistryKey::open(root, path, KeyAccess::write, &error);
        if (!key) return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
        // The names are collected in full before the first deletion. Deleting while enumerating
        // would shift the indexes and skip subkeys.
        for (const std::wstring& child : key->subkeyNames()) {
            error = deleteKeyTree(root, path + L"\\" + child);
            if (error != ERROR_SUCCESS) return error;
        }
    }
    error = RegDeleteKeyExW(root, path.c_str(), KEY_WOW64_64KEY, 0);
    // The key may have been removed by someone else in the meantime, which is the state wanted
    // anyway.
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}
