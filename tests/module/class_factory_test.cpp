/*
 * Tests the module's COM entry points and its class factory by the calls a client makes:
 * DllGetClassObject for a factory, CreateInstance for an effect, then Release and DllCanUnloadNow.
 * g_objectCount and g_lockCount are shared by the whole module. Unloading is refused while an
 * effect, a format suggested by an effect, or a server lock remains, but not for a factory alone.
 * The fixture checks both counters after each test, so a test has to give back all it obtained.
 */
#include <gtest/gtest.h>

#include "effect/reg_properties.h"
#include "module/module_exports.h"
#include "module/module_state.h"
#include "module/object_memory.h"
#include "platform/apo/apo_interfaces.h"
#include "platform/apo/audio_media_type.h"

namespace {

constexpr CLSID kOtherClass{
    0x3F8B1D64, 0x52A7, 0x4C19, {0x9E, 0x06, 0xB7, 0xD2, 0xA5, 0xC4, 0xE8, 0x14}};

// Stands for an aggregating object: it only counts what the inner object forwards to it.
struct OuterUnknown : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppvObject) override {
        ++queries;
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    // Both methods return running totals, not a remaining reference count, and nothing is deleted
    // at zero. The object can therefore live on the stack, and the two directions can be checked
    // separately.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++addRefs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(++releases); }

    int queries = 0;
    int addRefs = 0;
    int releases = 0;
};

// Every test leaves the module as it found it: no effect alive, no server lock held.
class ModuleTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Done first and for each test, because a failed ASSERT leaves the test body early and the
        // switch would otherwise stay on for the tests that follow.
        failObjectAllocation(false);
        EXPECT_EQ(g_objectCount.load(), 0);
        EXPECT_EQ(g_lockCount.load(), 0);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }

    // The caller owns the one reference returned and must release it. On failure the result is
    // null, which is why callers assert on it before use.
    IClassFactory* classFactory() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(DllGetClassObject(CLSID_VelomarAPO, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
                  S_OK);
        return factory;
    }

    // Its address is a non-null value that no call would store, so a result pointer preset to it
    // shows whether a call stored null, stored an object or left the pointer alone.
    int sentinel = 0;
};

TEST_F(ModuleTest, DllGetClassObjectHandsOutAFactoryForTheEffectsClassOnly) {
    // What the call does to the caller's pointer: an unknown class leaves it untouched, while a
    // known class asked for an unsupported interface sets it to null.
    enum class Stored { untouched, null, factory };
    struct Case {
        const char* name;
        CLSID clsid;
        IID iid;
        HRESULT expected;
        Stored stored;
    };
    const Case cases[] = {
        {"other class", kOtherClass, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE,
         Stored::untouched},
        {"IClassFactory", CLSID_VelomarAPO, IID_IClassFactory, S_OK, Stored::factory},
        {"IUnknown", CLSID_VelomarAPO, IID_IUnknown, S_OK, Stored::factory},
        {"an effect interface", CLSID_VelomarAPO, IID_IAudioProcessingObject, E_NOINTERFACE,
         Stored::null},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* result = &sentinel;
        EXPECT_EQ(DllGetClassObject(c.clsid, c.iid, &result), c.expected);
        switch (c.stored) {
            case Stored::untouched:
                EXPECT_EQ(result, &sentinel);
                break;
            case Stored::null:
                EXPECT_EQ(result, nullptr);
                break;
            case Stored::factory: {
                ASSERT_NE(result, nullptr);
                auto* factory = static_cast<IUnknown*>(result);
                IClassFactory* asFactory = nullptr;
                // The query adds a second reference, so the two releases below must return 1 and
                // then 0. A leaked or missing reference in either call would change these numbers.
                EXPECT_EQ(factory->QueryInterface(IID_IClassFactory,
                                                  reinterpret_cast<void**>(&asFactory)),
                          S_OK);
                // The factory must be the same object whether it was asked for as IUnknown or as
                // IClassFactory.
                EXPECT_EQ(static_cast<IUnknown*>(asFactory), factory);
                EXPECT_EQ(asFactory->Release(), 1u);
                EXPECT_EQ(factory->Release(), 0u) << "the caller held the only reference";
                break;
            }
        }
    }
}

