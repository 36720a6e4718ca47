// velomar-sdk-host: drives the effect module as the audio engine and a registration tool do,
// through the published COM and APO layout only (declared in sdk_apo.h, apart from the module's
// own).
//   velomar-sdk-host registration DLL   the exports DllRegisterServer / DllUnregisterServer, with
//                                       every registry write and delete the module makes counted
//   velomar-sdk-host session            CoCreateInstance of the registered effect, the engine's
//                                       calls in order, and when the module may and does unload
// One line per check; exit status 1 when any check fails, 2 on bad usage.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/sdk_host/engine_media_type.h"
#include "tests/wine/sdk_host/sdk_apo.h"

namespace {

using namespace sdk;

// Checks do not stop the run: each failure is counted here, and the exit status is taken from the
// count at the end.
int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

void checkResult(HRESULT got, HRESULT expected, const std::string& what) {
    // The expected code is part of the text either way, so a passing line reads the same in each
    // run; the code received is added only when it differs.
    check(got == expected,
          what + " returns " + hex(expected) + (got == expected ? "" : ", got " + hex(got)));
}

// Cuts each character to one byte, which is right for ASCII text. Null gives an empty string, so
// an unnamed registry value can be logged as well.
std::string narrow(const WCHAR* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) result += static_cast<char>(*text);
    return result;
}

template <typename Function>
Function exportOf(HMODULE module, const char* name) {
    // Through a function type without parameters, as GetProcAddress's own result is.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

// ---- registration through the exports, with the module's registry calls counted ----

using SetValue = LSTATUS(WINAPI*)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);
using DeleteKey = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
// countRegistryCalls fills both pointers before it changes a slot. The counting functions call
// through them, so they must be set before the module makes its first call.
SetValue realSetValue = nullptr;
DeleteKey realDeleteKey = nullptr;
// The calls in the order they were made, until expectCalls compares and clears them.
std::vector<std::string> registryCalls;

// Has the exact signature and calling convention of the real function, because the module calls it
// through its own import slot. The call is passed on unchanged, so the registry is really written
// and the module sees the real result.
LSTATUS WINAPI countedSetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size) {
    registryCalls.push_back("set " + narrow(name));
    return realSetValue(key, name, reserved, type, data, size);
}

LSTATUS WINAPI countedDeleteKey(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved) {
    registryCalls.push_back("delete " + narrow(subKey));
    return realDeleteKey(key, subKey, access, reserved);
}

// Points the module's import slots of the two registry functions at the counting ones; the
// number of slots changed.
int countRegistryCalls(HMODULE module) {
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    // These are the addresses the loader has normally written into the module's import slots, and
    // the loop below finds the slots by comparing with them.
    realSetValue = exportOf<SetValue>(advapi, "RegSetValueExW");
    realDeleteKey = exportOf<DeleteKey>(advapi, "RegDeleteKeyExW");
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    // Offsets in the headers and tables of a loaded module count from its base address, hence the
    // additions here and below.
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int patched = 0;
    // A descriptor with name 0 ends the list. A module without imports has a table address of 0,
    // which is tested first because the base itself would otherwise be read as a descriptor.
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         imports.VirtualAddress != 0 && library->Name != 0; ++library) {
        // FirstThunk leads to the table the module calls through, which the loader has filled with
        // addresses; a zero entry ends it.
        for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
             slot->u1.Function != 0; ++slot) {
            ULONG_PTR replacement = 0;
            if (slot->u1.Function == reinterpret_cast<ULONG_PTR>(realSetValue)) {
                replacement = reinterpret_cast<ULONG_PTR>(&countedSetValue);
            } else if (slot->u1.Function == reinterpret_cast<ULONG_PTR>(realDeleteKey)) {
                replacement = reinterpret_cast<ULONG_PTR>(&countedDeleteKey);
            }
            if (replacement == 0) continue;
            DWORD protection = 0;
            // Import slots usually lie in read-only pages, so the page is made writable for the
            // one store and then gets its former protection back. The call fails without a place
            // to store the old protection, so the second call passes the variable again.
            VirtualProtect(&slot->u1.Function, sizeof(ULONG_PTR), PAGE_READWRITE, &protection);
            slot->u1.Function = replacement;
            VirtualProtect(&slot->u1.Function, sizeof(ULONG_PTR), protection, &protection);
            ++patched;
        }
    }
    return patched;
}

