// Drives the built module as a program outside the project would: it loads the shared object,
// finds the entry points by name and speaks to the effect through the published interfaces,
// declared here from their documentation rather than taken from the project's headers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/private_drive_c.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// The stand-in keeps its registry and kernel handle table for the life of the process, as the
// system does on Windows; once the module is unloaded nothing refers to them any more. Leaks are
// therefore looked for while the module is still loaded (see TearDownTestSuite), not again at
// exit.
extern "C" const char* __lsan_default_options() {
    // The leak checker's runtime finds this function by its exact name, so it needs C linkage and
    // must stay outside the unnamed namespace.
    return "leak_check_at_exit=0";
}
#endif

// The published interfaces and records under their published names (global, as an SDK header
// declares them), so that both sides agree on the types of the objects they pass.
using HResult = std::int32_t;

// The members take 4 + 2 + 2 + 8 = 16 bytes with no padding, which is what lets sameGuid compare
// whole objects as raw memory.
struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// Calls into the module go through the virtual table by position, not by name. The order of the
// functions here and in the derived interfaces must therefore match the module's, and even a
// virtual destructor would shift the entries after it.
struct IUnknown {
    virtual HResult QueryInterface(const GUID& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
};

// The three IUnknown functions take the first positions, so CreateInstance is the fourth entry and
// LockServer the fifth.
struct IClassFactory : IUnknown {
    virtual HResult CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
    virtual HResult LockServer(int lock) = 0;
};

// A GUID and five four-byte members make 36 bytes without padding, so MediaType::IsEqual can
// compare two of these with memcmp.
struct UNCOMPRESSEDAUDIOFORMAT {
    GUID formatType;
    std::uint32_t samplesPerFrame;
    std::uint32_t bytesPerSampleContainer;
    std::uint32_t validBitsPerSample;
    float framesPerSecond;
    std::uint32_t channelMask;
};

struct IAudioMediaType : IUnknown {
    virtual HResult IsCompressedFormat(int* compressed) = 0;
    virtual HResult IsEqual(IAudioMediaType* other, std::uint32_t* flags) = 0;
    virtual const void* GetAudioFormat() = 0;
    virtual HResult GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) = 0;
};

// Pointers to these records cross the module boundary, so the order and width of the members must
// agree with the module's. The buffer is an address held as an integer.
struct APO_CONNECTION_DESCRIPTOR {
    std::int32_t type;
    std::uintptr_t buffer;
    std::uint32_t maxFrameCount;
    IAudioMediaType* format;
    std::uint32_t signature;
};

struct APO_CONNECTION_PROPERTY {
    std::uintptr_t buffer;
    std::uint32_t validFrameCount;
    std::int32_t bufferFlags;
    std::uint32_t signature;
};

// The record states its own byte size in its first member, and the test passes the same size to
// Initialize as an argument.
struct APOInitSystemEffects {
    std::uint32_t size;
    GUID clsid;
    void* endpointProperties;
    void* systemEffectsProperties;
    void* reserved;
    void* deviceCollection;
};

// Reset, GetRegistrationProperties and GetInputChannelCount are not called here. The first two
// still have to be declared, because they hold the positions in front of functions that are.
struct IAudioProcessingObject : IUnknown {
    virtual HResult Reset() = 0;
    virtual HResult GetLatency(std::int64_t* time) = 0;
    virtual HResult GetRegistrationProperties(void** properties) = 0;
    virtual HResult Initialize(std::uint32_t size, std::uint8_t* data) = 0;
    virtual HResult IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                           IAudioMediaType** supported) = 0;
    virtual HResult IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                            IAudioMediaType** supported) = 0;
    virtual HResult GetInputChannelCount(std::uint32_t* count) = 0;
};

// APOProcess returns nothing, so its outcome can be seen only in the output connection property
// and the output buffer.
struct IAudioProcessingObjectRT : IUnknown {
    virtual void APOProcess(std::uint32_t inputCount, APO_CONNECTION_PROPERTY** inputs,
                            std::uint32_t outputCount, APO_CONNECTION_PROPERTY** outputs) = 0;
    virtual std::uint32_t CalcInputFrames(std::uint32_t outputFrames) = 0;
    virtual std::uint32_t CalcOutputFrames(std::uint32_t inputFrames) = 0;
};