TEST_F(ModuleTest, FactoryAnswersOnlyItsOwnInterfaces) {
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    void* result = &sentinel;
    EXPECT_EQ(factory->QueryInterface(IID_IAudioProcessingObject, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    // A count of 2 here means that the failed query above took no reference: one from creation and
    // one from this call.
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ModuleTest, NullResultPointersAreRefused) {
    EXPECT_EQ(DllGetClassObject(CLSID_VelomarAPO, IID_IClassFactory, nullptr), E_POINTER);
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    // The null result pointer is refused without leaving an effect behind, as the counter below
    // confirms.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(g_objectCount.load(), 0);
    factory->Release();
}

TEST_F(ModuleTest, ALiveFactoryAloneDoesNotKeepTheModuleLoaded) {
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    // The factory is still referenced here, yet the module reports that it may be unloaded. A
    // client that needs the module to stay has to use LockServer.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    factory->Release();
}

TEST_F(ModuleTest, ServerLocksKeepTheModuleLoadedUntilTheLastUnlock) {
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // Two locks less one unlock leave one. Locks are counted, so a single unlock does not undo
    // them all.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "one lock is still held, also without a factory";

    factory = classFactory();
    ASSERT_NE(factory, nullptr);
    // The remaining lock was taken through the factory released above and is given back through
    // one obtained later, so the count belongs to the module and not to a factory.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    factory->Release();
}

TEST_F(ModuleTest, CreateInstanceGivesEachOfferedInterfaceAndCountsTheEffectWhileItLives) {
    struct Case {
        const char* name;
        IID iid;
        HRESULT expected;
        // The release through the interface handed out, as its holder would call it.
        ULONG (*release)(void*);
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK,
         [](void* p) { return static_cast<INonDelegatingUnknown*>(p)->NonDelegatingRelease(); }},
        {"IAudioProcessingObject", IID_IAudioProcessingObject, S_OK,
         [](void* p) { return static_cast<IAudioProcessingObject*>(p)->Release(); }},
        {"IAudioProcessingObjectRT", IID_IAudioProcessingObjectRT, S_OK,
         [](void* p) { return static_cast<IAudioProcessingObjectRT*>(p)->Release(); }},
        {"IAudioProcessingObjectConfiguration", IID_IAudioProcessingObjectConfiguration, S_OK,
         [](void* p) { return static_cast<IAudioProcessingObjectConfiguration*>(p)->Release(); }},
        {"IAudioSystemEffects", IID_IAudioSystemEffects, S_OK,
         [](void* p) { return static_cast<IAudioSystemEffects*>(p)->Release(); }},
        {"not offered", IID_IClassFactory, E_NOINTERFACE, nullptr},
    };
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* result = &sentinel;
        EXPECT_EQ(factory->CreateInstance(nullptr, c.iid, &result), c.expected);
        // A refused interface is found out only by asking an effect, so the counter shows whether
        // the one made for the query was destroyed again.
        if (FAILED(c.expected)) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(g_objectCount.load(), 0) << "the failed query left no effect behind";
            continue;
        }
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(g_objectCount.load(), 1);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        // Zero means that creation and the query together left exactly one reference, whichever
        // interface was asked for.
        EXPECT_EQ(c.release(result), 0u) << "the caller held the only reference";
        EXPECT_EQ(g_objectCount.load(), 0);
    }
    factory->Release();
}

