/*
 * Turns an HRESULT into one line of text that keeps the number beside the name. The value is first
 * searched for in a fixed table; failures in the Win32 facility that the table lacks are spelled
 * with their decimal code, and whatever is left is given as plain hexadecimal.
 */
#include "host/hresult_text.h"

#include <cstdint>
#include <cstdio>

namespace {

struct NamedCode {
    std::uint32_t value;
    const char* name;
};

// By value, so that one table serves both builds whatever type their headers give the names.
// Where a Win32 code maps onto an E_ code (E_ACCESSDENIED, E_INVALIDARG, ...) the E_ name is used.
constexpr NamedCode namedCodes[] = {
    {0x00000000, "S_OK"},
    {0x00000001, "S_FALSE"},
    {0x80004001, "E_NOTIMPL"},
    {0x80004002, "E_NOINTERFACE"},
    {0x80004003, "E_POINTER"},
    {0x80004004, "E_ABORT"},
    {0x80004005, "E_FAIL"},
    {0x8000FFFF, "E_UNEXPECTED"},
    {0x80070005, "E_ACCESSDENIED"},
    {0x80070006, "E_HANDLE"},
    {0x8007000E, "E_OUTOFMEMORY"},
    {0x80070057, "E_INVALIDARG"},
    {0x80040110, "CLASS_E_NOAGGREGATION"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE"},
    {0x80040154, "REGDB_E_CLASSNOTREG"},
    {0x800401F0, "CO_E_NOTINITIALIZED"},
    {0x80040201, "SELFREG_E_CLASS"},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {0x80070003, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    {0x80070008, "HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)"},
    {0x8007007A, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)"},
    {0x8007007E, "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {0x8007007F, "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)"},
    {0x800700B7, "HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)"},
    {0x800700C1, "HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
    {0x800700EA, "HRESULT_FROM_WIN32(ERROR_MORE_DATA)"},
    {0x887D0001, "APOERR_ALREADY_INITIALIZED"},
    {0x887D0002, "APOERR_NOT_INITIALIZED"},
    {0x887D0003, "APOERR_FORMAT_NOT_SUPPORTED"},
    {0x887D0004, "APOERR_INVALID_APO_CLSID"},
    {0x887D0005, "APOERR_BUFFERS_OVERLAP"},
    {0x887D0006, "APOERR_ALREADY_UNLOCKED"},
    {0x887D0007, "APOERR_NUM_CONNECTIONS_INVALID"},
    {0x887D0008, "APOERR_INVALID_OUTPUT_MAXFRAMECOUNT"},
    {0x887D0009, "APOERR_INVALID_CONNECTION_FORMAT"},
    {0x887D000A, "APOERR_APO_LOCKED"},
    {0x887D000B, "APOERR_INVALID_COEFFCOUNT"},
    {0x887D000C, "APOERR_INVALID_COEFFICIENT"},
    {0x887D000D, "APOERR_INVALID_CURVE_PARAM"},
    {0x887D000E, "APOERR_INVALID_INPUTID"},
};

}  // namespace

std::string describeHresult(HRESULT hr) {
    // HRESULT is signed and failures are negative, so the value is made unsigned once, for the
    // table comparison, the masks and the hexadecimal digits alike.
    const auto value = static_cast<std::uint32_t>(hr);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
    // The table goes first so that 0x80070005 comes out as E_ACCESSDENIED and not as Win32 code 5.
    // A code it lacks, such as 0x80070020, falls through to the mask below and reads
    // HRESULT_FROM_WIN32(32) (0x80070020).
    for (const NamedCode& code : namedCodes)
        if (code.value == value) return std::string(code.name) + " (" + hex + ")";
    // An unnamed Win32 code still says where it comes from.
    if ((value & 0xFFFF0000u) == 0x80070000u)
        return "HRESULT_FROM_WIN32(" + std::to_string(value & 0xFFFFu) + ") (" + hex + ")";
    // Success codes other than the two in the table end here too: 2 gives HRESULT 0x00000002.
    return std::string("HRESULT ") + hex;
}
