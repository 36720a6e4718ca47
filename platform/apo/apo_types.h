/*
 * Defines the records that pass between the audio engine and an effect in memory, so field order,
 * width and padding are a binary contract. APO_REG_PROPERTIES states what the effect accepts, and
 * its flags steer format negotiation. APO_CONNECTION_DESCRIPTOR describes a connection when
 * processing is locked, APO_CONNECTION_PROPERTY the buffer given to one processing call.
 * UNCOMPRESSEDAUDIOFORMAT is the plain form of a format behind IAudioMediaType.
 */
#pragma once
// Records, flags and result codes of the audio engine's APO framework, laid out as the
// published Windows definitions (x64 sizes checked below).
#include "platform/win32.h"

// The records hold only pointers to these, so declarations are enough; apo_interfaces.h includes
// this header and could not be included back.
struct IAudioMediaType;
struct IPropertyStore;
struct IMMDeviceCollection;

using HNSTIME = LONGLONG;

enum APO_BUFFER_FLAGS { BUFFER_INVALID = 0, BUFFER_VALID = 1, BUFFER_SILENT = 2 };

enum APO_CONNECTION_BUFFER_TYPE {
    APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0,
    APO_CONNECTION_BUFFER_TYPE_EXTERNAL = 1,
    APO_CONNECTION_BUFFER_TYPE_DEPENDANT = 2
};

enum APO_FLAG {
    APO_FLAG_NONE = 0x0,
    APO_FLAG_INPLACE = 0x1,
    APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x2,
    APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x4,
    APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x8,
    APO_FLAG_MIXER = 0x10,
    // The three matching bits, 0x2 | 0x4 | 0x8 = 0xE. APO_FLAG_INPLACE is not among them, so an
    // effect with the default flags alone must be given buffers that do not overlap.
    APO_FLAG_DEFAULT = APO_FLAG_SAMPLESPERFRAME_MUST_MATCH | APO_FLAG_FRAMESPERSECOND_MUST_MATCH |
                       APO_FLAG_BITSPERSAMPLE_MUST_MATCH
};

inline constexpr UINT32 APO_CONNECTION_DESCRIPTOR_SIGNATURE = 0x41434453;  // 'ACDS'
inline constexpr UINT32 APO_CONNECTION_PROPERTY_SIGNATURE = 0x41435053;    // 'ACPS'

struct APO_CONNECTION_DESCRIPTOR {
    APO_CONNECTION_BUFFER_TYPE Type;
    UINT_PTR pBuffer;
    // Room in frames, not bytes; the size in bytes follows only together with pFormat.
    UINT32 u32MaxFrameCount;
    IAudioMediaType* pFormat;
    UINT32 u32Signature;
};

struct APO_CONNECTION_PROPERTY {
    UINT_PTR pBuffer;
    // Frames in use in this call, where the descriptor's u32MaxFrameCount is the limit agreed at
    // lock time.
    UINT32 u32ValidFrameCount;
    APO_BUFFER_FLAGS u32BufferFlags;
    UINT32 u32Signature;
};

struct APO_REG_PROPERTIES {
    CLSID clsid;
    APO_FLAG Flags;
    WCHAR szFriendlyName[256];
    WCHAR szCopyrightInfo[256];
    UINT32 u32MajorVersion;
    UINT32 u32MinorVersion;
    UINT32 u32MinInputConnections;
    UINT32 u32MaxInputConnections;
    UINT32 u32MinOutputConnections;
    UINT32 u32MaxOutputConnections;
    UINT32 u32MaxInstances;
    UINT32 u32NumAPOInterfaces;
    // Declared with one entry, but u32NumAPOInterfaces may be larger, and the further IIDs then
    // follow directly in memory. sizeof covers the first alone, so copying a record by assignment
    // would lose the rest.
    IID iidAPOInterfaceList[1];
};

struct APOInitBaseStruct {
    // The base record leads the larger one, so a receiver can read size and class before deciding
    // which record it was given.
    UINT32 cbSize;
    CLSID clsid;
};

