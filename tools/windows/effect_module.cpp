/*
 * Registers or unregisters the effect DLL that lies beside the running program, and reports what
 * the registry says about it. effectModuleBesideTool gives the one path that
 * callRegistrationExport loads and that readRegistration compares the registered path with. Paths
 * are wide strings towards Windows and UTF-8 in results and messages. Registration outcomes come
 * back as true, false or a thrown ToolFailure, whereas readRegistration leaves a fact at its
 * default when the key or value behind it is absent.
 */
#include "tools/windows/effect_module.h"

#include <cstdio>
#include <optional>

#include "platform/win32.h"
#include "tools/common/tool_failure.h"
#include "tools/windows/endpoint_keys.h"
#include "tools/windows/privileges.h"
#include "tools/windows/profile_folder.h"
#include "tools/windows/registry_key.h"
#include "tools/windows/wide_string.h"

namespace {

constexpr HRESULT accessDenied = static_cast<HRESULT>(0x80070005);   // E_ACCESSDENIED
constexpr HRESULT notRegistered = static_cast<HRESULT>(0x80070002);  // ERROR_FILE_NOT_FOUND
constexpr char installAgain[] = "install Velomar again";

// The folder of the running executable, without a trailing separator. 32768 characters hold the
// longest path Windows supports. If the call fails the length is 0, no separator is found and the
// result is the current folder.
std::wstring ownFolder() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// Makes a path absolute so that two spellings of it can be compared. On success the returned
// length excludes the terminator; a value as large as the buffer or larger is the size needed, and
// then, as on failure, the path is returned as given.
std::wstring fullPath(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

// Gives the product version text, else the four-part file version, else an empty string when the
// file has no version resource. Both queries return pointers into block, so block must outlive
// them.
std::string moduleVersion(const std::wstring& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return {};
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
    // The product version tells builds apart (1.0.0+57.g1a2b3c4d); the four numbers are what a
    // module of another origin may have alone.
    wchar_t* product = nullptr;
    UINT length = 0;
    // 040904B0 selects the US English, Unicode string table. The length is in characters and
    // counts the terminator, so 1 would be an empty text; wcsnlen keeps the terminator out of the
    // result.
    if (VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                       reinterpret_cast<void**>(&product), &length) &&
        product != nullptr && length > 1)
        return toUtf8(std::wstring(product, wcsnlen(product, length)));
    VS_FIXEDFILEINFO* info = nullptr;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
        info == nullptr || length < sizeof *info)
        return {};
    char text[64];
    // Each 32-bit half packs two numbers: 0x00020005 in the high half gives 2 and 5, so the text
    // starts with "2.5.".
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
                  info->dwFileVersionMS & 0xffff, info->dwFileVersionLS >> 16,
                  info->dwFileVersionLS & 0xffff);
    return text;
}

}  // namespace

std::string effectModuleBesideTool() {
    return toUtf8(ownFolder() + L"\\VelomarAPO.dll");
}

bool callRegistrationExport(bool unregister) {
    const std::wstring path = toWide(effectModuleBesideTool());
    const char* exportName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const std::string where = toUtf8(path);
    // With this flag the DLL's own dependencies are looked for in its folder first, not in the
    // program's.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND;
        throw badInput(std::string(missing ? "Velomar's effect is missing beside this program"
                                           : "Velomar's effect cannot be loaded") +
                           ": " + installAgain,
                       where + ": " + systemMessage(error));
    }
    using Export = HRESULT(STDAPICALLTYPE*)();
    // The step through void* converts the generic FARPROC to the real signature without a compiler
    // warning about mismatched function types.
    const auto call =
        reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module, exportName)));
    if (call == nullptr) {
        // Frees the module before throwing, since no destructor does it here. call is a plain
        // pointer into the module and must not be used after either FreeLibrary.
        FreeLibrary(module);
        throw badInput(
            std::string("the file beside this program is not Velomar's effect: ") + installAgain,
            where + " has no " + exportName);
    }
    const HRESULT hr = call();
    FreeLibrary(module);
    // Only S_OK counts as done; another success code such as S_FALSE goes on to the failure below.
    if (hr == S_OK) return true;
    if (unregister && hr == notRegistered) return false;
    const std::string details =
        where + ": " + exportName + ": " + systemMessage(static_cast<unsigned long>(hr));
    const std::string words = unregister
                                  ? "Velomar's effect could not be taken out of Windows' registry"
                                  : "Velomar's effect could not be registered with Windows";
    // Access denied is reported separately, together with whether the process is already elevated,
    // so that the message can suit either case.
    if (hr == accessDenied) throw refusedByWindows(words, details, true, processIsElevated());
    throw badInput(words + (unregister ? "" : std::string(": ") + installAgain), details);
}

RegistrationFacts readRegistration() {
    RegistrationFacts facts;
    const std::optional<RegistryKey> server = RegistryKey::open(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\" + effectClsidText + L"\\InprocServer32",
        KeyAccess::read);
    if (server) {
        facts.classKey = true;
        // The empty name reads the key's default value. A value that is not text leaves the path
        // empty, and the file checks below are then skipped.
        if (std::optional<RegistryValue> path = server->read(L""))
            facts.registeredPath = toUtf8(path->asText().value_or(L""));
    }
    facts.apoKey = RegistryKey::open(HKEY_CLASSES_ROOT,
                                     L"AudioEngine\\AudioProcessingObjects\\" + effectClsidText,
                                     KeyAccess::read)
                       .has_value();
    if (!facts.registeredPath.empty()) {
        const std::wstring registered = toWide(facts.registeredPath);
        const DWORD attributes = GetFileAttributesW(registered.c_str());
        // A folder of that name does not count as the module.
        facts.registeredFileExists =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        // Both sides are made absolute first, and TRUE makes the comparison ignore case, as
        // Windows file names normally do. It compares names only, so the file need not exist.
        facts.besideTool = CompareStringOrdinal(fullPath(registered).c_str(), -1,
                                                fullPath(toWide(effectModuleBesideTool())).c_str(),
                                                -1, TRUE) == CSTR_EQUAL;
        if (facts.registeredFileExists) facts.version = moduleVersion(registered);
    }
    return facts;
}

bool createProfileFolder() {
    return prepareProfileFolder();
}