std::string joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls) text += "\n         " + call;
    return text;
}

// Compares content, number and order at once, so a repeated write fails as much as a missing one.
void expectCalls(const std::vector<std::string>& expected, const std::string& what) {
    const bool same = registryCalls == expected;
    check(same, what + ": each registry value and key once, in order" +
                    (same ? "" : "; calls made:" + joined(registryCalls)));
    // Cleared after a failure too, so the next comparison sees only the calls made since.
    registryCalls.clear();
}

int registration(const wchar_t* dllPath) {
    HMODULE module = LoadLibraryW(dllPath);
    check(module != nullptr, "the module loads");
    if (module == nullptr) return 1;
    // Has to come before either export runs, or their calls would go past the counters. Two slots
    // means one for each function.
    check(countRegistryCalls(module) == 2, "the module imports RegSetValueExW and RegDeleteKeyExW");
    auto registerServer = exportOf<EntryPoint>(module, "DllRegisterServer");
    auto unregisterServer = exportOf<EntryPoint>(module, "DllUnregisterServer");
    check(registerServer != nullptr && unregisterServer != nullptr,
          "both registration exports exist");
    if (registerServer == nullptr || unregisterServer == nullptr) return 1;

    const std::string clsid = "{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}";
    const std::string classKey = "SOFTWARE\\Classes\\CLSID\\" + clsid;
    // The InprocServer32 key goes before its parent, since RegDeleteKeyExW does not delete a key
    // that still has subkeys. The last entry is the bare class id, deleted relative to another key
    // that the module has opened.
    const std::vector<std::string> unregisterCalls = {"delete " + classKey + "\\InprocServer32",
                                                      "delete " + classKey, "delete " + clsid};

    checkResult(registerServer(), S_OK, "DllRegisterServer");
    // Registration first deletes the bare class id key and then writes its values. The two entries
    // "set " with nothing after them are writes with a null or empty name, that is, to a key's
    // default value.
    expectCalls(
        {"delete " + clsid, "set FriendlyName", "set Copyright", "set MajorVersion",
         "set MinorVersion", "set Flags", "set MinInputConnections", "set MaxInputConnections",
         "set MinOutputConnections", "set MaxOutputConnections", "set MaxInstances",
         "set NumAPOInterfaces", "set APOInterface0", "set ", "set ", "set ThreadingModel"},
        "DllRegisterServer");
    checkResult(unregisterServer(), S_OK, "DllUnregisterServer of the registered server");
    expectCalls(unregisterCalls, "DllUnregisterServer");
    // The result is 0x80070002, the Windows error 2 as an HRESULT. All three deletes are still
    // expected: the first key that is missing must not end the work.
    checkResult(unregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                "DllUnregisterServer of a server that is not registered");
    expectCalls(unregisterCalls, "DllUnregisterServer again");
    FreeLibrary(module);
    return failures == 0 ? 0 : 1;
}

// ---- the engine's session ----

const wchar_t* const kModuleName = L"VelomarAPO.dll";

// GetModuleHandleW takes no reference, so asking does not itself keep the module loaded.
bool moduleLoaded() {
    return GetModuleHandleW(kModuleName) != nullptr;
}

// DllCanUnloadNow of the loaded module, asked as COM asks it.
HRESULT canUnloadNow() {
    // A module that is not loaded, or lacks the export, gives a code that is neither S_OK nor
    // S_FALSE, so either expectation in expectUnload fails.
    HMODULE module = GetModuleHandleW(kModuleName);
    if (module == nullptr) return E_UNEXPECTED;
    auto entry = exportOf<EntryPoint>(module, "DllCanUnloadNow");
    return entry != nullptr ? entry() : E_UNEXPECTED;
}

