/*
 * Puts task memory on malloc and free, and turns GUIDs into text. Both text functions share one
 * writer that relies on its caller for room, so each settles the buffer first.
 */
#include "platform/posix/com.h"

#include <cstdlib>

namespace {

constexpr int guidTextLength = 38;
constexpr char hexDigits[] = "0123456789ABCDEF";

// Writes the 38 characters "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a terminator.
void writeGuidText(const GUID& guid, OLECHAR* out) {
    int at = 0;
    auto put = [&](char c) { out[at++] = static_cast<OLECHAR>(c); };
    auto putHex = [&](std::uint32_t value, int digits) {
        // Goes from the highest digit down so leading zeros stay: 0x1F with 4 digits starts at
        // shift 12 and gives 001F.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            put(hexDigits[(value >> shift) & 0xF]);
    };
    put('{');
    putHex(guid.Data1, 8);
    put('-');
    putHex(guid.Data2, 4);
    put('-');
    putHex(guid.Data3, 4);
    put('-');
    putHex(guid.Data4[0], 2);
    putHex(guid.Data4[1], 2);
    put('-');
    for (int i = 2; i < 8; ++i) putHex(guid.Data4[i], 2);
    put('}');
    out[at] = 0;
}

}  // namespace

void* CoTaskMemAlloc(SIZE_T cb) {
    // Zero bytes still yields a distinct block that CoTaskMemFree accepts.
    return std::malloc(cb == 0 ? 1 : cb);
}

void CoTaskMemFree(void* pv) {
    std::free(pv);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (lplpsz == nullptr) return E_INVALIDARG;
    auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc((guidTextLength + 1) * sizeof(OLECHAR)));
    *lplpsz = text;
    // The caller's pointer is already null here, so it holds no stale value after a failure.
    if (text == nullptr) return E_OUTOFMEMORY;
    writeGuidText(rclsid, text);
    return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // The terminator counts: 38 is refused, 39 is enough.
    if (lpsz == nullptr || cchMax < guidTextLength + 1) return 0;
    writeGuidText(rguid, lpsz);
    return guidTextLength + 1;
}
