#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effect/reg_properties.h"
#include "effect_test_support.h"
#include "tests/support/undescribable_media_type.h"

namespace {

struct NamedInterface {
    const char* name;
    IID iid;
};
const NamedInterface publicInterfaces[] = {
    {"IAudioProcessingObject", IID_IAudioProcessingObject},
    {"IAudioProcessingObjectRT", IID_IAudioProcessingObjectRT},
    {"IAudioProcessingObjectConfiguration", IID_IAudioProcessingObjectConfiguration},
    {"IAudioSystemEffects", IID_IAudioSystemEffects},
};

IUnknown* interfaceOf(VelomarAPO* effect, REFIID iid) {
    void* result = nullptr;
    EXPECT_EQ(effect->NonDelegatingQueryInterface(iid, &result), S_OK);
    return static_cast<IUnknown*>(result);
}

// An aggregating object that only counts what reaches it.
struct CountingOuter final : IUnknown {
    int queries = 0;
    int addRefs = 0;
    int releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppvObject) override {
        ++queries;
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++addRefs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++releases); }
};

class EffectObject : public ::testing::Test {
  protected:
    void TearDown() override {
        if (effect != nullptr) effect->NonDelegatingRelease();
    }
    ProfileFolder profiles;
    VelomarAPO* effect = constructEffect();
};

TEST_F(EffectObject, EveryPublicInterfaceAnswersForTheWholeObjectAndCountsOnTheInnerUnknown) {
    for (const NamedInterface& from : publicInterfaces) {
        SCOPED_TRACE(from.name);
        IUnknown* start = interfaceOf(effect, from.iid);
        EXPECT_EQ(effect->refCount.load(), 2);

        void* inner = nullptr;
        ASSERT_EQ(start->QueryInterface(IID_IUnknown, &inner), S_OK);
        EXPECT_EQ(inner, static_cast<INonDelegatingUnknown*>(effect));
        for (const NamedInterface& to : publicInterfaces) {
            void* found = nullptr;
            ASSERT_EQ(start->QueryInterface(to.iid, &found), S_OK) << to.name;
            EXPECT_EQ(found, static_cast<void*>(interfaceOf(effect, to.iid))) << to.name;
            static_cast<IUnknown*>(found)->Release();
            static_cast<IUnknown*>(found)->Release();
        }
        EXPECT_EQ(start->AddRef(), 4u);
        EXPECT_EQ(start->Release(), 3u);
        static_cast<INonDelegatingUnknown*>(inner)->NonDelegatingRelease();
        EXPECT_EQ(start->Release(), 1u);
    }
}

