/*
 * Declares the ids, records and pure virtual interfaces through which a host drives an audio
 * processing object over COM. A caller reaches the processing interfaces by QueryInterface with
 * the IID_ constants, gives Initialize a block headed by APOInitBaseStruct and offers formats as
 * IAudioMediaType. LockForProcess takes connection descriptors, after which APOProcess works on
 * connection properties until UnlockForProcess. The static_asserts pin the 64-bit record layouts,
 * but nothing here checks the order of the methods.
 */
#pragma once
// The audio engine's APO interfaces and records as the published SDK lays them out, declared here
// on their own so that this host shares no declaration with the module it checks: a wrong slot,
// field or size on either side shows up as a failed call instead of cancelling out.
#include <windows.h>
// mmreg.h and unknwn.h need the types of windows.h.
#include <mmreg.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>

namespace sdk {

constexpr CLSID CLSID_Velomar{
    0x3F8B1D64, 0x52A7, 0x4C19, {0x9E, 0x06, 0xB7, 0xD2, 0xA5, 0xC4, 0xE8, 0x13}};
constexpr IID IID_IAudioProcessingObject{
    0xFD7F2B29, 0x24D0, 0x4B5C, {0xB1, 0x77, 0x59, 0x2C, 0x39, 0xF9, 0xCA, 0x10}};
constexpr IID IID_IAudioProcessingObjectRT{
    0x9E1D6A6D, 0xDDBC, 0x4E95, {0xA4, 0xC7, 0xAD, 0x64, 0xBA, 0x37, 0x84, 0x6C}};
constexpr IID IID_IAudioProcessingObjectConfiguration{
    0x0E5ED805, 0xABA6, 0x49C3, {0x8F, 0x9A, 0x2B, 0x8C, 0x88, 0x9C, 0x4F, 0xA8}};
constexpr IID IID_IAudioSystemEffects{
    0x5FA00F27, 0xADD6, 0x499A, {0x8A, 0x9D, 0x6B, 0x98, 0x52, 0x1F, 0xA7, 0x5B}};
constexpr IID IID_IAudioMediaType{
    0x4E997F73, 0xB71F, 0x4798, {0x87, 0x3B, 0xED, 0x7D, 0xFC, 0xF1, 0x5B, 0x4D}};
constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID KSDATAFORMAT_SUBTYPE_PCM{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

using HNSTIME = LONGLONG;

enum APO_CONNECTION_BUFFER_TYPE { APO_CONNECTION_BUFFER_TYPE_ALLOCATED = 0 };
// Distinct values, not bits to combine; a zeroed APO_CONNECTION_PROPERTY reads as BUFFER_INVALID.
enum APO_BUFFER_FLAGS { BUFFER_INVALID = 0, BUFFER_VALID = 1, BUFFER_SILENT = 2 };
// Bits that combine: 0x2 | 0x4 | 0x8 gives 0xE, the three must-match rules without in-place work.
// The OR yields an int, so storing it in an APO_FLAG needs a cast.
enum APO_FLAG {
    APO_FLAG_INPLACE = 0x1,
    APO_FLAG_SAMPLESPERFRAME_MUST_MATCH = 0x2,
    APO_FLAG_FRAMESPERSECOND_MUST_MATCH = 0x4,
    APO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x8,
};

constexpr UINT32 APO_CONNECTION_DESCRIPTOR_SIGNATURE = 0x41434453;  // 'ACDS'
constexpr UINT32 APO_CONNECTION_PROPERTY_SIGNATURE = 0x41435053;    // 'ACPS'

// The literals exceed a signed 32-bit HRESULT, hence the casts. The top bit stays set, so the
// values are negative and FAILED() holds for them.
constexpr HRESULT APOERR_NOT_INITIALIZED = static_cast<HRESULT>(0x887D0002);
constexpr HRESULT APOERR_ALREADY_UNLOCKED = static_cast<HRESULT>(0x887D0006);
constexpr HRESULT APOERR_FORMAT_NOT_SUPPORTED = static_cast<HRESULT>(0x887D0003);

struct UNCOMPRESSEDAUDIOFORMAT {
    GUID guidFormatType;
    DWORD dwSamplesPerFrame;
    DWORD dwBytesPerSampleContainer;
    DWORD dwValidBitsPerSample;
    FLOAT fFramesPerSecond;
    DWORD dwChannelMask;
};

struct IAudioMediaType : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* pIAudioType, DWORD* pdwFlags) = 0;
    virtual const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* pUncompressedAudioFormat) = 0;
};

