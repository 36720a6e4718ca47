/*
 * Lets code written against Win32 and COM compile on a POSIX target by giving the Windows names
 * fixed-width types, constants and small constexpr helpers. LONG and DWORD are 32 bits here even
 * where the platform's long is 64, so codes and structures keep their widths. Results come in two
 * families: HRESULT, whose sign tells success from failure, and Win32 codes, where zero is
 * success; HRESULT_FROM_WIN32 leads from the second to the first.
 */
#pragma once
// Windows base types, result codes and GUIDs with their Windows sizes (WCHAR is 16 bits).
#include <cstddef>
#include <cstdint>

#define WINAPI
#define STDMETHODCALLTYPE
// C linkage keeps the function's name unmangled, so it can be looked up by its plain name.
#define STDAPI extern "C" HRESULT

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using UINT32 = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LSTATUS = LONG;
using LONGLONG = std::int64_t;
using UINT_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOL = int;
using FLOAT = float;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using OLECHAR = WCHAR;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HINSTANCE = struct HINSTANCE__*;
using HMODULE = HINSTANCE;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// The fields fill 16 bytes without padding: 4 + 2 + 2 + 8.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

inline constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it as well as S_OK; a test against S_OK alone would take it for a
// failure.
inline constexpr HRESULT S_FALSE = 1;
// The literal is too large for a signed 32-bit value; the cast keeps its bits and makes it
// negative, which is what FAILED tests.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Typed LONG to match LSTATUS; passed to SetLastError these codes convert to DWORD unchanged,
// since none is negative.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_DIRECTORY = 267;
inline constexpr LONG ERROR_NOACCESS = 998;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// A Win32 code of zero or below passes unchanged; a positive one becomes 0x8007xxxx.
constexpr HRESULT HRESULT_FROM_WIN32(LONG code) {
    // ERROR_INVALID_PARAMETER, 87 or 0x57, becomes 0x80070057, which equals E_INVALIDARG. Only the
    // low 16 bits of a positive code survive, so 65541 gives the same result as 5.
    return code <= 0 ? static_cast<HRESULT>(code)
                     : static_cast<HRESULT>((static_cast<std::uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

DWORD GetLastError();
void SetLastError(DWORD code);