struct IAudioProcessingObjectConfiguration : IUnknown {
    virtual HResult LockForProcess(std::uint32_t inputCount, APO_CONNECTION_DESCRIPTOR** inputs,
                                   std::uint32_t outputCount,
                                   APO_CONNECTION_DESCRIPTOR** outputs) = 0;
    virtual HResult UnlockForProcess() = 0;
};

namespace {

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

constexpr HResult kOk = 0;
// A success code, not an error: it is not negative. The tests must compare with the exact value,
// since a check of the sign alone would not tell it from kOk.
constexpr HResult kFalse = 1;
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002u);

// The same class id that the registration tests expect in text form within the key paths.
constexpr GUID kEffectClass{
    0x3F8B1D64, 0x52A7, 0x4C19, {0x9E, 0x06, 0xB7, 0xD2, 0xA5, 0xC4, 0xE8, 0x13}};
constexpr GUID kUnknownId{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kClassFactoryId{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kProcessingObjectId{
    0xFD7F2B29, 0x24D0, 0x4B5C, {0xB1, 0x77, 0x59, 0x2C, 0x39, 0xF9, 0xCA, 0x10}};
constexpr GUID kProcessingObjectRtId{
    0x9E1D6A6D, 0xDDBC, 0x4E95, {0xA4, 0xC7, 0xAD, 0x64, 0xBA, 0x37, 0x84, 0x6C}};
constexpr GUID kConfigurationId{
    0x0E5ED805, 0xABA6, 0x49C3, {0x8F, 0x9A, 0x2B, 0x8C, 0x88, 0x9C, 0x4F, 0xA8}};
constexpr GUID kSystemEffectsId{
    0x5FA00F27, 0xADD6, 0x499A, {0x8A, 0x9D, 0x6B, 0x98, 0x52, 0x1F, 0xA7, 0x5B}};
constexpr GUID kMediaTypeId{
    0x4E997F73, 0xB71F, 0x4798, {0x87, 0x3B, 0xED, 0x7D, 0xFC, 0xF1, 0x5B, 0x4D}};
constexpr GUID kFloatSubtype{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Each kind of connection record carries its own signature: descriptors go to LockForProcess,
// properties to APOProcess, and the two values must not be swapped.
constexpr std::uint32_t kDescriptorSignature = 0x41434453;
constexpr std::uint32_t kPropertySignature = 0x41435053;
constexpr std::int32_t kBufferValid = 1;

// The test's own media type: a fixed uncompressed format, counted like any COM object.
class MediaType final : public IAudioMediaType {
  public:
    explicit MediaType(const UNCOMPRESSEDAUDIOFORMAT& format) : format(format) {}

    HResult QueryInterface(const GUID& iid, void** object) override {
        // With single inheritance one pointer serves both ids. The reference added here belongs to
        // the caller, and a refused request sets the result to null.
        if (sameGuid(iid, kUnknownId) || sameGuid(iid, kMediaTypeId)) {
            *object = this;
            AddRef();
            return kOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    std::uint32_t AddRef() override { return ++references; }
    // Does not delete at zero, because the test creates the object on its stack. The count is only
    // a record of who still holds a reference.
    std::uint32_t Release() override { return --references; }
    HResult IsCompressedFormat(int* compressed) override {
        *compressed = 0;
        return kOk;
    }
    HResult IsEqual(IAudioMediaType* other, std::uint32_t* flags) override {
        UNCOMPRESSEDAUDIOFORMAT theirs{};
        *flags = 0;
        // The comparison is bytewise, so the frame rate has to match bit for bit. When the other
        // type fails to give its format, the flags stay 0 and the result is kFalse, as for a
        // different format.
        if (other->GetUncompressedAudioFormat(&theirs) == kOk &&
            std::memcmp(&theirs, &format, sizeof(format)) == 0)
            *flags = 0x2 | 0x4;
        return *flags != 0 ? kOk : kFalse;
    }
    // Offers no raw format block, so a caller has to read the format through
    // GetUncompressedAudioFormat.
    const void* GetAudioFormat() override { return nullptr; }
    HResult GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* out) override {
        *out = format;
        return kOk;
    }

    // Starts at 1 for the test's own reference. It is public so that the test can check at the end
    // that the count is back at 1.
    std::uint32_t references = 1;

  private:
    UNCOMPRESSEDAUDIOFORMAT format;
};

using GetClassObjectFunction = HResult (*)(const GUID&, const GUID&, void**);
using PlainEntryFunction = HResult (*)();

// The pointers stay null when loading or a symbol lookup fails. SetUp turns that into a test
// failure before a test body can call through them.
struct LoadedModule {
    void* handle = nullptr;
    GetClassObjectFunction getClassObject = nullptr;
    PlainEntryFunction canUnloadNow = nullptr;
    PlainEntryFunction registerServer = nullptr;
    PlainEntryFunction unregisterServer = nullptr;
};

// The module is loaded once for the suite and unloaded after its last test, as a host would.
class SharedModule : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        driveC = std::make_unique<PrivateDriveC>("module");
        driveC->makeProfileFolder();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the module is loaded.
        std::ofstream(driveC->profile())
            << "AUDIOGRAM\n10 20 30 40 50 60 15 25 35 45 55 65\n10 20 30 40 50 60 15 25 35 45 55 "
               "65\n";

        // RTLD_NOW resolves the module's undefined functions at once, so a missing one fails here
        // and not in the middle of a test. RTLD_LOCAL keeps its symbols from serving libraries
        // loaded later.
        module.handle = ::dlopen(VELOMAR_APO_MODULE, RTLD_NOW | RTLD_LOCAL);
        // A suite-level return does not stop the tests; the null handle makes SetUp fail each of
        // them.
        if (module.handle == nullptr) return;
        module.getClassObject =
            reinterpret_cast<GetClassObjectFunction>(::dlsym(module.handle, "DllGetClassObject"));
        module.canUnloadNow =
            reinterpret_cast<PlainEntryFunction>(::dlsym(module.handle, "DllCanUnloadNow"));
        module.registerServer =
            reinterpret_cast<PlainEntryFunction>(::dlsym(module.handle, "DllRegisterServer"));
        module.unregisterServer =
            reinterpret_cast<PlainEntryFunction>(::dlsym(module.handle, "DllUnregisterServer"));
    }

    static void TearDownTestSuite() {
        if (module.handle != nullptr) {
#if defined(__SANITIZE_ADDRESS__)
            // Returns nonzero when it finds leaks but lets the process go on, so the module is
            // still unloaded and the drive removed afterwards.
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0)
                << "memory leaked while the module was loaded";
#endif
            // Holds only if each test has given back its effects and server locks. One left over
            // shows up here, after the last test.
            EXPECT_EQ(module.canUnloadNow(), kOk);
            EXPECT_EQ(::dlclose(module.handle), 0) << ::dlerror();
            module = LoadedModule{};
        }
        // Dropped last, so the private drive outlives the module that was loaded with it in place.
        driveC.reset();
    }

    // A fatal failure in SetUp makes the framework skip the test body, so the tests use the
    // pointers without checking them again.
    void SetUp() override {
        ASSERT_NE(module.handle, nullptr) << ::dlerror();
        ASSERT_NE(module.getClassObject, nullptr);
        ASSERT_NE(module.canUnloadNow, nullptr);
        ASSERT_NE(module.registerServer, nullptr);
        ASSERT_NE(module.unregisterServer, nullptr);
    }

    // A pointer, so that the drive is created when the suite starts and removed when it ends, not
    // during static initialisation and at exit.
    static inline std::unique_ptr<PrivateDriveC> driveC;
    static inline LoadedModule module;
};

// A null result means that neither the module nor the libraries it depends on, which dlsym also
// searches, export the name.
TEST_F(SharedModule, HidesEverythingButTheFourEntryPoints) {
    for (const char* name :
         {"DllMain", "g_moduleHandle", "g_objectCount", "g_lockCount", "g_regProperties",
          "RegisterAPO", "UnregisterAPO", "CreateAudioMediaTypeFromUncompressedAudioFormat"})
        EXPECT_EQ(::dlsym(module.handle, name), nullptr) << name;
}

TEST_F(SharedModule, RunsTheEffectFromCreationToUnload) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        module.getClassObject(kEffectClass, kClassFactoryId, reinterpret_cast<void**>(&factory)),
        kOk);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(module.canUnloadNow(), kOk) << "a factory alone does not keep the module loaded";

    IUnknown* effect = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kUnknownId, reinterpret_cast<void**>(&effect)), kOk);
    ASSERT_NE(effect, nullptr);
    // The count reaches zero although the effect is alive, so the effect holds no reference to its
    // factory. From here on the effect alone keeps the module in use.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), kFalse);

    IAudioProcessingObject* processing = nullptr;
    IAudioProcessingObjectRT* realTime = nullptr;
    IAudioProcessingObjectConfiguration* configuration = nullptr;
    IUnknown* systemEffects = nullptr;
    ASSERT_EQ(effect->QueryInterface(kProcessingObjectId, reinterpret_cast<void**>(&processing)),
              kOk);
    ASSERT_EQ(effect->QueryInterface(kProcessingObjectRtId, reinterpret_cast<void**>(&realTime)),
              kOk);
    ASSERT_EQ(effect->QueryInterface(kConfigurationId, reinterpret_cast<void**>(&configuration)),
              kOk);
    ASSERT_EQ(effect->QueryInterface(kSystemEffectsId, reinterpret_cast<void**>(&systemEffects)),
              kOk);
    // Starts as a valid pointer, so that finding null afterwards proves the failed call cleared
    // it.
    IUnknown* noSuchInterface = effect;
    EXPECT_EQ(effect->QueryInterface(kClassFactoryId, reinterpret_cast<void**>(&noSuchInterface)),
              kNoInterface);
    EXPECT_EQ(noSuchInterface, nullptr);

    APOInitSystemEffects init{
        sizeof(APOInitSystemEffects), kEffectClass, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(processing->Initialize(sizeof(init), reinterpret_cast<std::uint8_t*>(&init)), kOk);

    constexpr std::uint32_t channels = 2;
    constexpr std::uint32_t framesPerPeriod = 480;
    MediaType format({kFloatSubtype, channels, 4, 32, 48000.0f, 0x3});
    IAudioMediaType* supported = nullptr;
    ASSERT_EQ(processing->IsInputFormatSupported(nullptr, &format, &supported), kOk);
    EXPECT_EQ(supported, &format);
    // The format handed back comes with a reference for the caller. Without this Release, and the
    // one after the output check, the final count of the format would not return to 1.
    supported->Release();
    ASSERT_EQ(processing->IsOutputFormatSupported(&format, &format, &supported), kOk);
    EXPECT_EQ(supported, &format);
    supported->Release();

    // Samples are interleaved: 2 channels times 480 frames make 960 floats. The vectors must not
    // be resized later, because the descriptors and properties hold their addresses.
    std::vector<float> input(channels * framesPerPeriod);
    std::vector<float> output(input.size());
    APO_CONNECTION_DESCRIPTOR inputDescriptor{0, reinterpret_cast<std::uintptr_t>(input.data()),
                                              framesPerPeriod, &format, kDescriptorSignature};
    APO_CONNECTION_DESCRIPTOR outputDescriptor{0, reinterpret_cast<std::uintptr_t>(output.data()),
                                               framesPerPeriod, &format, kDescriptorSignature};
    APO_CONNECTION_DESCRIPTOR* inputDescriptors[] = {&inputDescriptor};
    APO_CONNECTION_DESCRIPTOR* outputDescriptors[] = {&outputDescriptor};
    ASSERT_EQ(configuration->LockForProcess(1, inputDescriptors, 1, outputDescriptors), kOk);
    // Starts at a value that is no valid latency, so a call that succeeds without writing the
    // result is noticed. Times are in units of 100 ns: 480 / 48000 s is 10 ms, or 100000 units.
    std::int64_t latency = -1;
    EXPECT_EQ(processing->GetLatency(&latency), kOk);
    EXPECT_EQ(latency, 100000);  // the framing's 480 frames at 48000 Hz

    APO_CONNECTION_PROPERTY inputProperty{reinterpret_cast<std::uintptr_t>(input.data()),
                                          framesPerPeriod, kBufferValid, kPropertySignature};
    // Frame count and flags start at 0, so the values checked after the first period must have
    // been set by APOProcess.
    APO_CONNECTION_PROPERTY outputProperty{reinterpret_cast<std::uintptr_t>(output.data()), 0, 0,
                                           kPropertySignature};
    APO_CONNECTION_PROPERTY* inputProperties[] = {&inputProperty};
    APO_CONNECTION_PROPERTY* outputProperties[] = {&outputProperty};
    double loudestOutput = 0.0;
    for (std::uint32_t period = 0; period < 10; ++period) {
        for (std::uint32_t frame = 0; frame < framesPerPeriod; ++frame) {
            // Time runs on across the periods, so the tone has no jump where they meet. At 1000 Hz
            // a cycle takes 48 frames, which puts ten cycles in each period.
            const double time = (period * framesPerPeriod + frame) / 48000.0;
            for (std::uint32_t channel = 0; channel < channels; ++channel)
                input[frame * channels + channel] =
                    static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * time));
        }
        realTime->APOProcess(1, inputProperties, 1, outputProperties);
        EXPECT_EQ(outputProperty.validFrameCount, framesPerPeriod);
        EXPECT_EQ(outputProperty.bufferFlags, kBufferValid);
        // The exact samples are not fixed here, only that they are finite and within full scale.
        // The peak is gathered over all ten periods, because the first may still be silent from
        // the framing delay.
        for (float sample : output) {
            ASSERT_TRUE(std::isfinite(sample));
            ASSERT_LE(std::fabs(sample), 1.0f);
            loudestOutput = std::fmax(loudestOutput, std::fabs(sample));
        }
    }
    EXPECT_GT(loudestOutput, 0.0) << "after the framing delay the processed tone comes out";

    EXPECT_EQ(configuration->UnlockForProcess(), kOk);
    // Unlocking ends processing but not the life of the effect, so the module must still report
    // that it is in use.
    EXPECT_EQ(module.canUnloadNow(), kFalse);

    // Each successful QueryInterface added a reference, so four are given back here. The one from
    // CreateInstance goes last, and its Release must return 0.
    systemEffects->Release();
    configuration->Release();
    realTime->Release();
    processing->Release();
    EXPECT_EQ(module.canUnloadNow(), kFalse) << "the first reference is still held";
    EXPECT_EQ(effect->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), kOk);
    EXPECT_EQ(format.references, 1u)
        << "every reference the effect took on the format was given back";
}

// The lock belongs to the module, not to the factory that took it: the first factory is gone while
// the lock holds, and a second one releases it. The calls must balance, or the check in
// TearDownTestSuite would fail too.
TEST_F(SharedModule, ServerLocksKeepTheModuleLoaded) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(module.getClassObject(kEffectClass, kUnknownId, reinterpret_cast<void**>(&factory)),
              kOk);
    EXPECT_EQ(factory->LockServer(1), kOk);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), kFalse);

    ASSERT_EQ(
        module.getClassObject(kEffectClass, kClassFactoryId, reinterpret_cast<void**>(&factory)),
        kOk);
    EXPECT_EQ(factory->LockServer(0), kOk);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), kOk);
}

// Registrations are not counted: after two of them a single unregistration removes everything, and
// the next one finds nothing.
TEST_F(SharedModule, RegistersAndUnregistersAsARegistrationToolCallsIt) {
    EXPECT_EQ(module.registerServer(), kOk);
    EXPECT_EQ(module.registerServer(), kOk) << "registering again over an earlier registration";
    EXPECT_EQ(module.unregisterServer(), kOk);
    EXPECT_EQ(module.unregisterServer(), kFileNotFound);
}

}  // namespace
