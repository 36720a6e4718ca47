#include <gtest/gtest.h>

#include <cstring>

#include "tests/apo/apo_test_support.h"

namespace {

// A record that lists two interfaces, so the second identifier lies past the declared array.
struct TwoInterfaceRegistration {
    APO_REG_PROPERTIES properties;
    IID furtherInterface;
};

TEST(GetRegistrationProperties, HandsOutACopyWithEveryInterface) {
    TwoInterfaceRegistration registration{testRegistration(), IID_IAudioSystemEffects};
    registration.properties.u32NumAPOInterfaces = 2;
    registration.properties.szFriendlyName[0] = 'V';
    TestApo apo(&registration.properties);

    APO_REG_PROPERTIES* copy = nullptr;
    ASSERT_EQ(apo.GetRegistrationProperties(&copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &registration.properties);
    EXPECT_EQ(std::memcmp(copy, &registration.properties, sizeof(APO_REG_PROPERTIES)), 0);
    EXPECT_TRUE(copy->iidAPOInterfaceList[0] == IID_IAudioProcessingObject);
    IID second{};
    std::memcpy(&second, reinterpret_cast<const BYTE*>(copy) + sizeof(APO_REG_PROPERTIES),
                sizeof(IID));
    EXPECT_TRUE(second == IID_IAudioSystemEffects);
    CoTaskMemFree(copy);
}

TEST(GetRegistrationProperties, NeedsAPlaceForTheCopy) {
    APO_REG_PROPERTIES registration = testRegistration();
    TestApo apo(&registration);
    EXPECT_EQ(apo.GetRegistrationProperties(nullptr), E_POINTER);
}

TEST(GetInputChannelCount, IsNotAvailableBeforeInitialisation) {
    APO_REG_PROPERTIES registration = testRegistration();
    TestApo apo(&registration);
    UINT32 count = 7;
    EXPECT_EQ(apo.GetInputChannelCount(&count), APOERR_NOT_INITIALIZED);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(apo.GetInputChannelCount(nullptr), E_POINTER);
}

}  // namespace
