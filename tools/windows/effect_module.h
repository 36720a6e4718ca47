#pragma once
#include <string>

// VelomarAPO.dll beside this program: the module install registers.
std::string effectModuleBesideTool();

// Calls DllRegisterServer of that module (DllUnregisterServer with unregister). Throws ToolFailure
// when the module cannot be loaded or the call does not return S_OK. Unregistering a module that
// is not registered is not a failure: returns false then.
bool callRegistrationExport(bool unregister);

// What the registry says about the effect's registration, as status reports it.
struct RegistrationFacts {
    bool classKey = false;       // HKLM\SOFTWARE\Classes\CLSID\{clsid}\InprocServer32
    bool apoKey = false;         // HKCR\AudioEngine\AudioProcessingObjects\{clsid}
    std::string registeredPath;  // the InprocServer32 default value
    bool registeredFileExists = false;
    bool besideTool = false;  // the registered module is the one beside this program
    std::string version;      // of the registered module ("" when it has none)

    bool installed() const { return classKey && apoKey && registeredFileExists; }
};
RegistrationFacts readRegistration();

// C:\ProgramData\Velomar Workspace, created readable by LOCAL SERVICE (the account of the audio
// engine) besides what it inherits, or kept as it is when it exists. True when it was created.
bool createProfileFolder();