// S_OK means that the module may be unloaded, S_FALSE that something still needs its code.
void expectUnload(HRESULT expected, const std::string& when) {
    checkResult(canUnloadNow(), expected, "DllCanUnloadNow " + when);
}

// The caller owns the one reference returned. On failure the result is null and the check is
// already counted, so session() can simply stop.
IAudioProcessingObject* createEffect() {
    IAudioProcessingObject* apo = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_Velomar, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo));
    checkResult(hr, S_OK, "CoCreateInstance(IAudioProcessingObject)");
    return SUCCEEDED(hr) ? apo : nullptr;
}

// The result carries a reference of its own which the caller has to release, or the later check
// that the last Release returns 0 fails.
template <typename Interface>
Interface* queryInterface(IUnknown* object, REFIID iid, const char* name) {
    Interface* result = nullptr;
    checkResult(object->QueryInterface(iid, reinterpret_cast<void**>(&result)), S_OK,
                std::string("QueryInterface(") + name + ")");
    return result;
}

bool sameFormat(const UNCOMPRESSEDAUDIOFORMAT& a, const UNCOMPRESSEDAUDIOFORMAT& b) {
    // The rates are compared exactly: 48000 is handed through without arithmetic, so no rounding
    // is expected.
    return IsEqualGUID(a.guidFormatType, b.guidFormatType) &&
           a.dwSamplesPerFrame == b.dwSamplesPerFrame &&
           a.dwBytesPerSampleContainer == b.dwBytesPerSampleContainer &&
           a.dwValidBitsPerSample == b.dwValidBitsPerSample &&
           a.fFramesPerSecond == b.fFramesPerSecond && a.dwChannelMask == b.dwChannelMask;
}

void checkRegistrationProperties(IAudioProcessingObject* apo) {
    APO_REG_PROPERTIES* properties = nullptr;
    checkResult(apo->GetRegistrationProperties(&properties), S_OK, "GetRegistrationProperties");
    if (properties == nullptr) return;
    check(IsEqualGUID(properties->clsid, CLSID_Velomar), "registration: the effect's class");
    check(properties->Flags == 0xF, "registration: flags in place and all three MUST_MATCH");
    check(narrow(properties->szFriendlyName) == "Velomar APO", "registration: friendly name");
    check(properties->szCopyrightInfo[0] == 0, "registration: no copyright text");
    check(properties->u32MajorVersion == 1 && properties->u32MinorVersion == 0,
          "registration: version 1.0");
    check(properties->u32MinInputConnections == 1 && properties->u32MaxInputConnections == 1 &&
              properties->u32MinOutputConnections == 1 && properties->u32MaxOutputConnections == 1,
          "registration: one input and one output connection");
    check(properties->u32MaxInstances == 0xFFFFFFFF, "registration: no limit of instances");
    // The count is tested first, so the list is read only when it has its one entry.
    check(properties->u32NumAPOInterfaces == 1 &&
              IsEqualGUID(properties->iidAPOInterfaceList[0], IID_IAudioProcessingObject),
          "registration: one interface, IAudioProcessingObject");
    // The effect allocated the record with COM's allocator and the caller has to free it the same
    // way.
    CoTaskMemFree(properties);
}

