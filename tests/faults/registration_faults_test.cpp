// Registration against a registry that refuses one call: whichever key or value it is,
// DllRegisterServer returns that refusal and leaves no key of the effect behind, and it
// registers completely once the registry works again.
#include <string>

#include "module/module_exports.h"
#include "module/module_state.h"
#include "platform/posix/registry_store.h"
#include "tests/faults/fault_test_support.h"

namespace {

const std::string apoKey =
    "AudioEngine\\AudioProcessingObjects\\{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}";
const std::string classKey = "SOFTWARE\\Classes\\CLSID\\{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}";
const std::string serverKey = classKey + "\\InprocServer32";

constexpr HRESULT accessDenied = static_cast<HRESULT>(0x80070005u);

bool nothingRegistered() {
    return !registry_store::keyExists(HKEY_CLASSES_ROOT, apoKey) &&
           !registry_store::keyExists(HKEY_LOCAL_MACHINE, classKey) &&
           !registry_store::keyExists(HKEY_LOCAL_MACHINE, serverKey);
}

bool fullyRegistered() {
    return registry_store::readValue(HKEY_CLASSES_ROOT, apoKey, "APOInterface0").has_value() &&
           registry_store::readValue(HKEY_LOCAL_MACHINE, classKey, "").has_value() &&
           registry_store::readValue(HKEY_LOCAL_MACHINE, serverKey, "ThreadingModel").has_value();
}

class RegistrationFaults : public FaultTest {
  protected:
    void SetUp() override {
        FaultTest::SetUp();
        registry_store::clear();
        // The test program itself stands for the module whose path is registered.
        savedModuleHandle = g_moduleHandle;
    }
    void TearDown() override {
        registry_store::clear();
        g_moduleHandle = savedModuleHandle;
        FaultTest::TearDown();
    }
    HMODULE savedModuleHandle = nullptr;
};

TEST_F(RegistrationFaults, EachRefusedKeyOrValueFailsTheRegistrationAndLeavesNothing) {
    // Registration creates four keys (the APO parent and key, the class key and its server
    // key) and writes fifteen values (twelve APO values, three COM values).
    const struct {
        FaultPoint point;
        int calls;
    } points[] = {{FaultPoint::regCreateKey, 4}, {FaultPoint::regSetValue, 15}};
    for (const auto& p : points) {
        for (int nth = 1; nth <= p.calls; ++nth) {
            SCOPED_TRACE(std::string(p.point == FaultPoint::regCreateKey ? "RegCreateKeyExW"
                                                                         : "RegSetValueExW") +
                         " call " + std::to_string(nth));
            registry_store::clear();
            clearFaults();
            failCallOf(p.point, nth);
            EXPECT_EQ(DllRegisterServer(), accessDenied);
            EXPECT_EQ(failedCallsOf(p.point), 1);
            EXPECT_TRUE(nothingRegistered());
        }
        // One call beyond those a registration makes: nothing is refused.
        registry_store::clear();
        clearFaults();
        failCallOf(p.point, p.calls + 1);
        EXPECT_EQ(DllRegisterServer(), S_OK);
        EXPECT_EQ(failedCallsOf(p.point), 0);
        EXPECT_TRUE(fullyRegistered());
    }
}

TEST_F(RegistrationFaults, ARegistrationAfterARefusedOneIsComplete) {
    failCallOf(FaultPoint::regSetValue, 13);
    EXPECT_EQ(DllRegisterServer(), accessDenied);
    EXPECT_TRUE(nothingRegistered());
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_TRUE(fullyRegistered());
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_TRUE(nothingRegistered());
}

}  // namespace