TEST_F(ModuleTest, AnAggregatingCallerGetsTheInnerUnknownOrNothing) {
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    OuterUnknown outer;

    void* result = &sentinel;
    // Under COM aggregation the outer object may ask only for IUnknown at creation. Any other
    // interface is refused before the result is touched, unlike the refusal without an outer
    // object, which stores null.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IAudioProcessingObject, &result), E_NOINTERFACE);
    EXPECT_EQ(result, &sentinel);
    EXPECT_EQ(g_objectCount.load(), 0);

    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &result), S_OK);
    // This is the inner object's own unknown, which does not forward to outer. It is the only
    // handle that controls the effect's lifetime.
    auto* inner = static_cast<INonDelegatingUnknown*>(result);
    EXPECT_EQ(g_objectCount.load(), 1);
    EXPECT_EQ(outer.addRefs, 0) << "the creation reference is the inner object's own";

    IAudioProcessingObject* processing = nullptr;
    ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IAudioProcessingObject,
                                                 reinterpret_cast<void**>(&processing)),
              S_OK);
    EXPECT_EQ(outer.addRefs, 1) << "a public interface counts on the outer object";
    // The release goes to outer as the AddRef did, so the inner count stays at 1 and the release
    // through inner below reaches 0. That has to happen before outer goes out of scope.
    processing->Release();
    EXPECT_EQ(outer.releases, 1);

    EXPECT_EQ(inner->NonDelegatingRelease(), 0u);
    EXPECT_EQ(g_objectCount.load(), 0);
    factory->Release();
}

TEST_F(ModuleTest, NoMemoryGivesOutOfMemoryWithNullStoredAndNothingCounted) {
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    // Switched on only after the factory exists, because getting one needs an allocation too.
    failObjectAllocation(true);

    void* result = &sentinel;
    EXPECT_EQ(DllGetClassObject(CLSID_VelomarAPO, IID_IClassFactory, &result), E_OUTOFMEMORY);
    EXPECT_EQ(result, nullptr);

    // Preset again, since the call before stored null and a null left over from it would pass the
    // next check.
    result = &sentinel;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &result), E_OUTOFMEMORY);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(g_objectCount.load(), 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    failObjectAllocation(false);
    factory->Release();
}

TEST_F(ModuleTest, AFormatTheEffectSuggestedKeepsTheModuleLoadedAfterTheEffectIsGone) {
    using Query =
        HRESULT (IAudioProcessingObject::*)(IAudioMediaType*, IAudioMediaType*, IAudioMediaType**);
    struct Case {
        const char* name;
        Query query;
    };
    const Case cases[] = {
        {"input", &IAudioProcessingObject::IsInputFormatSupported},
        {"output", &IAudioProcessingObject::IsOutputFormatSupported},
    };
    // 16-bit PCM: the effect answers S_FALSE with a float format of its own making.
    constexpr GUID pcm{
        0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    // Two channels in 2-byte containers with 16 valid bits at 48000 Hz; the mask 0x3 stands for
    // front left and front right.
    const UNCOMPRESSEDAUDIOFORMAT pcm16{pcm, 2, 2, 16, 48000.0f, 0x3};
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IAudioProcessingObject* effect = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject,
                                          reinterpret_cast<void**>(&effect)),
                  S_OK);
        IAudioMediaType* requested = nullptr;
        ASSERT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&pcm16, &requested), S_OK);
        IAudioMediaType* suggested = nullptr;
        ASSERT_EQ((effect->*c.query)(nullptr, requested, &suggested), S_FALSE);
        ASSERT_NE(suggested, nullptr);
        // The requested type and then the effect are released, so that the suggested format is the
        // only thing left that can hold the module.
        requested->Release();
        EXPECT_EQ(effect->Release(), 0u);

        EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the suggested format runs the module's code";
        UNCOMPRESSEDAUDIOFORMAT description{};
        EXPECT_EQ(suggested->GetUncompressedAudioFormat(&description), S_OK);
        // 32 valid bits where 16 were requested show that this is the effect's own format and not
        // the requested one handed back. The call also has to work after the effect is gone.
        EXPECT_EQ(description.dwValidBitsPerSample, 32u);
        // The caller held the only reference to the format, and with its release the module may be
        // unloaded again.
        EXPECT_EQ(suggested->Release(), 0u);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
    factory->Release();
}

}  // namespace
