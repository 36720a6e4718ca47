#include <gtest/gtest.h>

#include <cstddef>

#include "platform/apo/apo_types.h"

namespace {

struct FieldPlace {
    const char* field;
    std::size_t offset;
    std::size_t expected;
};

// Offsets of the published x64 layouts, which the audio engine reads the records by.
const FieldPlace fieldPlaces[] = {
    {"APO_CONNECTION_DESCRIPTOR::Type", offsetof(APO_CONNECTION_DESCRIPTOR, Type), 0},
    {"APO_CONNECTION_DESCRIPTOR::pBuffer", offsetof(APO_CONNECTION_DESCRIPTOR, pBuffer), 8},
    {"APO_CONNECTION_DESCRIPTOR::u32MaxFrameCount",
     offsetof(APO_CONNECTION_DESCRIPTOR, u32MaxFrameCount), 16},
    {"APO_CONNECTION_DESCRIPTOR::pFormat", offsetof(APO_CONNECTION_DESCRIPTOR, pFormat), 24},
    {"APO_CONNECTION_DESCRIPTOR::u32Signature", offsetof(APO_CONNECTION_DESCRIPTOR, u32Signature),
     32},
    {"APO_CONNECTION_PROPERTY::pBuffer", offsetof(APO_CONNECTION_PROPERTY, pBuffer), 0},
    {"APO_CONNECTION_PROPERTY::u32ValidFrameCount",
     offsetof(APO_CONNECTION_PROPERTY, u32ValidFrameCount), 8},
    {"APO_CONNECTION_PROPERTY::u32BufferFlags", offsetof(APO_CONNECTION_PROPERTY, u32BufferFlags),
     12},
    {"APO_CONNECTION_PROPERTY::u32Signature", offsetof(APO_CONNECTION_PROPERTY, u32Signature), 16},
    {"APO_REG_PROPERTIES::clsid", offsetof(APO_REG_PROPERTIES, clsid), 0},
    {"APO_REG_PROPERTIES::Flags", offsetof(APO_REG_PROPERTIES, Flags), 16},
    {"APO_REG_PROPERTIES::szFriendlyName", offsetof(APO_REG_PROPERTIES, szFriendlyName), 20},
    {"APO_REG_PROPERTIES::szCopyrightInfo", offsetof(APO_REG_PROPERTIES, szCopyrightInfo), 532},
    {"APO_REG_PROPERTIES::u32MajorVersion", offsetof(APO_REG_PROPERTIES, u32MajorVersion), 1044},
    {"APO_REG_PROPERTIES::u32MinorVersion", offsetof(APO_REG_PROPERTIES, u32MinorVersion), 1048},
    {"APO_REG_PROPERTIES::u32MinInputConnections",
     offsetof(APO_REG_PROPERTIES, u32MinInputConnections), 1052},
    {"APO_REG_PROPERTIES::u32MaxInputConnections",
     offsetof(APO_REG_PROPERTIES, u32MaxInputConnections), 1056},
    {"APO_REG_PROPERTIES::u32MinOutputConnections",
     offsetof(APO_REG_PROPERTIES, u32MinOutputConnections), 1060},
    {"APO_REG_PROPERTIES::u32MaxOutputConnections",
     offsetof(APO_REG_PROPERTIES, u32MaxOutputConnections), 1064},
    {"APO_REG_PROPERTIES::u32MaxInstances", offsetof(APO_REG_PROPERTIES, u32MaxInstances), 1068},
    {"APO_REG_PROPERTIES::u32NumAPOInterfaces", offsetof(APO_REG_PROPERTIES, u32NumAPOInterfaces),
     1072},
    {"APO_REG_PROPERTIES::iidAPOInterfaceList", offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList),
     1076},
    {"APOInitBaseStruct::cbSize", offsetof(APOInitBaseStruct, cbSize), 0},
    {"APOInitBaseStruct::clsid", offsetof(APOInitBaseStruct, clsid), 4},
    {"APOInitSystemEffects::APOInit", offsetof(APOInitSystemEffects, APOInit), 0},
    {"APOInitSystemEffects::pAPOEndpointProperties",
     offsetof(APOInitSystemEffects, pAPOEndpointProperties), 24},
    {"APOInitSystemEffects::pAPOSystemEffectsProperties",
     offsetof(APOInitSystemEffects, pAPOSystemEffectsProperties), 32},
    {"APOInitSystemEffects::pReserved", offsetof(APOInitSystemEffects, pReserved), 40},
    {"APOInitSystemEffects::pDeviceCollection", offsetof(APOInitSystemEffects, pDeviceCollection),
     48},
    {"UNCOMPRESSEDAUDIOFORMAT::guidFormatType", offsetof(UNCOMPRESSEDAUDIOFORMAT, guidFormatType),
     0},
    {"UNCOMPRESSEDAUDIOFORMAT::dwSamplesPerFrame",
     offsetof(UNCOMPRESSEDAUDIOFORMAT, dwSamplesPerFrame), 16},
    {"UNCOMPRESSEDAUDIOFORMAT::dwBytesPerSampleContainer",
     offsetof(UNCOMPRESSEDAUDIOFORMAT, dwBytesPerSampleContainer), 20},
    {"UNCOMPRESSEDAUDIOFORMAT::dwValidBitsPerSample",
     offsetof(UNCOMPRESSEDAUDIOFORMAT, dwValidBitsPerSample), 24},
    {"UNCOMPRESSEDAUDIOFORMAT::fFramesPerSecond",
     offsetof(UNCOMPRESSEDAUDIOFORMAT, fFramesPerSecond), 28},
    {"UNCOMPRESSEDAUDIOFORMAT::dwChannelMask", offsetof(UNCOMPRESSEDAUDIOFORMAT, dwChannelMask),
     32},
};

TEST(RecordLayout, FieldsSitWhereThePublishedX64LayoutPutsThem) {
#if defined(__x86_64__) || defined(_M_X64)
    for (const FieldPlace& place : fieldPlaces) {
        EXPECT_EQ(place.offset, place.expected) << place.field;
    }
#else
    GTEST_SKIP() << "the published offsets are those of x64";
#endif
}

TEST(RecordLayout, RecordsHaveThePublishedX64Sizes) {
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_EQ(sizeof(APO_CONNECTION_DESCRIPTOR), 40u);
    EXPECT_EQ(sizeof(APO_CONNECTION_PROPERTY), 24u);
    EXPECT_EQ(sizeof(APO_REG_PROPERTIES), 1092u);
    EXPECT_EQ(sizeof(APOInitBaseStruct), 20u);
    EXPECT_EQ(sizeof(APOInitSystemEffects), 56u);
    EXPECT_EQ(sizeof(UNCOMPRESSEDAUDIOFORMAT), 36u);
    EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), 40u);
#else
    GTEST_SKIP() << "the published sizes are those of x64";
#endif
}

}  // namespace
