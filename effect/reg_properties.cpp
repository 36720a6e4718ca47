/*
 * Builds the effect's registration record at compile time: makeRegProperties fills a zeroed
 * structure, copyText puts the wide texts into its fixed-size fields, and the result becomes the
 * constant g_regProperties.
 */
#include "effect/reg_properties.h"

#include <array>
#include <cstddef>

#include "platform/apo/apo_interfaces.h"
#include "platform/wide_text.h"

namespace {

constexpr std::size_t textFieldLength = 256;

// Copies at most textFieldLength - 1 characters and always terminates, so longer text is cut.
template <std::size_t N>
constexpr void copyText(WCHAR (&field)[textFieldLength], const std::array<WCHAR, N>& text) {
    std::size_t length = 0;
    // The bounds come before the read, so text[length] is not touched past N; a 300-character text
    // stops at 255, leaving the last place for the terminator.
    while (length < N && length < textFieldLength - 1 && text[length] != 0) {
        field[length] = text[length];
        ++length;
    }
    field[length] = 0;
}

constexpr APO_REG_PROPERTIES makeRegProperties() {
    APO_REG_PROPERTIES properties{};
    properties.clsid = CLSID_VelomarAPO;
    properties.Flags = static_cast<APO_FLAG>(APO_FLAG_DEFAULT | APO_FLAG_INPLACE);
    copyText(properties.szFriendlyName, wideText("Velomar APO"));
    copyText(properties.szCopyrightInfo, wideText(""));
    properties.u32MajorVersion = 1;
    properties.u32MinorVersion = 0;
    properties.u32MinInputConnections = 1;
    properties.u32MaxInputConnections = 1;
    properties.u32MinOutputConnections = 1;
    properties.u32MaxOutputConnections = 1;
    properties.u32MaxInstances = 0xFFFFFFFFu;
    // Has to match the number of identifiers filled into iidAPOInterfaceList, here the single
    // entry 0.
    properties.u32NumAPOInterfaces = 1;
    properties.iidAPOInterfaceList[0] = IID_IAudioProcessingObject;
    return properties;
}

}  // namespace

// Constant-initialised: filled before any code of the module runs, DllMain included.
constinit const APO_REG_PROPERTIES g_regProperties = makeRegProperties();
