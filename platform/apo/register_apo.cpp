/*
 * Writes an APO's registration record into the registry and removes it again. Registering opens or
 * creates the parent key, replaces the subkey named after the class identifier and fills it with
 * texts, then numbers, then one text value per interface. Unregistering deletes that same subkey.
 * Helpers turn each registry status into an HRESULT, and the first failed write ends the
 * registration with its code. No state is kept between calls.
 */
#include "platform/apo/register_apo.h"

#include <cstddef>
#include <iterator>

#include "platform/wide_text.h"

namespace {

// Relative to HKEY_CLASSES_ROOT. Registering and unregistering both start from this path, so they
// reach the same subkey for a given class identifier.
constexpr auto kProcessingObjectsKey = wideText("AudioEngine\\AudioProcessingObjects");
// A registry text value may hold at most 256 wide characters, terminator included.
constexpr DWORD kMaxTextBytes = 512;
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its terminator.
constexpr int kGuidTextLength = 39;
// "APOInterface" and the decimal digits of a 32-bit index, with terminator.
constexpr std::size_t kInterfaceNameLength = 12 + 10 + 1;

// Stores text up to its first zero, looking at no more than capacity characters. The size passed
// to the registry is in bytes and counts the terminator: 255 characters give (255 + 1) * 2 = 512
// and are accepted, while 256 give 514 and are refused with E_INVALIDARG before anything is
// written.
HRESULT writeText(HKEY key, LPCWSTR name, const WCHAR* text, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && text[length] != 0) ++length;
    const std::size_t bytes = (length + 1) * sizeof(WCHAR);
    if (bytes > kMaxTextBytes) return E_INVALIDARG;
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                          static_cast<DWORD>(bytes));
    // ERROR_SUCCESS becomes S_OK here, so callers need only test with FAILED.
    return HRESULT_FROM_WIN32(status);
}

HRESULT writeNumber(HKEY key, LPCWSTR name, DWORD value) {
    const LSTATUS status = RegSetValueExW(key, name, 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&value), sizeof(value));
    return HRESULT_FROM_WIN32(status);
}