// The format queries' three kinds of answer, each through the host's own media types.
void checkFormatAnswers(IAudioProcessingObject* apo) {
    // These live on the stack until the function returns, which is after the loop has released
    // everything the queries handed out.
    EngineMediaType stereo(floatFormat(2, 48000.0f));
    EngineMediaType mono(floatFormat(1, 48000.0f));
    EngineMediaType pcm(pcm16Format(2, 48000.0f));
    EngineMediaType noRate(floatFormat(2, std::nanf("")));
    EngineMediaType undescribable(floatFormat(2, 48000.0f), false);
    // The opposite format is null when the other side has not been settled yet. The number of
    // suggested channels is read only for S_FALSE and is 0 in the other rows that fail.
    struct Case {
        const char* name;
        bool input;
        IAudioMediaType* opposite;
        IAudioMediaType* requested;
        HRESULT expected;
        DWORD suggestedChannels;
    };
    // Float stereo is accepted, PCM and mono get a suggestion, and the rest fail. The same stereo
    // request that passes against stereo fails against a PCM output, so there the opposite format
    // alone decides.
    const Case cases[] = {
        {"output float stereo", false, nullptr, &stereo, S_OK, 2},
        {"input float stereo against float stereo", true, &stereo, &stereo, S_OK, 2},
        {"output 16-bit PCM", false, nullptr, &pcm, S_FALSE, 2},
        {"input mono against stereo", true, &stereo, &mono, S_FALSE, 2},
        {"input against a 16-bit PCM output", true, &pcm, &stereo, APOERR_FORMAT_NOT_SUPPORTED, 0},
        {"output at a rate that is not a number", false, nullptr, &noRate,
         APOERR_FORMAT_NOT_SUPPORTED, 0},
        {"input that cannot describe itself", true, nullptr, &undescribable, E_NOTIMPL, 0},
    };
    for (const Case& c : cases) {
        IAudioMediaType* supported = nullptr;
        const HRESULT hr = c.input
                               ? apo->IsInputFormatSupported(c.opposite, c.requested, &supported)
                               : apo->IsOutputFormatSupported(c.opposite, c.requested, &supported);
        const std::string name =
            std::string(c.input ? "IsInputFormatSupported" : "IsOutputFormatSupported") + ", " +
            c.name;
        checkResult(hr, c.expected, name);
        // On S_OK the effect returns the very pointer it was given, with a reference added that
        // the Release below gives back.
        if (hr == S_OK) check(supported == c.requested, name + ": hands back the requested format");
        if (hr == S_FALSE && supported != nullptr) {
            check(supported != c.requested, name + ": a suggestion of the effect's own");
            UNCOMPRESSEDAUDIOFORMAT suggestion{};
            checkResult(supported->GetUncompressedAudioFormat(&suggestion), S_OK,
                        name + ": suggestion described");
            // The mono request is expected to come back as 2 channels: the suggestion follows the
            // format the effect can run and not the one asked for.
            UNCOMPRESSEDAUDIOFORMAT expected = floatFormat(c.suggestedChannels, 48000.0f);
            check(sameFormat(suggestion, expected),
                  name + ": the suggestion is float, 32 bits, 2 channels, 48000 Hz");
            // Starts as TRUE so that a call which returns S_OK without writing its answer fails
            // the next check.
            BOOL compressed = TRUE;
            checkResult(supported->IsCompressedFormat(&compressed), S_OK,
                        name + ": IsCompressedFormat");
            check(compressed == FALSE, name + ": the suggestion is uncompressed");
            const WAVEFORMATEX* wave = supported->GetAudioFormat();
            // Two channels of 4 bytes make a block of 8, so the wave form has to agree with the
            // description checked above.
            check(wave != nullptr && wave->nChannels == 2 && wave->nSamplesPerSec == 48000 &&
                      wave->wBitsPerSample == 32 && wave->nBlockAlign == 8,
                  name + ": the suggestion's wave format");
            DWORD flags = 0;
            checkResult(supported->IsEqual(supported, &flags), S_OK,
                        name + ": the suggestion equals itself");
        }
        // S_FALSE counts as success as well, so this releases both the returned request and the
        // effect's own suggestion.
        if (SUCCEEDED(hr) && supported != nullptr) supported->Release();
    }
    bool allBack = true;
    // Read after the last query: a count above 0 would mean that the effect kept a reference,
    // below 0 that it released one too many.
    for (const EngineMediaType* type : {&stereo, &mono, &pcm, &noRate, &undescribable}) {
        allBack = allBack && type->outstanding() == 0;
    }
    check(allBack, "the format queries gave back every reference they took");
}

