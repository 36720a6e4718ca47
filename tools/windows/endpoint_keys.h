#pragma once
#include <string>

// Where Windows keeps its audio endpoints and the property keys the tool reads and writes there.
// A property is stored as a registry value named "{fmtid},pid" (lower-case hexadecimal, as
// Windows writes it). The sources are listed in docs/windows-install.md.

inline const std::wstring renderEndpointsPath =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline const std::wstring propertiesSubkey = L"Properties";
inline const std::wstring effectsSubkey = L"FxProperties";
inline const std::wstring deviceStateValue = L"DeviceState";

// DEVICE_STATE_* of mmdeviceapi.h.
inline constexpr unsigned long deviceStateActive = 0x1;
inline constexpr unsigned long deviceStateDisabled = 0x2;
inline constexpr unsigned long deviceStateNotPresent = 0x4;
inline constexpr unsigned long deviceStateUnplugged = 0x8;

// Names: PKEY_Device_FriendlyName ("Speakers (XYZ Audio Adapter)", often composed by Windows and
// not stored), PKEY_Device_DeviceDesc ("Speakers"), PKEY_DeviceInterface_FriendlyName (the
// adapter), and the value under which the registry is seen to hold the adapter's name as well.
inline const std::wstring pkeyDeviceFriendlyName = L"{a45c254e-df1c-4efd-8020-67d146a850e0},14";
inline const std::wstring pkeyDeviceDesc = L"{a45c254e-df1c-4efd-8020-67d146a850e0},2";
inline const std::wstring pkeyDeviceInterfaceFriendlyName =
    L"{026e516e-b814-414b-83cd-856d6fef4822},2";
inline const std::wstring storedAdapterName = L"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";

// Effects (FxProperties): PKEY_FX_StreamEffectClsid (REG_SZ), PKEY_CompositeFX_StreamEffectClsid
// (REG_MULTI_SZ, Windows 10 1803 and later), PKEY_SFX_ProcessingModes_Supported_For_Streaming
// (REG_MULTI_SZ of processing modes) and PKEY_AudioEndpoint_Disable_SysFx (DWORD, 1 = off).
inline const std::wstring pkeyStreamEffectClsid = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5";
inline const std::wstring pkeyCompositeStreamEffectClsid =
    L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},13";
inline const std::wstring pkeyStreamProcessingModes = L"{d3993a3f-99c2-4402-b5ec-a92a0367664b},5";
inline const std::wstring pkeyDisableSysFx = L"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";

// AUDIO_SIGNALPROCESSINGMODE_DEFAULT: the mode every stream has.
inline const std::wstring defaultProcessingMode = L"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}";

// The effect's COM class, as its registration writes it.
inline const std::wstring effectClsidText = L"{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}";

// What attach saves before it changes an endpoint: HKLM\SOFTWARE\Velomar\Attached\{endpoint}.
inline const std::wstring velomarKeyPath = L"SOFTWARE\\Velomar";
inline const std::wstring attachedKeyPath = L"SOFTWARE\\Velomar\\Attached";