// Builds the value name for one interface, with no leading zeros: index 0 gives "APOInterface0"
// and index 120 gives "APOInterface120".
void formatInterfaceName(UINT32 index, WCHAR (&name)[kInterfaceNameLength]) {
    constexpr auto prefix = wideText("APOInterface");
    std::size_t at = 0;
    for (; prefix[at] != 0; ++at) name[at] = prefix[at];
    WCHAR digits[10];
    std::size_t count = 0;
    // Digits come out lowest first, so 120 is collected as 0, 2, 1 and then copied backwards. The
    // test sits at the end so that index 0 still yields one digit.
    do {
        digits[count++] = static_cast<WCHAR>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    while (count > 0) name[at++] = digits[--count];
    name[at] = 0;
}

// Stops at the first failure and returns its code; values written before it stay in the key.
HRESULT writeValues(HKEY key, const APO_REG_PROPERTIES& properties) {
    struct NumberValue {
        LPCWSTR name;
        DWORD value;
    };
    // The number table below holds only pointers into these name arrays, so they must live until
    // its loop is done.
    constexpr auto friendlyName = wideText("FriendlyName");
    constexpr auto copyright = wideText("Copyright");
    constexpr auto majorVersion = wideText("MajorVersion");
    constexpr auto minorVersion = wideText("MinorVersion");
    constexpr auto flags = wideText("Flags");
    constexpr auto minInputs = wideText("MinInputConnections");
    constexpr auto maxInputs = wideText("MaxInputConnections");
    constexpr auto minOutputs = wideText("MinOutputConnections");
    constexpr auto maxOutputs = wideText("MaxOutputConnections");
    constexpr auto maxInstances = wideText("MaxInstances");
    constexpr auto interfaceCount = wideText("NumAPOInterfaces");

    HRESULT hr = writeText(key, friendlyName.data(), properties.szFriendlyName,
                           std::size(properties.szFriendlyName));
    if (FAILED(hr)) return hr;
    hr = writeText(key, copyright.data(), properties.szCopyrightInfo,
                   std::size(properties.szCopyrightInfo));
    if (FAILED(hr)) return hr;

    const NumberValue numbers[] = {
        {majorVersion.data(), properties.u32MajorVersion},
        {minorVersion.data(), properties.u32MinorVersion},
        {flags.data(), static_cast<DWORD>(properties.Flags)},
        {minInputs.data(), properties.u32MinInputConnections},
        {maxInputs.data(), properties.u32MaxInputConnections},
        {minOutputs.data(), properties.u32MinOutputConnections},
        {maxOutputs.data(), properties.u32MaxOutputConnections},
        {maxInstances.data(), properties.u32MaxInstances},
        {interfaceCount.data(), properties.u32NumAPOInterfaces},
    };
    for (const NumberValue& number : numbers) {
        hr = writeNumber(key, number.name, number.value);
        if (FAILED(hr)) return hr;
    }

    // The record is laid out with one interface slot and grows past its end by one IID for each
    // further interface, so the list is read through a pointer rather than the declared array.
    const IID* interfaces = properties.iidAPOInterfaceList;
    // The count comes from the record itself, so it must match the number of identifiers really
    // laid out there; a larger count would read past them.
    for (UINT32 index = 0; index < properties.u32NumAPOInterfaces; ++index) {
        WCHAR name[kInterfaceNameLength];
        formatInterfaceName(index, name);
        WCHAR text[kGuidTextLength];
        // StringFromGUID2 returns 0 when the buffer is too small for the text and its terminator.
        if (StringFromGUID2(interfaces[index], text, kGuidTextLength) == 0) return E_UNEXPECTED;
        hr = writeText(key, name, text, kGuidTextLength);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT RegisterAPO(const APO_REG_PROPERTIES* pProperties) {
    if (pProperties == nullptr) return E_POINTER;

    HKEY parent = nullptr;
    // Opens the key if it is already there and otherwise creates it, along with any missing key on
    // the path.
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, kProcessingObjectsKey.data(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &parent, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);

    WCHAR clsidText[kGuidTextLength];
    if (StringFromGUID2(pProperties->clsid, clsidText, kGuidTextLength) == 0) {
        RegCloseKey(parent);
        return E_UNEXPECTED;
    }

    // Values of an earlier registration that this one does not write must not survive it.
    RegDeleteKeyExW(parent, clsidText, 0, 0);

    HKEY key = nullptr;
    status = RegCreateKeyExW(parent, clsidText, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                             nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        RegCloseKey(parent);
        return HRESULT_FROM_WIN32(status);
    }

    // The result is held until both keys are closed, so a failed write leaks no handle.
    const HRESULT hr = writeValues(key, *pProperties);
    RegCloseKey(key);
    RegCloseKey(parent);
    return hr;
}

HRESULT UnregisterAPO(REFCLSID clsid) {
    HKEY parent = nullptr;
    // Opens without creating, so removing an APO never leaves a new parent key behind; a missing
    // parent is reported as an error.
    const LSTATUS status =
        RegOpenKeyExW(HKEY_CLASSES_ROOT, kProcessingObjectsKey.data(), 0, KEY_WRITE, &parent);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);

    WCHAR clsidText[kGuidTextLength];
    // Stays the result only if the class identifier cannot be turned into text; otherwise the
    // outcome of the delete replaces it.
    HRESULT hr = E_UNEXPECTED;
    if (StringFromGUID2(clsid, clsidText, kGuidTextLength) != 0) {
        const LSTATUS deleted = RegDeleteKeyExW(parent, clsidText, 0, 0);
        hr = HRESULT_FROM_WIN32(deleted);
    }
    RegCloseKey(parent);
    return hr;
}