// One stream's format, buffers and connection descriptors. The descriptors hold the addresses of
// the members above them, so they must stay declared after those, and a Stream must not be copied
// or moved: the copy's descriptors would still point at the old one.
struct Stream {
    static constexpr UINT32 channels = 2;
    static constexpr UINT32 frames = 480;
    EngineMediaType format{floatFormat(channels, 48000.0f)};
    // Interleaved samples: 2 * 480 = 960 floats, the left and right value of a frame side by side.
    std::vector<float> input = std::vector<float>(channels * frames);
    std::vector<float> output = std::vector<float>(channels * frames);
    APO_CONNECTION_DESCRIPTOR inDescriptor{APO_CONNECTION_BUFFER_TYPE_ALLOCATED,
                                           reinterpret_cast<UINT_PTR>(input.data()), frames,
                                           &format, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    APO_CONNECTION_DESCRIPTOR outDescriptor{APO_CONNECTION_BUFFER_TYPE_ALLOCATED,
                                            reinterpret_cast<UINT_PTR>(output.data()), frames,
                                            &format, APO_CONNECTION_DESCRIPTOR_SIGNATURE};

    // The pointer arrays last only for the call, while the descriptors they point at live as long
    // as the Stream.
    HRESULT lock(IAudioProcessingObjectConfiguration* configuration) {
        APO_CONNECTION_DESCRIPTOR* inputs[] = {&inDescriptor};
        APO_CONNECTION_DESCRIPTOR* outputs[] = {&outDescriptor};
        return configuration->LockForProcess(1, inputs, 1, outputs);
    }
};

// Needs an effect that is locked with this same stream. The results of all periods are gathered
// into flags and one sum, which gives two lines of output instead of twenty.
void checkProcessing(IAudioProcessingObjectRT* rt, Stream& stream) {
    check(rt->CalcInputFrames(Stream::frames) == Stream::frames, "CalcInputFrames(480) is 480");
    check(rt->CalcOutputFrames(Stream::frames) == Stream::frames, "CalcOutputFrames(480) is 480");
    bool everyPeriodValid = true;
    bool finite = true;
    double energy = 0.0;
    // Ten periods make 4800 frames, or 100 ms. More than one is needed because the output comes
    // one period late.
    for (UINT32 period = 0; period < 10; ++period) {
        for (UINT32 frame = 0; frame < Stream::frames; ++frame) {
            // The time runs on across periods, so the tone has no jump between them: frame 120 of
            // period 3 is 1560 / 48000 = 0.0325 s.
            const double t = (period * Stream::frames + frame) / 48000.0;
            for (UINT32 channel = 0; channel < Stream::channels; ++channel) {
                // The factor is 2 * pi * 1000, a tone of 1000 Hz at a tenth of full scale, the
                // same in both channels. One cycle takes 48 frames, so a period holds ten whole
                // cycles.
                stream.input[frame * Stream::channels + channel] =
                    static_cast<float>(0.1 * std::sin(6283.185307 * t));
            }
        }
        APO_CONNECTION_PROPERTY in{reinterpret_cast<UINT_PTR>(stream.input.data()), Stream::frames,
                                   BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
        // Starts with no frames and marked invalid, so the 480 valid frames checked below can only
        // have been reported by the effect.
        APO_CONNECTION_PROPERTY out{reinterpret_cast<UINT_PTR>(stream.output.data()), 0,
                                    BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
        APO_CONNECTION_PROPERTY* inputs[] = {&in};
        APO_CONNECTION_PROPERTY* outputs[] = {&out};
        rt->APOProcess(1, inputs, 1, outputs);
        everyPeriodValid = everyPeriodValid && out.u32ValidFrameCount == Stream::frames &&
                           out.u32BufferFlags == BUFFER_VALID &&
                           out.pBuffer == reinterpret_cast<UINT_PTR>(stream.output.data());
        for (float sample : stream.output) {
            finite = finite && std::isfinite(sample);
            // Summed over all periods, so a silent first one does no harm; only silence throughout
            // leaves it at 0.
            energy += static_cast<double>(sample) * sample;
        }
    }
    check(everyPeriodValid, "APOProcess: each period's output holds 480 valid frames");
    check(finite && energy > 0.0, "APOProcess: the output carries the tone");
}

// Three effects in turn: one through the whole sequence of calls, one released while locked and
// one outlived by a format it made. Each part expects the module to have no living object at its
// end, so a reference left over in one would spoil the unload checks of the next.
void session() {
    // The module is loaded by the first creation; at every step after, it must stay loaded.
    IAudioProcessingObject* apo = createEffect();
    if (apo == nullptr) return;
    check(moduleLoaded(), "CoCreateInstance loaded VelomarAPO.dll");
    expectUnload(S_FALSE, "while an effect lives");
    auto* rt = queryInterface<IAudioProcessingObjectRT>(apo, IID_IAudioProcessingObjectRT,
                                                        "IAudioProcessingObjectRT");
    auto* configuration = queryInterface<IAudioProcessingObjectConfiguration>(
        apo, IID_IAudioProcessingObjectConfiguration, "IAudioProcessingObjectConfiguration");
    auto* marker =
        queryInterface<IAudioSystemEffects>(apo, IID_IAudioSystemEffects, "IAudioSystemEffects");
    if (rt == nullptr || configuration == nullptr || marker == nullptr) return;

    checkRegistrationProperties(apo);
    // A latency of -1 cannot pass for an answer, so the check after the lock needs a value the
    // effect has written.
    HNSTIME latency = -1;
    checkResult(apo->GetLatency(&latency), APOERR_ALREADY_UNLOCKED, "GetLatency before the lock");

    APOInitSystemEffects init{};
    init.APOInit.cbSize = sizeof(init);
    init.APOInit.clsid = CLSID_Velomar;
    // The record itself is complete and states its full size; only the size argument is too small.
    // The refusal has to leave the effect able to take the proper call that follows.
    checkResult(apo->Initialize(sizeof(APOInitBaseStruct), reinterpret_cast<BYTE*>(&init)),
                E_INVALIDARG, "Initialize with a record of the base's size");
    checkResult(apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init)), S_OK,
                "Initialize with an APOInitSystemEffects record");
    checkFormatAnswers(apo);
    expectUnload(S_FALSE, "after the format queries");

    // Declared here so that it outlives the effect: its buffers stay in place while locked, and
    // its reference count can be read after the last Release.
    Stream stream;
    checkResult(stream.lock(configuration), S_OK, "LockForProcess");
    expectUnload(S_FALSE, "while locked");
    checkResult(apo->GetLatency(&latency), S_OK, "GetLatency while locked");
    // 480-frame periods come back one period late: 10 ms in 100 ns units.
    check(latency == 100000, "the latency is the stream's delay of 480 frames at 48000 Hz");
    // The effect never sets the base's initialised flag, which this answer stands on.
    UINT32 channels = 0;
    checkResult(apo->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED,
                "GetInputChannelCount");
    checkProcessing(rt, stream);
    checkResult(configuration->UnlockForProcess(), S_OK, "UnlockForProcess");
    // A second unlock must report that there is nothing to undo instead of passing as a success.
    checkResult(configuration->UnlockForProcess(), APOERR_ALREADY_UNLOCKED,
                "UnlockForProcess again");
    expectUnload(S_FALSE, "after the unlock");

    // The three queried interfaces go first and the reference from the creation last. A result of
    // 0 then shows that every reference to the effect was given back.
    marker->Release();
    configuration->Release();
    rt->Release();
    check(apo->Release() == 0, "the last Release destroys the effect");
    check(stream.format.outstanding() == 0,
          "the effect gave back every reference to the stream's format");
    expectUnload(S_OK, "once no object of the module lives");

    // Released while locked: the release itself ends the processing set-up.
    apo = createEffect();
    if (apo == nullptr) return;
    configuration = queryInterface<IAudioProcessingObjectConfiguration>(
        apo, IID_IAudioProcessingObjectConfiguration, "IAudioProcessingObjectConfiguration");
    if (configuration == nullptr) return;
    Stream locked;
    checkResult(locked.lock(configuration), S_OK, "LockForProcess of a second effect");
    // Released without an unlock, and before the effect, so that the next Release is the last one.
    configuration->Release();
    check(apo->Release() == 0, "the release while locked destroys the effect");
    // The lock may have taken references to the stream's format, and with no UnlockForProcess only
    // the effect's destruction can return them.
    check(locked.format.outstanding() == 0,
          "the effect released while locked gave back the stream's format");
    expectUnload(S_OK, "after the release while locked");
    // A delay of 0 asks COM to free the module at once, without the waiting time it may otherwise
    // keep. COM asks DllCanUnloadNow first, which is why that answer is checked just before.
    CoFreeUnusedLibrariesEx(0, 0);
    check(!moduleLoaded(), "CoFreeUnusedLibrariesEx unloads the module with nothing alive");

    // A suggested format outlives the effect that made it: its code must stay loaded.
    apo = createEffect();
    if (apo == nullptr) return;
    EngineMediaType pcm(pcm16Format(2, 48000.0f));
    IAudioMediaType* suggestion = nullptr;
    checkResult(apo->IsOutputFormatSupported(nullptr, &pcm, &suggestion), S_FALSE,
                "IsOutputFormatSupported, 16-bit PCM, on a third effect");
    // The effect goes while the suggestion is still held, leaving that format as the module's only
    // living object.
    apo->Release();
    if (suggestion == nullptr) return;
    expectUnload(S_FALSE, "while only a suggested format lives");
    CoFreeUnusedLibrariesEx(0, 0);
    check(moduleLoaded(),
          "CoFreeUnusedLibrariesEx leaves the module loaded for the suggested format");
    // The format's methods lie in the module, so with the module gone not even Release may be
    // called on it, and the function has to end here.
    if (!moduleLoaded()) {
        std::printf("  (the suggested format's code is gone: releasing it would crash)\n");
        return;
    }
    UNCOMPRESSEDAUDIOFORMAT description{};
    checkResult(suggestion->GetUncompressedAudioFormat(&description), S_OK,
                "the suggested format still answers");
    // A result of 0 means that the pointer from the query was the only reference to the
    // suggestion.
    check(suggestion->Release() == 0, "the suggested format's last Release");
    expectUnload(S_OK, "after the suggested format's release");
    CoFreeUnusedLibrariesEx(0, 0);
    check(!moduleLoaded(), "CoFreeUnusedLibrariesEx then unloads the module");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Unbuffered, so that the lines already printed are not lost if a call into the module crashes
    // the process.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && std::wcscmp(argv[1], L"registration") == 0) return registration(argv[2]);
    if (argc == 2 && std::wcscmp(argv[1], L"session") == 0) {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE would fail this check, since COM should not have been started on this thread
        // before, but the session would still run, because that code also needs its
        // CoUninitialize.
        checkResult(hr, S_OK, "CoInitializeEx");
        if (SUCCEEDED(hr)) {
            session();
            // Comes after session() has returned, as its COM calls need COM to be running on this
            // thread.
            CoUninitialize();
        }
        return failures == 0 ? 0 : 1;
    }
    // Reached for an unknown mode and for a known one with the wrong number of arguments; status 2
    // keeps both apart from a failed check.
    std::fputs("usage: velomar-sdk-host registration DLL | session\n", stderr);
    return 2;
}