// On x64, Type is followed by 4 bytes of padding, pBuffer sits at 8, u32MaxFrameCount at 16 and,
// after 4 more of padding, pFormat at 24. The signature at 32 and tail padding bring the size to
// 40.
struct APO_CONNECTION_DESCRIPTOR {
    APO_CONNECTION_BUFFER_TYPE Type;
    UINT_PTR pBuffer;
    UINT32 u32MaxFrameCount;
    IAudioMediaType* pFormat;
    UINT32 u32Signature;
};

struct APO_CONNECTION_PROPERTY {
    UINT_PTR pBuffer;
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
    // Declared with one entry but counted by u32NumAPOInterfaces. The list starts at offset 1076,
    // so three ids need 1076 + 3 * 16 = 1124 bytes, and copying sizeof(APO_REG_PROPERTIES) would
    // keep just the first.
    IID iidAPOInterfaceList[1];
};

struct APOInitBaseStruct {
    UINT32 cbSize;
    CLSID clsid;
};

// APOInit comes first so that code given only a byte pointer can read cbSize and clsid before the
// rest. Its 20 bytes are padded to 24 for the first pointer, and four pointers make 56.
struct APOInitSystemEffects {
    APOInitBaseStruct APOInit;
    IUnknown* pAPOEndpointProperties;       // IPropertyStore*
    IUnknown* pAPOSystemEffectsProperties;  // IPropertyStore*
    void* pReserved;
    IUnknown* pDeviceCollection;  // IMMDeviceCollection*
};

static_assert(sizeof(UNCOMPRESSEDAUDIOFORMAT) == 36);
static_assert(sizeof(APO_CONNECTION_DESCRIPTOR) == 40);
static_assert(offsetof(APO_CONNECTION_DESCRIPTOR, pFormat) == 24);
static_assert(sizeof(APO_CONNECTION_PROPERTY) == 24);
static_assert(sizeof(APO_REG_PROPERTIES) == 1092);
// Holds only with a 2-byte WCHAR: 16 for clsid, 4 for Flags and 512 for each name give 1044.
static_assert(offsetof(APO_REG_PROPERTIES, u32MajorVersion) == 1044);
static_assert(sizeof(APOInitBaseStruct) == 20);
static_assert(sizeof(APOInitSystemEffects) == 56);
static_assert(offsetof(APOInitSystemEffects, pAPOEndpointProperties) == 24);

// Declaration order is the contract: IUnknown fills slots 0 to 2, Reset is slot 3 and
// GetInputChannelCount slot 9. Reordering methods or adding a virtual destructor would send calls
// to the wrong function without a compile error.
struct IAudioProcessingObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* pTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 cbDataSize, BYTE* pbyData) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    IsInputFormatSupported(IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedInputFormat,
                           IAudioMediaType** ppSupportedInputFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(
        IAudioMediaType* pOppositeFormat, IAudioMediaType* pRequestedOutputFormat,
        IAudioMediaType** ppSupportedOutputFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* pu32ChannelCount) = 0;
};

struct IAudioProcessingObjectRT : IUnknown {
    // Returns no status, so the outcome shows only in the output buffers and their
    // u32ValidFrameCount and u32BufferFlags.
    virtual void STDMETHODCALLTYPE APOProcess(UINT32 u32NumInputConnections,
                                              APO_CONNECTION_PROPERTY** ppInputConnections,
                                              UINT32 u32NumOutputConnections,
                                              APO_CONNECTION_PROPERTY** ppOutputConnections) = 0;
    virtual UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 u32OutputFrameCount) = 0;
    virtual UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 u32InputFrameCount) = 0;
};

struct IAudioProcessingObjectConfiguration : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE LockForProcess(
        UINT32 u32NumInputConnections, APO_CONNECTION_DESCRIPTOR** ppInputConnections,
        UINT32 u32NumOutputConnections, APO_CONNECTION_DESCRIPTOR** ppOutputConnections) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockForProcess() = 0;
};

// A marker: no methods of its own.
struct IAudioSystemEffects : IUnknown {};

}  // namespace sdk