TEST_F(EffectObject, AnUnknownInterfaceIsRefusedWithNullAndNoReference) {
    constexpr IID IID_IMarshal{0x00000003, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    void* result = effect;
    EXPECT_EQ(effect->NonDelegatingQueryInterface(IID_IMarshal, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    result = effect;
    EXPECT_EQ(
        interfaceOf(effect, IID_IAudioSystemEffects)->QueryInterface(IID_IClassFactory, &result),
        E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(effect->refCount.load(), 2);
    effect->NonDelegatingRelease();
}

TEST_F(EffectObject, TheMarkerInterfaceLeadsToTheRealTimeInterface) {
    IUnknown* marker = interfaceOf(effect, IID_IAudioSystemEffects);
    void* rt = nullptr;
    ASSERT_EQ(marker->QueryInterface(IID_IAudioProcessingObjectRT, &rt), S_OK);
    EXPECT_EQ(rt, static_cast<IAudioProcessingObjectRT*>(effect));
    EXPECT_EQ(static_cast<IAudioProcessingObjectRT*>(rt)->CalcOutputFrames(480), 480u);
    static_cast<IUnknown*>(rt)->Release();
    marker->Release();
}

TEST(EffectAggregation, PublicInterfacesReachOnlyTheOuterObject) {
    CountingOuter outer;
    VelomarAPO* effect = constructEffect(&outer);
    void* inner = nullptr;
    ASSERT_EQ(effect->NonDelegatingQueryInterface(IID_IUnknown, &inner), S_OK);
    EXPECT_EQ(inner, static_cast<INonDelegatingUnknown*>(effect));
    EXPECT_EQ(effect->refCount.load(), 2);
    EXPECT_EQ(outer.addRefs, 0);

    for (const NamedInterface& named : publicInterfaces) {
        SCOPED_TRACE(named.name);
        const CountingOuter before = outer;
        IUnknown* unknown = interfaceOf(effect, named.iid);
        EXPECT_EQ(outer.addRefs, before.addRefs + 1);  // the query's reference is the outer's
        void* found = effect;
        EXPECT_EQ(unknown->QueryInterface(IID_IAudioProcessingObject, &found), E_NOINTERFACE);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(unknown->AddRef(), static_cast<ULONG>(before.addRefs + 2));
        unknown->Release();
        unknown->Release();
        EXPECT_EQ(outer.queries, before.queries + 1);
        EXPECT_EQ(outer.releases, before.releases + 2);
        EXPECT_EQ(effect->refCount.load(), 2);
    }

    const std::int32_t liveBefore = g_objectCount.load();
    EXPECT_EQ(effect->NonDelegatingRelease(), 1u);
    EXPECT_EQ(effect->NonDelegatingRelease(), 0u);
    EXPECT_EQ(g_objectCount.load(), liveBefore - 1);
}

TEST(EffectLifetime, TheLastReleaseDestroysTheObjectAndUncountsIt) {
    const std::int32_t liveBefore = g_objectCount.load();
    VelomarAPO* effect = constructEffect();
    EXPECT_EQ(g_objectCount.load(), liveBefore + 1);
    IUnknown* apo = interfaceOf(effect, IID_IAudioProcessingObject);
    EXPECT_EQ(effect->NonDelegatingRelease(), 1u);
    EXPECT_EQ(apo->Release(), 0u);
    EXPECT_EQ(g_objectCount.load(), liveBefore);
}

TEST_F(EffectObject, InitializeAcceptsOnlyASystemEffectsRecordBySize) {
    APOInitSystemEffects record{};
    record.APOInit.cbSize = sizeof(record);
    record.APOInit.clsid = CLSID_VelomarAPO;
    std::vector<BYTE> larger(sizeof(record) + 16);
    struct Case {
        const char* name;
        UINT32 size;
        BYTE* data;
        HRESULT expected;
    } cases[] = {
        {"system effects record", sizeof(record), reinterpret_cast<BYTE*>(&record), S_OK},
        {"null data with the record's size", sizeof(record), nullptr, E_INVALIDARG},
        {"null data and size 0", 0, nullptr, E_INVALIDARG},
        {"data with size 0", 0, reinterpret_cast<BYTE*>(&record), E_POINTER},
        {"larger record", static_cast<UINT32>(larger.size()), larger.data(), E_INVALIDARG},
        {"base record only", sizeof(APOInitBaseStruct), reinterpret_cast<BYTE*>(&record),
         E_INVALIDARG},
        {"the record again", sizeof(record), reinterpret_cast<BYTE*>(&record), S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(apoOf(effect)->Initialize(c.size, c.data), c.expected) << c.name;
    UINT32 channels = 77;
    EXPECT_EQ(apoOf(effect)->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
}

TEST_F(EffectObject, LatencyIsTheFramingDelayWhileLockedAndRefusedOtherwise) {
    HNSTIME latency = 1234;
    EXPECT_EQ(apoOf(effect)->GetLatency(nullptr), E_POINTER);
    EXPECT_EQ(apoOf(effect)->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(latency, 1234);

    Stream stream(2, 480);
    ASSERT_EQ(stream.lock(effect), S_OK);
    EXPECT_EQ(apoOf(effect)->GetLatency(&latency), S_OK);
    EXPECT_EQ(latency, 100000);  // 480 frames at 48000 Hz

    ASSERT_EQ(configurationOf(effect)->UnlockForProcess(), S_OK);
    latency = 1234;
    EXPECT_EQ(apoOf(effect)->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(latency, 1234);
    EXPECT_EQ(configurationOf(effect)->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
}

TEST_F(EffectObject, InputFormatsMustDescribeThemselvesBeforeTheBaseRuleDecides) {
    UndescribableMediaType undescribable;
    MediaType stereo(floatFormat(2));
    MediaType pcm({{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
                   2,
                   2,
                   16,
                   48000.0f,
                   0});
    IAudioMediaType* supported = nullptr;

    EXPECT_EQ(apoOf(effect)->IsInputFormatSupported(nullptr, nullptr, &supported), E_POINTER);
    EXPECT_EQ(apoOf(effect)->IsInputFormatSupported(nullptr, &undescribable, &supported),
              UndescribableMediaType::failure);
    EXPECT_EQ(apoOf(effect)->IsInputFormatSupported(&undescribable, stereo.get(), &supported),
              UndescribableMediaType::failure);
    EXPECT_EQ(supported, nullptr);

    ASSERT_EQ(apoOf(effect)->IsInputFormatSupported(nullptr, stereo.get(), &supported), S_OK);
    EXPECT_EQ(supported, stereo.get());
    supported->Release();
    supported = nullptr;
    ASSERT_EQ(apoOf(effect)->IsInputFormatSupported(stereo.get(), pcm.get(), &supported), S_FALSE);
    ASSERT_NE(supported, nullptr);
    UNCOMPRESSEDAUDIOFORMAT suggestion{};
    supported->GetUncompressedAudioFormat(&suggestion);
    EXPECT_EQ(suggestion.guidFormatType, APO_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(suggestion.dwValidBitsPerSample, 32u);
    supported->Release();
}

TEST(EffectLifecycle, TheEngineSequenceRunsFromCreationToRelease) {
    ProfileFolder profiles;
    if (!profiles.isUsable()) GTEST_SKIP() << "a real profile folder exists";
    profiles.writeProfile(ageProfile(60));
    // The stream's format object counts in the module too, and lives past the effect.
    Stream stream(2, 480);
    const std::int32_t liveBefore = g_objectCount.load();
    VelomarAPO* effect = constructEffect();
    IUnknown* unknown = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(effect));
    void* apoPointer = nullptr;
    void* rtPointer = nullptr;
    void* configurationPointer = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IAudioProcessingObject, &apoPointer), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IAudioProcessingObjectRT, &rtPointer), S_OK);
    ASSERT_EQ(
        unknown->QueryInterface(IID_IAudioProcessingObjectConfiguration, &configurationPointer),
        S_OK);
    auto* apo = static_cast<IAudioProcessingObject*>(apoPointer);
    auto* configuration = static_cast<IAudioProcessingObjectConfiguration*>(configurationPointer);

    APOInitSystemEffects record{};
    record.APOInit.cbSize = sizeof(record);
    ASSERT_EQ(apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record)), S_OK);
    IAudioMediaType* negotiated = nullptr;
    ASSERT_EQ(apo->IsOutputFormatSupported(nullptr, stream.format.get(), &negotiated), S_OK);
    negotiated->Release();
    ASSERT_EQ(apo->IsInputFormatSupported(stream.format.get(), stream.format.get(), &negotiated),
              S_OK);
    negotiated->Release();
    APO_CONNECTION_DESCRIPTOR* inputs[] = {&stream.inDescriptor};
    APO_CONNECTION_DESCRIPTOR* outputs[] = {&stream.outDescriptor};
    ASSERT_EQ(configuration->LockForProcess(1, inputs, 1, outputs), S_OK);
    EXPECT_EQ(effect->channelCount, 2u);
    EXPECT_TRUE(sameSetUp(processorSnapshot(effect, 0), configuredForAge(60)));
    for (int period = 0; period < 3; ++period) {
        stream.process(effect, toneFrames(2, 480, 480 * period));
        EXPECT_EQ(stream.outProperty.u32ValidFrameCount, 480u);
        EXPECT_EQ(stream.outProperty.u32BufferFlags, BUFFER_VALID);
    }
    EXPECT_EQ(configuration->UnlockForProcess(), S_OK);

    configuration->Release();
    static_cast<IUnknown*>(rtPointer)->Release();
    apo->Release();
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(g_objectCount.load(), liveBefore);
}

TEST_F(EffectObject, AFailedBaseLockLoadsNothingAndStartsNoWatcher) {
    Stream stream(2, 480);
    stream.outDescriptor.u32Signature = 0;
    EXPECT_EQ(stream.lock(effect), E_INVALIDARG);
    EXPECT_EQ(effect->channelCount, 0u);
    EXPECT_EQ(effect->profileWatch.watcherThread(), nullptr);
    EXPECT_EQ(effect->profileWatch.stopEvent(), nullptr);
    EXPECT_EQ(effect->channelProcessors[0].inputFifo, nullptr);
}

TEST(RegistrationRecord, DescribesOneInPlaceEffectWithOneConnectionEachWay) {
    const APO_REG_PROPERTIES& record = g_regProperties;
    EXPECT_EQ(record.clsid, CLSID_VelomarAPO);
    EXPECT_EQ(static_cast<int>(record.Flags), 15);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record.szFriendlyName)),
              u"Velomar APO");
    EXPECT_EQ(record.szCopyrightInfo[0], 0);
    const UINT32 numbers[] = {record.u32MajorVersion,         record.u32MinorVersion,
                              record.u32MinInputConnections,  record.u32MaxInputConnections,
                              record.u32MinOutputConnections, record.u32MaxOutputConnections,
                              record.u32MaxInstances,         record.u32NumAPOInterfaces};
    const UINT32 expected[] = {1, 0, 1, 1, 1, 1, 0xFFFFFFFFu, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(numbers[i], expected[i]) << "field " << i;
    EXPECT_EQ(record.iidAPOInterfaceList[0], IID_IAudioProcessingObject);

    VelomarAPO* effect = constructEffect();
    APO_REG_PROPERTIES* copy = nullptr;
    ASSERT_EQ(apoOf(effect)->GetRegistrationProperties(&copy), S_OK);
    EXPECT_EQ(std::memcmp(copy, &record, sizeof(record)), 0);
    CoTaskMemFree(copy);
    effect->NonDelegatingRelease();
}

}  // namespace