struct APOInitSystemEffects {
    APOInitBaseStruct APOInit;
    IPropertyStore* pAPOEndpointProperties;
    IPropertyStore* pAPOSystemEffectsProperties;
    void* pReserved;
    IMMDeviceCollection* pDeviceCollection;
};

struct UNCOMPRESSEDAUDIOFORMAT {
    GUID guidFormatType;
    DWORD dwSamplesPerFrame;
    // The container is the storage and the valid bits are the part in use: 24-bit audio may sit in
    // 4-byte containers with 32 - 24 = 8 bits of padding.
    DWORD dwBytesPerSampleContainer;
    DWORD dwValidBitsPerSample;
    // A FLOAT holds whole numbers exactly up to 16777216, so the usual rates and the limit of
    // 384000 can be compared with ==.
    FLOAT fFramesPerSecond;
    DWORD dwChannelMask;
};

// Flags of IAudioMediaType::IsEqual.
inline constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES = 0x00000002;
inline constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_DATA = 0x00000004;
inline constexpr DWORD AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x00000008;

// The value exceeds a signed 32-bit integer, hence the unsigned literal and the cast; the top bit
// that results makes FAILED true.
inline constexpr HRESULT APOERR_ALREADY_INITIALIZED = static_cast<HRESULT>(0x887D0001u);
inline constexpr HRESULT APOERR_NOT_INITIALIZED = static_cast<HRESULT>(0x887D0002u);
inline constexpr HRESULT APOERR_FORMAT_NOT_SUPPORTED = static_cast<HRESULT>(0x887D0003u);
inline constexpr HRESULT APOERR_INVALID_APO_CLSID = static_cast<HRESULT>(0x887D0004u);
inline constexpr HRESULT APOERR_BUFFERS_OVERLAP = static_cast<HRESULT>(0x887D0005u);
inline constexpr HRESULT APOERR_ALREADY_UNLOCKED = static_cast<HRESULT>(0x887D0006u);
inline constexpr HRESULT APOERR_NUM_CONNECTIONS_INVALID = static_cast<HRESULT>(0x887D0007u);
inline constexpr HRESULT APOERR_INVALID_OUTPUT_MAXFRAMECOUNT = static_cast<HRESULT>(0x887D0008u);
inline constexpr HRESULT APOERR_INVALID_CONNECTION_FORMAT = static_cast<HRESULT>(0x887D0009u);
inline constexpr HRESULT APOERR_APO_LOCKED = static_cast<HRESULT>(0x887D000Au);
inline constexpr HRESULT APOERR_INVALID_COEFFCOUNT = static_cast<HRESULT>(0x887D000Bu);
inline constexpr HRESULT APOERR_INVALID_COEFFICIENT = static_cast<HRESULT>(0x887D000Cu);
inline constexpr HRESULT APOERR_INVALID_CURVE_PARAM = static_cast<HRESULT>(0x887D000Du);
inline constexpr HRESULT APOERR_INVALID_INPUTID = static_cast<HRESULT>(0x887D000Eu);

// The default rule's limits.
inline constexpr UINT32 APO_MIN_FRAMES_PER_SECOND = 10;
inline constexpr UINT32 APO_MAX_FRAMES_PER_SECOND = 384000;
inline constexpr UINT32 APO_MIN_SAMPLES_PER_FRAME = 1;
inline constexpr UINT32 APO_MAX_SAMPLES_PER_FRAME = 4096;

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, under a name of our own so that it never meets the SDK's macro.
inline constexpr GUID APO_FORMAT_IEEE_FLOAT{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(APO_CONNECTION_DESCRIPTOR) == 40);
static_assert(sizeof(APO_CONNECTION_PROPERTY) == 24);
// 16 for the class, 4 for the flags, 2 * 512 for the texts, 8 * 4 for the numbers and 16 for one
// IID: 1092, without padding.
static_assert(sizeof(APO_REG_PROPERTIES) == 1092);
static_assert(sizeof(APOInitBaseStruct) == 20);
// The base record's 20 bytes are padded to 24 so that the four 8-byte pointers align: 24 + 32 =
// 56.
static_assert(sizeof(APOInitSystemEffects) == 56);
static_assert(sizeof(UNCOMPRESSEDAUDIOFORMAT) == 36);
#endif
